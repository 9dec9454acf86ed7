// The simulated PC's operating system as programs see it through the seam.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "os/processes.h"
#include "os/registry.h"
#include "sim/machine/machine.h"
#include "sim/adapter/rc_script.h"
#include "sim/scenarios/scenario.h"
#include "tests/support/sandbox.h"

namespace {

// Takes the characters alone, without a terminating zero, so sizes and comparisons are exact.
os::Bytes Text(const std::string& s) { return os::Bytes(s.begin(), s.end()); }

// Tests set the machine up from outside through machine, then look at it from inside through the
// os::System that Run hands to the body.
class MachineTest : public ::testing::Test {
protected:
    // Must stay above machine, which is constructed on a path inside it and has to be destroyed
    // first.
    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};

    // Runs `body` as a program of the machine and expects it to end normally.
    void Run(std::function<void(os::System&)> body) {
        // An ASSERT that fails in body leaves only body; the program still returns 0, and the test
        // goes on after Run with the failure recorded.
        const auto result = machine.runFunction(L"Test", [&](os::System& s) {
            body(s);
            return 0;
        });
        ASSERT_FALSE(result.hung);
        ASSERT_EQ(result.exitCode, 0);
    }
};

// A path as a program writes it, the current folder, and the full path expected; an empty full
// path means that the name is refused.
struct PathCase {
    const wchar_t* path;
    const wchar_t* current;
    const wchar_t* full;
};

class FullPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(FullPathTest, FollowsWindowsRules) {
    const auto& c = GetParam();
    EXPECT_EQ(sim::FileStore::FullPath(c.path, c.current), std::wstring(c.full));
}

INSTANTIATE_TEST_SUITE_P(Paths, FullPathTest,
                         ::testing::Values(PathCase{L"c:\\a\\b.txt", L"D:\\x", L"C:\\a\\b.txt"},
                                           PathCase{L"b.txt", L"C:\\Velmora", L"C:\\Velmora\\b.txt"},
                                           PathCase{L".\\sub\\..\\b.txt", L"C:\\V", L"C:\\V\\b.txt"},
                                           PathCase{L"\\root.txt", L"D:\\deep\\er", L"D:\\root.txt"},
                                           PathCase{L"C:/fwd/slash", L"C:\\", L"C:\\fwd\\slash"},
                                           PathCase{L"..\\..\\..\\up", L"C:\\a", L"C:\\up"},
                                           PathCase{L"C:\\t\\tool.exe ", L"C:\\", L"C:\\t\\tool.exe"},
                                           PathCase{L"name. . ", L"C:\\a", L"C:\\a\\name"},
                                           PathCase{L"C:\\dir \\x", L"C:\\", L"C:\\dir \\x"},
                                           PathCase{L"bad|name", L"C:\\a", L""},
                                           PathCase{L"C:\\a\\x:y", L"C:\\", L""},
                                           PathCase{L"", L"C:\\", L""},
                                           PathCase{L"\\\\server\\share\\a.txt", L"C:\\a", L"\\\\server\\share\\a.txt"},
                                           PathCase{L"//server/share/a", L"C:\\a", L"\\\\server\\share\\a"},
                                           PathCase{L"\\\\.\\VLMRFILTER0001", L"C:\\a", L"\\\\.\\VLMRFILTER0001"},
                                           PathCase{L"c:sub\\b.txt", L"C:\\a", L"C:\\a\\sub\\b.txt"},
                                           PathCase{L"D:b.txt", L"C:\\a", L"D:\\b.txt"},
                                           PathCase{L"C:", L"C:\\a", L"C:\\a"}));

// A pattern, a name, and whether the whole name must match.
struct WildcardCase {
    const wchar_t* pattern;
    const wchar_t* name;
    bool matches;
};

class WildcardTest : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardTest, IgnoresCase) {
    const auto& c = GetParam();
    // The message narrows the pattern one character at a time, which is good enough for the plain
    // ASCII patterns below.
    EXPECT_EQ(sim::WildcardMatch(c.pattern, c.name), c.matches) << std::string(c.pattern, c.pattern + wcslen(c.pattern));
}

