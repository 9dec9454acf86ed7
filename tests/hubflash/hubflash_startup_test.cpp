// HubFlash's start-up as a person or a calling program sees it, run in the simulated PC: exit codes,
// boxes, the window, the settings file, the trace, the single running copy, the firmware search, the
// driver checks under WOW64 and the end of the run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/scenarios/scenario.h"
#include "sim/adapter/sim_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/source_tree.h"

namespace {

using nlohmann::json;

// The registry key of the USB device class, where Windows lists the class's filter drivers in the
// value UpperFilters.
constexpr char kUsbClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}";

// Read in binary mode, so that line ends are compared byte for byte with the file the program
// writes. A template that cannot be opened gives empty bytes.
os::Bytes ShippedTemplate() {
    std::ifstream in(tests::SourcePath("resources/VLM473xFWUpg.ini"), std::ios::binary);
    return os::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A driver file of the given version. The folder can be changed so that the WOW64 tests can put
// one in SysWOW64 as well.
json DriverFile(const std::string& version, const std::string& folder = "C:\\Windows\\System32") {
    return {{"path", folder + "\\drivers\\vlmrufdriver.sys"}, {"hex", "4D5A"}, {"version", version}};
}

// The registry entry that makes the driver count as installed. Scenarios leave it out to get an
// unregistered driver.
json Registered() {
    return {{"key", kUsbClassKey},
            {"values", json::array({{{"name", "UpperFilters"}, {"type", "REG_MULTI_SZ"}, {"data", {"VLMRFILTER"}}}})}};
}

// A file in the program folder. Its text is no real firmware image; these tests depend on its
// name, its presence and whether it can be written.
json File(const std::string& name, bool readOnly = false) {
    return {{"path", "C:\\Velmora\\" + name}, {"text", "firmware"}, {"read_only", readOnly}};
}

// One machine and one run of HubFlash in it, with what the run showed.
class HubFlashRun {
public:
    // The programs must be registered before run() can start HubFlash by name.
    explicit HubFlashRun(const std::filesystem::path& root) : machine(root) {
        sim::RegisterPrograms(machine);
        machine.onDialogChange = [this](std::uint32_t, const sim::DialogState& state) {
            // Once true it stays true, so a window that was shown briefly and hidden again is
            // still noticed.
            everVisible = everVisible || state.windowVisible;
        };
    }

    // Files, registry keys and the OS part of a scenario, then the run.
    sim::Machine::RunResult run(const std::wstring& commandLine, json scenario = json::object()) {
        // The default operating system is used only when the scenario has no "os" part. A scenario
        // that brings one must therefore name the program folder itself, as the WOW64 test does.
        if (!scenario.contains("os")) scenario["os"] = {{"version", "6.1"}, {"program_dir", "C:\\Velmora"}};
        sim::LoadScenario(machine, scenario);
        // The result is kept because trace(), dialog() and the tests need the process id of this
        // run.
        result = machine.run(L"HubFlash", commandLine);
        return result;
    }

    // Joins the pieces traced by HubFlash's own process with nothing between them, so a message
    // written in several pieces can still be found as one text. Lines of other processes are left
    // out.
    std::wstring trace() const {
        std::wstring all;
        for (const auto& line : machine.trace()) {
            if (line.processId == result.processId) all += line.text;
        }
        return all;
    }
    bool traced(const std::wstring& text) const { return trace().find(text) != std::wstring::npos; }

    // The texts of all boxes in the order in which the machine recorded them; comparing the whole
    // list also catches a box too many.
    std::vector<std::wstring> boxTexts() const {
        std::vector<std::wstring> texts;
        for (const auto& box : machine.boxes()) texts.push_back(box.text);
        return texts;
    }

    // Gives nothing when the file cannot be read, which keeps a missing file apart from an empty
    // one. The error code is dropped.
    std::optional<os::Bytes> file(const std::wstring& path) {
        os::Bytes bytes;
        std::uint32_t error = 0;
        if (!machine.files().read(path, bytes, error)) return std::nullopt;
        return bytes;
    }

    // Only meaningful after run(), since it looks up the process by the id in `result`.
    const sim::DialogState& dialog() { return machine.process(result.processId)->process->simUi().state(); }

    sim::Machine machine;
    sim::Machine::RunResult result;
    bool everVisible = false;
};

// Every test gets its own sandbox and machine, so files, processes and traces do not carry over.
// The sandbox is declared first because `pc` is built from its path.
class HubFlashStartupTest : public ::testing::Test {
protected:
    tests::Sandbox sandbox;
    HubFlashRun pc{sandbox.path("pc")};
};

// --- silent runs: the calling program's view ---

struct SilentCase {
    // Used as the last part of the test's name, so it must be unique within the suite and made of
    // letters and digits.
    const char* name;
    std::wstring commandLine;
    json files;
    // Whether the scenario contains the registry entry from Registered().
    bool registered;
    int exitCode;
};

// The parameter comes in through WithParamInterface because the fixture already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class SilentStartupTest : public HubFlashStartupTest, public ::testing::WithParamInterface<SilentCase> {};

// A calling program gets only the exit code, so each case must give its own code with no box and
// no visible window, not even for a moment.
TEST_P(SilentStartupTest, EndsWithItsCodeShowingNothing) {
    const SilentCase& c = GetParam();
    json scenario = {{"files", c.files}};
    if (c.registered) scenario["registry"] = json::array({Registered()});
    const auto result = pc.run(c.commandLine, scenario);
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_TRUE(pc.machine.boxes().empty());
    EXPECT_FALSE(pc.everVisible);
    // No case supplies a settings file, so the program has written this one itself, and early
    // enough that it exists even when the run ends with an error.
    EXPECT_EQ(pc.file(L"C:\\Velmora\\VLM473xFWUpg.ini"), ShippedTemplate());
}

// The codes seen here: -1 for a wrong command line, -3 for a missing or unregistered driver, -4
// for a driver of the wrong or no version, -8 for no usable firmware file. Several cases also fix
// the order of the checks. OlderDriver has no firmware file either and still gives -4, so the
// driver's version is checked before the search. The last case has an unregistered driver and
// still gives -1, so the command line is checked before the registration.
INSTANTIATE_TEST_SUITE_P(
    Cases, SilentStartupTest,
    ::testing::Values(
        SilentCase{"NoDriverFile", L"/S", json::array(), true, -3},
        SilentCase{"NoFirmwareFile", L"/S", json::array({DriverFile("1.0.5.0")}), true, -8},
        SilentCase{"OlderDriver", L"/S", json::array({DriverFile("1.0.4.0")}), true, -4},
        SilentCase{"DriverWithoutVersion",
                   L"/S", json::array({{{"path", "C:\\Windows\\System32\\drivers\\vlmrufdriver.sys"}, {"text", "x"}}}),
                   true, -4},
        SilentCase{"LowerCaseSilent", L"/s", json::array({DriverFile("1.0.4.0")}), true, -4},
        SilentCase{"CheckWithoutVersion", L"/S /C", json::array({DriverFile("1.0.5.0")}), true, -1},
        SilentCase{"ExportAndUpdate", L"/S /E /U x.bin", json::array({DriverFile("1.0.5.0"), File("X.BIN")}), true, -1},
        SilentCase{"UpdateWithoutFile", L"/S /U", json::array({DriverFile("1.0.5.0")}), true, -1},
        SilentCase{"UpdateFileMissing", L"/S /U missing.bin", json::array({DriverFile("1.0.5.0")}), true, -8},
        SilentCase{"UpdateFileReadOnly", L"/S /U ro.bin", json::array({DriverFile("1.0.5.0"), File("ro.bin", true)}),
                   true, -8},
        SilentCase{"UpdateWithoutRegistration", L"/S /U hub.bin", json::array({DriverFile("1.0.5.0"), File("hub.bin")}),
                   false, -3},
        // Without /U the registration is not looked at; the firmware search decides.
        SilentCase{"RegistrationOnlyCheckedWithUpdate", L"/S", json::array({DriverFile("1.0.5.0")}), false, -8},
        SilentCase{"AutoModeEndsAtOnceToo", L"/A /S /U missing.bin", json::array({DriverFile("1.0.5.0")}), true, -8},
        // The command lines that the installer and the documented usage send (-3: the file was accepted and
        // the unregistered driver ended the run).
        SilentCase{"InstallerLine", L"/s 130509_03_45_01", json::array({DriverFile("1.0.5.0")}), true, -8},
        SilentCase{"OptionAfterTheFile", L"/U hub.bin /S", json::array({DriverFile("1.0.5.0"), File("hub.bin")}), false,
                   -3},
        SilentCase{"FileNameWithBlanks", L"/S /U my hub.bin", json::array({DriverFile("1.0.5.0"), File("my hub.bin")}),
                   false, -3},
        // "/V" inside the file name is no vendor id option.
        SilentCase{"PackagedImageFromHere", L"/S /U ./VLM473xFW.bin",
                   json::array({DriverFile("1.0.5.0"), File("VLM473xFW.bin")}), false, -3},
        // /DBG's value ends before /E, so the conflict of /E and /U is seen.
        SilentCase{"DebugLevelBeforeExportAndUpdate", L"/S /DBG 3 /E /U x.bin", json::array({DriverFile("1.0.5.0")}),
                   true, -1},
        // /DBG's value ends before /C, so the missing version is seen.
        SilentCase{"DebugLevelBeforeCheckWithoutVersion", L"/S /DBG 3 /C /U hub.bin",
                   json::array({DriverFile("1.0.5.0"), File("hub.bin")}), false, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// No firmware file is present, so the run ends with -8 after passing through option parsing, the
// driver check and both searches, each of which leaves its line.
TEST_F(HubFlashStartupTest, TraceAtLevelThreeShowsTheOptionLines) {
    const auto result = pc.run(L"/DBG 3 /S /V 2109", {{"files", {DriverFile("1.0.5.0")}}});
    EXPECT_EQ(result.exitCode, -8);
    EXPECT_TRUE(pc.traced(L"\r\nMSG::\r\nCMyHubFlashDlg::OnInitDialog:"));
    EXPECT_TRUE(pc.traced(L": pFWUpdateDlg->g_strInitCmd=[/DBG 3 /S /V 2109]"));
    EXPECT_TRUE(pc.traced(L":  Assign Target VID Hubs!!, pUtility.strVID_Indetify=[2109]"));
    EXPECT_TRUE(pc.traced(L": pUtility.m_szCurDir: [C:\\Velmora]"));
    // The search for *.bin comes first and its miss is an ordinary message. Only when *.BIN has
    // failed as well does the error line below follow.
    EXPECT_TRUE(pc.traced(L": Not found  wszFileName(in): [C:\\Velmora\\*.bin],"));
    EXPECT_TRUE(pc.traced(L"\r\nERR::\r\nCMyHubFlashDlg::OnInitDialog:"));
    EXPECT_TRUE(pc.traced(L": Can not find firmware file, wszFileName(in): [C:\\Velmora\\*.BIN],"));
    EXPECT_TRUE(pc.traced(L"\r\nMSG::\r\nCMyHubFlashDlg::SetExitcode:"));
    EXPECT_TRUE(pc.traced(L":  iExitcode[ -8]"));
}

// The run fails with an old driver, so there would be something to report; without /DBG the trace
// must still be empty.
TEST_F(HubFlashStartupTest, WithoutLevelNothingIsTraced) {
    pc.run(L"/S", {{"files", {DriverFile("1.0.4.0")}}});
    EXPECT_EQ(pc.trace(), L"");
}

// --- runs a person watches ---

TEST_F(HubFlashStartupTest, MissingDriverShowsItsWarningAndEndsAtOnce) {
    // A firmware file is present, so the missing driver is the only reason to stop.
    const auto result = pc.run(L"", {{"files", {File("fw.bin")}}});
    EXPECT_EQ(result.exitCode, -3);
    ASSERT_EQ(pc.machine.boxes().size(), 1u);
    EXPECT_EQ(pc.machine.boxes()[0].text, L"Can not find Velmora Filter Driver !!");
    EXPECT_EQ(pc.machine.boxes()[0].caption, L"Warning");
    EXPECT_EQ(pc.machine.boxes()[0].flags, os::kMbOk | os::kMbIconWarning);
    // Controls are addressed by number in these tests: 1003 is the status line and 1002 the
    // overall bar.
    const sim::ControlState& status = pc.dialog().controls.at(1003);
    EXPECT_EQ(status.text, L"Failed!!");
    EXPECT_EQ(status.colour, os::Rgb(255, 0, 0));
    EXPECT_EQ(status.fontHeight, 40);
}

// The box names both the version found and the one wanted, so the version in its brackets must be
// the one from the driver file.
TEST_F(HubFlashStartupTest, WrongDriverVersionNamesTheVersionFound) {
    const auto result = pc.run(L"", {{"files", {File("fw.bin"), DriverFile("1.0.4.0")}}});
    EXPECT_EQ(result.exitCode, -4);
    EXPECT_EQ(pc.boxTexts(),
              std::vector<std::wstring>{L"Filter driver is incorrect(1.0.4.0). The latest version should be 1.0.5.0"});
    EXPECT_EQ(pc.machine.boxes()[0].caption, L"Error");
}

// The file and the driver version are right and only the registry entry is missing. With /U this
// ends the run, and the text differs from that for a missing driver file although the code is the
// same -3.
TEST_F(HubFlashStartupTest, UnregisteredDriverIsReportedWithUpdate) {
    const auto result = pc.run(L"/U hub.bin", {{"files", {File("hub.bin"), DriverFile("1.0.5.0")}}});
    EXPECT_EQ(result.exitCode, -3);
    EXPECT_EQ(pc.boxTexts(), std::vector<std::wstring>{L"Please install Velmora Filter Driver !!"});
}

// The extension in "fw.Bin" matches neither *.bin nor *.BIN, so the folder counts as having no
// firmware.
TEST_F(HubFlashStartupTest, NoFirmwareFileShowsItsBoxAndARedFullBar) {
    const auto result = pc.run(L"", {{"files", {DriverFile("1.0.5.0"), File("fw.Bin")}}});
    EXPECT_EQ(result.exitCode, -8);
    EXPECT_EQ(pc.boxTexts(), std::vector<std::wstring>{L"Can not find firmware file"});
    const sim::ControlState& bar = pc.dialog().controls.at(1002);
    EXPECT_EQ(bar.pos, 100);
    // This red is (255, 50, 50); a started update that fails leaves (250, 50, 50), so the colour
    // tells which path ended the run.
    EXPECT_EQ(bar.colour, os::Rgb(255, 50, 50));
    EXPECT_TRUE(bar.percentText);
    EXPECT_FALSE(bar.percentShown);
    EXPECT_EQ(pc.dialog().controls.at(1003).text, L"Failed!!");
}

TEST_F(HubFlashStartupTest, MissingUpdateFileBoxNamesThePath) {
    const auto result = pc.run(L"/U missing.bin", {{"files", {DriverFile("1.0.5.0")}}});
    EXPECT_EQ(result.exitCode, -8);
    ASSERT_EQ(pc.machine.boxes().size(), 1u);
    // The relative name is completed with the program folder, and the box shows the file name in
    // upper case whatever case was typed.
    EXPECT_EQ(pc.machine.boxes()[0].text, L"C:\\Velmora\\MISSING.BIN File/Path Not Exist");
    EXPECT_EQ(pc.machine.boxes()[0].caption, L"");
}

// All start-up checks pass here: the driver has the right version and fw.bin is found. The window
// therefore opens, the update starts and fails for want of a hub, and the run lasts until the
// simulated user presses OK.
TEST_F(HubFlashStartupTest, StartedRunWaitsForOkWhichEndsWithTheRunsCode) {
    // No hub is on this machine: whatever the update does, it updates nothing and never ends with 0.
    const auto result = pc.run(L"/DBG 3", {{"files", {DriverFile("1.0.5.0"), File("fw.bin")}}});
    EXPECT_FALSE(result.hung);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(pc.machine.boxes().empty());
    EXPECT_TRUE(pc.everVisible);
    EXPECT_TRUE(pc.traced(L": OnBnClickedStartButton:: fw path=[C:\\Velmora\\fw.bin],"));
    EXPECT_TRUE(pc.traced(L"simpc: the user presses \"OK\""));
    EXPECT_TRUE(pc.traced(L"CMyHubFlashDlg::OnBnClickedButtonOk:"));
    // The code traced when OK is pressed must be the one the process ends with, whatever it is.
    EXPECT_TRUE(pc.traced(L":  m_iRet[ " + std::to_wstring(result.exitCode) + L"]"));
    EXPECT_EQ(pc.dialog().title, L"Velmora USB 3.0 Firmware Update Tool Ver 1.4.0.1");
    EXPECT_NE(pc.dialog().controls.at(1003).text, L"Pass!!");
    for (int bar : {1002, 1014, 1019, 1023, 1027, 1031}) {
        EXPECT_EQ(pc.dialog().controls.at(bar).high, 100) << bar;
        EXPECT_EQ(pc.dialog().controls.at(bar).step, 1) << bar;
    }
    // The overall bar 1002 is left out, as it ends in the failure colour checked below.
    for (int bar : {1014, 1019, 1023, 1027, 1031}) {
        EXPECT_EQ(pc.dialog().controls.at(bar).colour, os::Rgb(50, 250, 50)) << bar;
    }
    // The timer saw the update end: the overall bar stands full in the failure colour.
    EXPECT_EQ(pc.dialog().controls.at(1002).pos, 100);
    EXPECT_EQ(pc.dialog().controls.at(1002).colour, os::Rgb(250, 50, 50));
    EXPECT_TRUE(pc.dialog().controls.at(1008).enabled);
    // 1014 and 1031 are bars from the list above: they are set up with range, step and colour
    // although they stay hidden.
    for (int hidden : {1015, 1018, 1014, 1030, 1033, 1031, 1035}) {
        EXPECT_FALSE(pc.dialog().controls.at(hidden).visible) << hidden;
    }
}

// --- a settings file that cannot be loaded ---

json SettingsFolder() { return {{"path", "C:\\Velmora\\VLM473xFWUpg.ini"}, {"folder", true}}; }

// A file that can be neither replaced nor understood.
json ForeignSettingsFile() {
    // Being read-only keeps the program from replacing it with the template, and the unknown key
    // keeps it from being accepted.
    return {{"path", "C:\\Velmora\\VLM473xFWUpg.ini"}, {"text", "[chk_item]\r\nbogus=1\r\n"}, {"read_only", true}};
}

// Here a person is present, so the error is shown in a box and the dialog stays open. Its code -6
// is returned only once OK has been pressed.
TEST_F(HubFlashStartupTest, UnreadableSettingsFileIsReportedAndOkEndsWithItsCode) {
    // A folder where the settings file belongs can be neither replaced nor read.
    const auto result = pc.run(L"/DBG 3", {{"files", {SettingsFolder(), DriverFile("1.0.5.0"), File("fw.bin")}}});
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, -6);
    ASSERT_EQ(pc.machine.boxes().size(), 1u);
    EXPECT_EQ(pc.machine.boxes()[0].text, L"Can not load settings file C:\\Velmora\\VLM473xFWUpg.ini");
    EXPECT_EQ(pc.machine.boxes()[0].caption, L"Error");
    EXPECT_EQ(pc.dialog().controls.at(1003).text, L"Failed!!");
    // No option was applied and no check ran: the dialog waited for OK.
    EXPECT_TRUE(pc.everVisible);
    // The command line is not traced, but the lines expected below are, so the level from /DBG
    // takes effect even when the options are never reached.
    EXPECT_FALSE(pc.traced(L"g_strInitCmd"));
    EXPECT_FALSE(pc.traced(L"OnBnClickedButtonStart"));
    EXPECT_TRUE(pc.traced(L": vLoadINIFile Failed(C:\\Velmora\\VLM473xFWUpg.ini]"));
    EXPECT_TRUE(pc.traced(L"simpc: the user presses \"OK\""));
    EXPECT_TRUE(pc.traced(L":  m_iRet[ -6]"));
}

// A file that can be read but not understood gives two boxes, first one with an empty text and
// then the error; the folder in the test above gives only the error.
TEST_F(HubFlashStartupTest, ForeignSettingsFileShowsItsEmptyBoxThenTheError) {
    const auto result = pc.run(L"", {{"files", {ForeignSettingsFile(), DriverFile("1.0.5.0"), File("fw.bin")}}});
    EXPECT_EQ(result.exitCode, -6);
    // The extra parentheses keep the macro from taking the comma between the two texts as the
    // start of another argument.
    EXPECT_EQ(pc.boxTexts(), (std::vector<std::wstring>{L"", L"Can not load settings file C:\\Velmora\\VLM473xFWUpg.ini"}));
}

// One unattended command line together with one kind of settings file that cannot be loaded.
struct UnattendedSettingsCase {
    const char* name;
    std::wstring commandLine;
    json settingsFile;
};

class UnattendedSettingsTest : public HubFlashStartupTest, public ::testing::WithParamInterface<UnattendedSettingsCase> {};

// A calling program waits for the run without a time limit: it must end at once, showing nothing.
TEST_P(UnattendedSettingsTest, EndsAtOnceWithoutWindowOrBox) {
    // The driver and the firmware file are in order, so -6 can only come from the settings file.
    const auto result =
        pc.run(GetParam().commandLine, {{"files", {GetParam().settingsFile, DriverFile("1.0.5.0"), File("fw.bin")}}});
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, -6);
    EXPECT_TRUE(pc.machine.boxes().empty());
    EXPECT_FALSE(pc.everVisible);
    EXPECT_FALSE(pc.traced(L"simpc: the user presses"));
}

// /A alone must be as quiet as /S. The two rows with the foreign file also make sure that its
// additional empty box does not appear.
INSTANTIATE_TEST_SUITE_P(Cases, UnattendedSettingsTest,
                         ::testing::Values(UnattendedSettingsCase{"Silent", L"/S", SettingsFolder()},
                                           UnattendedSettingsCase{"InstallerLine", L"/s 130509_03_45_01", SettingsFolder()},
                                           UnattendedSettingsCase{"Automatic", L"/A", SettingsFolder()},
                                           UnattendedSettingsCase{"SilentForeignFile", L"/S", ForeignSettingsFile()},
                                           UnattendedSettingsCase{"AutomaticForeignFile", L"/A", ForeignSettingsFile()}),
                         [](const auto& info) { return std::string(info.param.name); });

// There is no driver file in this scenario, yet the code is -6 and not -3: the settings file is
// loaded before the driver is checked.
TEST_F(HubFlashStartupTest, UnattendedSettingsFailureIsTracedAtTheLevelGiven) {
    const auto result = pc.run(L"/S /DBG 3", {{"files", {SettingsFolder()}}});
    EXPECT_EQ(result.exitCode, -6);
    EXPECT_TRUE(pc.traced(L"\r\nERR::\r\nCMyHubFlashDlg::OnInitDialog:"));
    EXPECT_TRUE(pc.traced(L": vLoadINIFile Failed(C:\\Velmora\\VLM473xFWUpg.ini]"));
    EXPECT_TRUE(pc.traced(L":  iExitcode[ -6]"));
}

// --- the firmware search ---

struct SearchCase {
    const char* name;
    // Names in the program folder; a trailing backslash stands for a folder of that name.
    std::vector<std::string> files;
    // The file whose path the Start handler must trace.
    std::wstring chosen;
};

class FirmwareSearchTest : public HubFlashStartupTest, public ::testing::WithParamInterface<SearchCase> {};

// The choice is read from the Start handler's trace line, which is why the run needs /DBG 3. The
// exit code is not checked, as no hub is there to update.
TEST_P(FirmwareSearchTest, TakesTheFirstExactCaseMatch) {
    json files = json::array({DriverFile("1.0.5.0")});
    for (const auto& name : GetParam().files) {
        // The backslash is only a mark for this test and is cut off: "dir.bin\" becomes a folder
        // named dir.bin. Names must not be empty, because back() needs a last character.
        if (name.back() == '\\') {
            files.push_back({{"path", "C:\\Velmora\\" + name.substr(0, name.size() - 1)}, {"folder", true}});
        } else {
            files.push_back(File(name));
        }
    }
    const auto result = pc.run(L"/DBG 3", {{"files", files}});
    EXPECT_FALSE(result.hung);
    EXPECT_TRUE(pc.traced(L": OnBnClickedStartButton:: fw path=[C:\\Velmora\\" + GetParam().chosen + L"],"))
        << sim::Narrow(pc.trace());
}

INSTANTIATE_TEST_SUITE_P(Cases, FirmwareSearchTest,
                         ::testing::Values(SearchCase{"FirstInListingOrder", {"b.bin", "a.bin"}, L"a.bin"},
                                           SearchCase{"LowerCaseExtensionFirst", {"A.BIN", "z.bin"}, L"z.bin"},
                                           SearchCase{"UpperCaseExtensionSecond", {"FW.BIN", "notes.txt"}, L"FW.BIN"},
                                           SearchCase{"MixedCaseExtensionsSkipped", {"a.Bin", "VLM473xFW.BIN"},
                                                      L"VLM473xFW.BIN"},
                                           SearchCase{"FoldersPassedOver", {"dir.bin\\", "z.bin"}, L"z.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the driver under WOW64 ---

struct Wow64Case {
    const char* name;
    // Without a value the folder holds no driver file.
    std::optional<std::string> system32, sysWow64;  // driver versions in each folder
    int exitCode;
};

class Wow64DriverTest : public HubFlashStartupTest, public ::testing::WithParamInterface<Wow64Case> {};

// No firmware file is placed, so -8 means that the driver was accepted and the search was reached,
// while -4 means that a driver with the wrong version was used. The code thus tells which folder's
// file counted.
TEST_P(Wow64DriverTest, LooksInTheNativeSystemFolderFirst) {
    json files = json::array();
    if (GetParam().system32) files.push_back(DriverFile(*GetParam().system32));
    if (GetParam().sysWow64) files.push_back(DriverFile(*GetParam().sysWow64, "C:\\Windows\\SysWOW64"));
    // The "os" part is given in full, because run() adds its default only when there is none.
    const auto result =
        pc.run(L"/S", {{"os", {{"version", "6.1"}, {"wow64", true}, {"program_dir", "C:\\Velmora"}}}, {"files", files}});
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
}

// A redirected look at System32 would see SysWOW64's file: the first two cases show it is not redirected.
INSTANTIATE_TEST_SUITE_P(Cases, Wow64DriverTest,
                         ::testing::Values(Wow64Case{"NativeFileCounts", "1.0.5.0", "1.0.4.0", -8},
                                           Wow64Case{"NativeFileCountsWhenOld", "1.0.4.0", "1.0.5.0", -4},
                                           Wow64Case{"OnlyInSysWow64", std::nullopt, "1.0.5.0", -8},
                                           Wow64Case{"OldOnlyInSysWow64", std::nullopt, "1.0.4.0", -4},
                                           Wow64Case{"Neither", std::nullopt, std::nullopt, -3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The driver in SysWOW64 has the right version, but without "wow64" in the scenario the run must
// end as if there were none.
TEST_F(HubFlashStartupTest, WithoutWow64SysWow64IsNotLookedAt) {
    const auto result = pc.run(L"/S", {{"files", {DriverFile("1.0.5.0", "C:\\Windows\\SysWOW64")}}});
    EXPECT_EQ(result.exitCode, -3);
}

// --- one running copy ---

TEST_F(HubFlashStartupTest, AnOlderCopyIsEnded) {
    // Both listed processes exist before the run starts, so the earlier HubFlash.exe is the copy
    // to be ended.
    const auto result =
        pc.run(L"/S /DBG 3", {{"files", {DriverFile("1.0.5.0")}}, {"processes", {"explorer.exe", "HubFlash.exe"}}});
    EXPECT_EQ(result.exitCode, -8);
    // The simulator gives out process ids in steps of 4, so the last process listed comes directly
    // before this run. The check of the module name makes the test stop if that no longer holds.
    const sim::ProcessRecord* other = pc.machine.process(result.processId - 4);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->moduleName, L"HubFlash.exe");
    EXPECT_FALSE(other->running);
    EXPECT_EQ(other->exitCode, 0);
    // The count of 2 includes the running program itself, and the id is that of the copy it ended.
    EXPECT_TRUE(pc.traced(L": iProcessCount: 2 , dwProcessID : " + std::to_wstring(other->id) + L" dwErrorCode"));
}

TEST_F(HubFlashStartupTest, TheRunningCopyNeverEndsItselfEvenWhenListedFirst) {
    // The other copy appears after this one in the process list (it started later).
    std::uint32_t other = 0;
    // The first traced line adds the other copy, so it starts while HubFlash is already running.
    // This depends on /DBG 3, since without a trace line no copy would appear; the test for 0
    // keeps later lines from adding more.
    pc.machine.onTrace = [&](const sim::TraceLine&) {
        if (other == 0) other = pc.machine.addListedProcess(L"HubFlash.exe");
    };
    const auto result = pc.run(L"/DBG 3 /S", {{"files", {DriverFile("1.0.5.0")}}});
    ASSERT_NE(other, 0u);
    // Had the program ended the first HubFlash.exe in the list, that would have been itself, and
    // the run would not have reached the firmware search with its -8.
    EXPECT_EQ(result.exitCode, -8) << "the program ended itself";
    EXPECT_FALSE(pc.machine.process(other)->running);
    EXPECT_EQ(pc.machine.process(other)->exitCode, 0);
}

// Only the exact name HubFlash.exe counts as another copy. Ending a process because its name
// differs merely in case would stop a program that is not this one.
TEST_F(HubFlashStartupTest, NamesDifferingInCaseAreOtherPrograms) {
    const auto result =
        pc.run(L"/S", {{"files", {DriverFile("1.0.5.0")}}, {"processes", {"hubflash.exe", "HUBFLASH.EXE"}}});
    EXPECT_EQ(result.exitCode, -8);
    for (const auto& record : pc.machine.processes()) {
        // The run's own process has finished by now, so it is left out; every other one must still
        // be running.
        if (record->id != result.processId) {
            EXPECT_TRUE(record->running) << sim::Narrow(record->moduleName);
        }
    }
}

}  // namespace