// The pattern must cover the name to its end, so "*.bin" rejects "fw.bin.txt". "?" stands for
// exactly one character, so "fw?.bin" rejects "fw.bin". As on Windows, "*.*" also takes names
// without a dot.
INSTANTIATE_TEST_SUITE_P(Patterns, WildcardTest,
                         ::testing::Values(WildcardCase{L"*.bin", L"fw.BIN", true},
                                           WildcardCase{L"*.bin", L"fw.bin.txt", false},
                                           WildcardCase{L"*.reg", L"a.reg", true},
                                           WildcardCase{L"fw?.bin", L"fw1.bin", true},
                                           WildcardCase{L"fw?.bin", L"fw.bin", false},
                                           WildcardCase{L"*", L"anything", true},
                                           WildcardCase{L"*.*", L"noext", true},
                                           WildcardCase{L"*CONFIG_*", L"x_config_1.bin", true}));

// Four writes leave three files: the last one replaces the contents of A.bin although its name is
// spelled differently.
TEST_F(MachineTest, NamesCompareWithoutCaseAndListingsComeInNameOrder) {
    Run([](os::System& s) {
        auto& f = s.files();
        ASSERT_TRUE(f.createDirectory(L"C:\\Work"));
        ASSERT_TRUE(f.writeFile(L"c:\\WORK\\b.BIN", Text("b")));
        ASSERT_TRUE(f.writeFile(L"C:\\work\\A.bin", Text("a")));
        ASSERT_TRUE(f.writeFile(L"C:\\Work\\notes.txt", Text("n")));
        // One file, whatever case the name is written in.
        ASSERT_TRUE(f.writeFile(L"C:\\Work\\a.BIN", Text("A2")));
        os::Bytes data;
        ASSERT_TRUE(f.readFile(L"C:\\WORK\\A.BIN", data));
        EXPECT_EQ(data, Text("A2"));
        // notes.txt is filtered out, and A comes before b although b.BIN was written first.
        auto entries = f.list(L"C:\\Work\\*.bin");
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, L"A.bin");  // the stored spelling
        EXPECT_EQ(entries[1].name, L"b.BIN");
        EXPECT_TRUE(f.list(L"C:\\Work\\*.exe").empty());
        // An empty listing also sets the last error, which is how a program tells that nothing
        // matched. It must be read before another call can change it.
        EXPECT_EQ(s.lastError(), os::kErrorFileNotFound);
    });
}

// Checks the refusal three ways: by asking for access, by writing and by deleting.
TEST_F(MachineTest, ReadOnlyFilesRefuseWritesEvenForAnAdministrator) {
    Run([](os::System& s) {
        auto& f = s.files();
        ASSERT_TRUE(f.writeFile(L"C:\\ro.bin", Text("keep")));
        ASSERT_TRUE(f.setReadOnly(L"C:\\ro.bin", true));
        int err = 0;
        // The same file passes the existence check and fails the read-write check, so the answer
        // depends on the mode asked for. These calls report through the errno value in err, the
        // writes below through lastError.
        EXPECT_EQ(f.access(L"C:\\ro.bin", os::kAccessExists, &err), 0);
        EXPECT_EQ(f.access(L"C:\\ro.bin", os::kAccessReadWrite, &err), -1);
        EXPECT_EQ(err, os::kErrnoAccess);
        EXPECT_EQ(f.access(L"C:\\missing.bin", os::kAccessExists, &err), -1);
        EXPECT_EQ(err, os::kErrnoNoEntry);
        EXPECT_FALSE(f.writeFile(L"C:\\ro.bin", Text("lost")));
        EXPECT_EQ(s.lastError(), os::kErrorAccessDenied);
        EXPECT_FALSE(f.deleteFile(L"C:\\ro.bin"));
        os::Bytes data;
        ASSERT_TRUE(f.readFile(L"C:\\ro.bin", data));
        // A refused write must not have emptied the file first, and a refused delete must have
        // left it in place.
        EXPECT_EQ(data, Text("keep"));
    });
}

TEST_F(MachineTest, FilesStayInsideTheSandbox) {
    Run([](os::System& s) {
        // Without the stop at the drive's root, three steps up would lead out of the machine's
        // folder into the host's own files.
        ASSERT_TRUE(s.files().writeFile(L"C:\\..\\..\\..\\escape.txt", Text("x")));
    });
    // Looks at the host's file system directly: drive C: is the folder "C" in the machine's
    // folder, and the file must lie right there.
    EXPECT_TRUE(std::filesystem::exists(sandbox.path("pc") / "C" / "escape.txt"));
}

// The same System32 path is used throughout; only the redirection switch decides which folder it
// reaches.
TEST_F(MachineTest, Wow64RedirectsSystem32UntilTheProgramSwitchesItOff) {
    // Set before Run, so that the program starts with redirection in force.
    machine.os().wow64 = true;
    machine.files().ensureParents(L"C:\\Windows\\SysWOW64\\drivers\\x");
    Run([](os::System& s) {
        auto& f = s.files();
        ASSERT_TRUE(f.writeFile(L"C:\\Windows\\System32\\drivers\\which.txt", Text("32")));
        ASSERT_TRUE(s.disableWow64Redirection());
        os::Bytes data;
        // With redirection off the path means the real System32, where nothing was written,
        // because the write above went to SysWOW64.
        EXPECT_FALSE(f.readFile(L"C:\\Windows\\System32\\drivers\\which.txt", data));
        ASSERT_TRUE(f.readFile(L"C:\\Windows\\SysWOW64\\drivers\\which.txt", data));
        EXPECT_EQ(data, Text("32"));
        ASSERT_TRUE(s.revertWow64Redirection());
        // Switched on again, the path once more finds the file in SysWOW64.
        EXPECT_TRUE(f.readFile(L"C:\\Windows\\System32\\drivers\\which.txt", data));
    });
}

// Key and value names are spelled differently in each step to show that both are compared without
// case.
TEST_F(MachineTest, RegistryValuesRoundTripAndUnwritableKeysRefuse) {
    machine.registry().createKey(L"SOFTWARE\\Locked");
    // Set from outside the program, as no call of a program's own would bring this state about in
    // the test.
    machine.registry().setUnwritable(L"SOFTWARE\\Locked", true);
    Run([](os::System& s) {
        auto& r = s.registry();
        // The registry calls return their error code as a long instead of setting lastError, hence
        // the casts on the expected values.
        EXPECT_EQ(r.openKey(L"SOFTWARE\\Velmora\\FWUpdate"), long(os::kErrorFileNotFound));
        ASSERT_EQ(r.createKey(L"SOFTWARE\\Velmora\\FWUpdate"), 0);
        ASSERT_EQ(r.setValue(L"software\\velmora\\fwupdate", L"Count", os::kRegDword, {1, 0, 0, 0}), 0);
        std::uint32_t type = 0;
        os::Bytes data;
        // The last argument is the size of the caller's buffer: 4 is just enough for the four
        // bytes stored, while the call with 2 below must report that there is more data.
        ASSERT_EQ(r.queryValue(L"SOFTWARE\\VELMORA\\FWUpdate", L"count", type, data, 4), 0);
        EXPECT_EQ(type, std::uint32_t(os::kRegDword));
        EXPECT_EQ(data, (os::Bytes{1, 0, 0, 0}));
        EXPECT_EQ(r.queryValue(L"SOFTWARE\\VELMORA\\FWUpdate", L"count", type, data, 2), long(os::kErrorMoreData));
        EXPECT_EQ(r.setValue(L"SOFTWARE\\Locked", L"x", os::kRegDword, {0, 0, 0, 0}), long(os::kErrorAccessDenied));
    });
}

TEST_F(MachineTest, MessageBoxesAreAnsweredFromTheScenarioOrByTheirDefaultButton) {
    // The rule matches on part of the text, so "older" answers "Install an older firmware?" and
    // leaves the other two boxes to their default buttons.
    machine.boxRules().push_back({L"older", os::kIdNo});
    Run([](os::System& s) {
        EXPECT_EQ(s.ui().messageBox(L"Install an older firmware?", L"Question", os::kMbYesNo), os::kIdNo);
        EXPECT_EQ(s.ui().messageBox(L"Something else?", L"Question", os::kMbYesNo), os::kIdYes);
        EXPECT_EQ(s.ui().messageBox(L"Done", L"Information", os::kMbOk), os::kIdOk);
    });
    // Boxes are recorded in the order they were shown, each with a mark telling whether a rule or
    // the default button answered it.
    ASSERT_EQ(machine.boxes().size(), 3u);
    EXPECT_FALSE(machine.boxes()[0].defaulted);
    EXPECT_TRUE(machine.boxes()[1].defaulted);
    EXPECT_EQ(machine.boxes()[2].caption, L"Information");
}

TEST_F(MachineTest, ProcessesCanBeListedAndEnded) {
    // This process only stands in the list and runs no code, but it has an id that can be ended.
    const std::uint32_t other = machine.addListedProcess(L"HubFlash.exe");
    Run([other](os::System& s) {
        std::vector<os::ProcessEntry> list;
        ASSERT_TRUE(s.processes().list(list));
        // The two entries are the added process and the test program itself, which appears under
        // its own name with ".exe".
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].moduleBaseName, L"HubFlash.exe");
        EXPECT_EQ(list[1].id, s.processes().currentProcessId());
        EXPECT_EQ(list[1].moduleBaseName, L"Test.exe");
        EXPECT_EQ(s.processes().terminate(other, 0), os::Processes::Termination::Ended);
        // The id is gone after the first call, so the second one fails at opening the process and
        // not at ending it.
        EXPECT_EQ(s.processes().terminate(other, 0), os::Processes::Termination::NotOpened);
        ASSERT_TRUE(s.processes().list(list));
        // The vector still held two entries from before, so this also shows that list() replaces
        // its contents and does not append.
        EXPECT_EQ(list.size(), 1u);
    });
}

// A dialog program that shows one line and waits for its OK button.
class WaitingDialog : public os::DialogEvents {
public:
    // Keeps only a reference to the system, so the dialog object must not outlive the program it
    // runs in.
    WaitingDialog(os::System& s, bool hidden) : s_(s), hidden_(hidden) {}
    void onInitDialog() override { s_.ui().dialog().setText(1003, L"Ready"); }
    void onCommand(int id) override {
        // 1008 is the OK button. The exit code 42 differs from the 0 that the program's function
        // returns, so the test can tell that the button ended the program.
        if (id == 1008) s_.exitProcess(42);
    }
    void onTimer(int) override {}
    // Decides whether the machine sees a visible dialog, whose button it may press, or a hidden
    // one that nobody can answer.
    bool keepHidden() override { return hidden_; }

private:
    os::System& s_;
    bool hidden_;
};

TEST_F(MachineTest, AnIdleVisibleDialogGetsItsOkPressedAndAHiddenOneHangs) {
    sim::RegisterPrograms(machine);  // dialog 102 comes from HubFlash's resources
    const sim::ProgramInfo* hubflash = machine.program(L"HubFlash");
    ASSERT_NE(hubflash, nullptr);
    for (bool hidden : {false, true}) {
        // Each round has a folder of its own, so nothing carries over from the visible run to the
        // hidden one.
        sim::Machine pc(sandbox.path(hidden ? "hidden" : "visible"));
        // The entry function is null because runFunction supplies the code to run; only the dialog
        // resources are borrowed from HubFlash.
        pc.registerProgram(sim::ProgramInfo{L"Dialog", L"Dialog.exe", nullptr, hubflash->resources});
        pc.pressDefaultButtonAfterMs() = 5000;
        const auto result = pc.runFunction(L"Dialog", [hidden](os::System& s) {
            WaitingDialog events(s, hidden);
            s.ui().runDialog(102, events);
            return 0;
        });
        // The hidden dialog waits for a press that cannot come, so the run must be reported as
        // hung and not go on for ever.
        EXPECT_EQ(result.hung, hidden);
        // The exit code and the time are checked only for the run that ended by itself.
        if (!hidden) {
            EXPECT_EQ(result.exitCode, 42);
            // The button is pressed exactly 5000 virtual milliseconds in, and the rest of the
            // program adds no time.
            EXPECT_EQ(result.virtualTime, 5000 * sim::kMillisecond);
        }
    }
}

TEST(RcScript, ReadsControlsCaptionsAndStrings) {
    // The symbols used in the script get their numbers from here; the script also has plain
    // numbers such as 1000, so both forms are covered.
    const std::string defines = "#define IDC_STATUS 1003\n#define IDS_ABOUT 101\n#define IDD_MAIN 102\n";
    const std::string script = R"(IDD_MAIN DIALOGEX 0, 0, 287, 195
CAPTION "HubFlash"
BEGIN
    CTEXT "Update Status", IDC_STATUS, 7, 7, 273, 22
    LTEXT "Hidden", 1000, 1, 1, 1, 1, NOT WS_VISIBLE
    CONTROL "", 1002, "msctls_progress32", WS_BORDER, 7, 33, 273, 12
    DEFPUSHBUTTON "OK", 1008, 118, 172, 50, 16
END
STRINGTABLE
BEGIN
    IDS_ABOUT "&About HubFlash..."
END
)";
    const auto rc = sim::ParseRcScript(script, defines);
    // Looked up by the number 102 behind IDD_MAIN. The controls keep the script's order: text,
    // hidden text, progress bar, button.
    ASSERT_EQ(rc.dialogs.at(102).size(), 4u);
    EXPECT_EQ(rc.dialogCaptions.at(102), L"HubFlash");
    EXPECT_EQ(rc.dialogs.at(102)[0].id, 1003);
    EXPECT_EQ(rc.dialogs.at(102)[0].text, L"Update Status");
    // Controls are visible unless the script says NOT WS_VISIBLE, as it does for this one.
    EXPECT_FALSE(rc.dialogs.at(102)[1].visible);
    EXPECT_TRUE(rc.dialogs.at(102)[2].progress);
    EXPECT_TRUE(rc.dialogs.at(102)[3].button);
    // The ampersand that marks the shortcut key stays in the text.
    EXPECT_EQ(rc.strings.at(101), L"&About HubFlash...");
}

// A scenario in JSON and a piece of the message that must refuse it.
struct BadScenario {
    const char* json;
    const char* message;
};

class BadScenarioTest : public ::testing::TestWithParam<BadScenario> {};

TEST_P(BadScenarioTest, IsRefusedWithAClearMessage) {
    tests::Sandbox sandbox;
    sim::Machine machine(sandbox.path("pc"));
    try {
        // Only the loading is under test: the JSON text is well formed in each case, and parsing
        // it is expected to succeed.
        sim::LoadScenario(machine, nlohmann::json::parse(GetParam().json));
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// "1.0.5" has three numbers where four are needed, and "ABC" has three digits, so its last byte is
// incomplete. In the "os" case a number stands where an object belongs; the JSON library's own
// type errors are not runtime_errors, so the loader must turn them into one that starts from
// "scenario:". In these raw strings the double backslashes reach the JSON parser, which makes
// single ones of them.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, BadScenarioTest,
    ::testing::Values(BadScenario{R"([1, 2])", "top level"},
                      BadScenario{R"({"files": [{"path": "C:\\a.sys", "version": "1.0.5"}]})", "four numbers"},
                      BadScenario{R"({"files": [{"path": "C:\\a.bin", "hex": "ABC"}]})", "odd number"},
                      BadScenario{R"({"registry": [{"key": "K", "values": [{"name": "n", "type": "REG_QWORD",
                                   "data": 1}]}]})",
                                  "unknown registry type"},
                      BadScenario{R"({"message_boxes": [{"answer": "MAYBE"}]})", "unknown message-box answer"},
                      BadScenario{R"({"os": {"version": 6}})", "scenario:"},
                      BadScenario{R"({"files": [{"path": "C:\\f.bin", "firmware": {"version": "12"}}]})",
                                  "12 hexadecimal digits"},
                      BadScenario{R"({"files": [{"path": "C:\\f.bin", "firmware": {"version": "121306000201",
                                   "form": "zipped"}}]})",
                                  "unknown firmware form"},
                      BadScenario{R"({"files": [{"path": "C:\\f.bin", "firmware": {"version": "121306000201",
                                   "size": 70000}}]})",
                                  "firmware body holds"}));

// A scenario can describe firmware by version and size instead of carrying its bytes; this checks
// the plain form, which is the default, and the package form.
TEST(Scenario, FirmwareFilesAreMadeToOrder) {
    tests::Sandbox sandbox;
    sim::Machine machine(sandbox.path("pc"));
    sim::LoadScenario(machine, nlohmann::json::parse(R"({"files": [
        {"path": "C:\\V\\plain.bin", "firmware": {"version": "121306000201", "size": 4096}},
        {"path": "C:\\V\\VLM473xFW.bin", "firmware": {"version": "130509030201", "size": 4096,
                                                         "form": "package", "vid": "7408"}}]})"));
    os::Bytes plain, package;
    std::uint32_t error = 0;
    ASSERT_TRUE(machine.files().read(L"C:\\V\\plain.bin", plain, error));
    ASSERT_TRUE(machine.files().read(L"C:\\V\\VLM473xFW.bin", package, error));
    EXPECT_EQ(plain.size(), 4096u);
    // The package is the body plus 57 more bytes, 4153 in all, with the body at the front.
    ASSERT_EQ(package.size(), 4096u + 57u);
    // The package's body is the plain body of its own version.
    EXPECT_NE(os::Bytes(package.begin(), package.begin() + 4096), plain);
}

// Keeps the built-in demo loadable: text that is not valid JSON, or that the loader refuses,
// throws here and fails the test.
TEST(Scenario, TheDemoMachineLoads) {
    tests::Sandbox sandbox;
    sim::Machine machine(sandbox.path("pc"));
    sim::RegisterPrograms(machine);
    sim::LoadScenario(machine, nlohmann::json::parse(sim::DemoScenarioText()));
    // Two samples, one file and one registry key, show that the scenario was applied and not
    // merely accepted.
    EXPECT_TRUE(machine.files().exists(L"C:\\Windows\\System32\\drivers\\vlmrufdriver.sys"));
    EXPECT_TRUE(machine.registry().keyExists(
        L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}"));
}

}  // namespace
