// The command line of HubFlash: what each option sets (a table over the parser) and how the dialog turns
// the options into boxes and exit codes (a table over the dialog's option step in the simulated PC).
#include "hubflash/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "hubflash/app.h"
#include "hubflash/hubflash_dlg.h"
#include "resources/hubflash_ids.h"
#include "tests/support/in_process.h"
#include "tests/support/simulated_pc.h"

namespace {

using hubflash::CommandLineOptions;

// One row of the parser table. The name becomes part of the test's name, so it must be unique
// within the table and use only characters that GoogleTest accepts there.
struct ParseCase {
    const char* name;
    std::wstring commandLine;
    CommandLineOptions expected;
    std::wstring working;  // what the options leave of the command line, word by word
};

// Starts from default options and applies the changes of one case, so a row names just the fields
// that differ and the others are checked against their defaults. The parameter is a plain function
// pointer, so the lambdas passed in must not capture anything.
CommandLineOptions With(void (*set)(CommandLineOptions&)) {
    CommandLineOptions o;
    set(o);
    return o;
}

// The words of a text joined by one blank: how many blanks a removed option leaves behind is no matter.
std::wstring Words(const std::wstring& text) {
    // Stream extraction skips whitespace of any kind, so L"  /U   X.BIN " becomes L"/U X.BIN" and
    // a text of blanks becomes empty.
    std::wistringstream in(text);
    std::wstring word, out;
    while (in >> word) out += (out.empty() ? L"" : L" ") + word;
    return out;
}

class ParseOptionsTest : public ::testing::TestWithParam<ParseCase> {};

// Compares field by field, so a failure names the option that went wrong. A field added to the
// options needs its own line here, or no case will notice it. The working text goes through Words
// first, as the spacing left by removed options is not part of the contract.
TEST_P(ParseOptionsTest, SetsWhatTheOptionsSay) {
    const CommandLineOptions& e = GetParam().expected;
    const CommandLineOptions o = hubflash::ParseCommandLineOptions(GetParam().commandLine);
    EXPECT_EQ(o.bShowHelp, e.bShowHelp);
    EXPECT_EQ(o.bMPMode, e.bMPMode);
    EXPECT_EQ(o.bSilent, e.bSilent);
    EXPECT_EQ(o.bAutoMode, e.bAutoMode);
    EXPECT_EQ(o.bOutputVersionFile, e.bOutputVersionFile);
    EXPECT_EQ(o.strVID, e.strVID);
    EXPECT_EQ(o.strPID30, e.strPID30);
    EXPECT_EQ(o.strPID20, e.strPID20);
    EXPECT_EQ(o.strManuString, e.strManuString);
    EXPECT_EQ(o.ucHubNumber, e.ucHubNumber);
    EXPECT_EQ(o.iMessageLevel, e.iMessageLevel);
    EXPECT_EQ(o.bCompareSerialNumber, e.bCompareSerialNumber);
    EXPECT_EQ(o.bExportFW, e.bExportFW);
    EXPECT_EQ(o.bCheckFWVersion, e.bCheckFWVersion);
    EXPECT_EQ(o.strChkCurFileFWVer, e.strChkCurFileFWVer);
    EXPECT_EQ(o.bAssignFWFile, e.bAssignFWFile);
    EXPECT_EQ(o.strFWFile, e.strFWFile);
    EXPECT_EQ(Words(o.strWorkingText), GetParam().working);
}

// The rows fix three things about parsing: letters come out in upper case, each recognised value
// leaves the working text along with its option, and whatever no option claims stays behind. An ID
// takes at most four characters, so "/V 21090" sets 2109 and leaves "0".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOptionsTest,
    ::testing::Values(
        ParseCase{"NoOptions", L"", {}, L""},
        ParseCase{"LowerCaseOptions", L"/s /a /m /o", With([](auto& o) {
                      // Lower-case letters select the same options as upper-case ones, and nothing
                      // of the four remains in the working text.
                      o.bSilent = o.bAutoMode = o.bMPMode = o.bOutputVersionFile = true;
                  }), L""},
        // Help ends the run at once, so nothing needs it out of the way.
        ParseCase{"Help", L"/?", With([](auto& o) { o.bShowHelp = true; }), L"/?"},
        ParseCase{"VidAfterBlank", L"/V 2109", With([](auto& o) { o.strVID = L"2109"; }), L""},
        ParseCase{"VidWithoutBlank", L"/V2109 /S", With([](auto& o) {
                      // The blank between option and value is optional: /V2109 gives the same ID
                      // as /V 2109.
                      o.strVID = L"2109";
                      o.bSilent = true;
                  }), L""},
        ParseCase{"VidLowerCaseDigits", L"/v 0bda", With([](auto& o) { o.strVID = L"0BDA"; }), L""},
        ParseCase{"VidLongerThanItsWidth", L"/V 21090", With([](auto& o) { o.strVID = L"2109"; }), L"0"},
        ParseCase{"BothProductIds", L"/P3 0813 /P2 0812", With([](auto& o) {
                      o.strPID30 = L"0813";
                      o.strPID20 = L"0812";
                  }), L""},
        // A short value ends at the next option instead of taking its first letters.
        ParseCase{"ShortVidBeforeDebugLevel", L"/V 21 /DBG 3", With([](auto& o) {
                      o.strVID = L"21";
                      o.iMessageLevel = 3;
                  }), L""},
        ParseCase{"ShortProductIdBeforeCheck", L"/P2 81 /C 121306000201", With([](auto& o) {
                      o.strPID20 = L"81";
                      o.bCheckFWVersion = true;
                      o.strChkCurFileFWVer = L"121306000201";
                  }), L""},
        ParseCase{"ManufacturerUpToNextOption", L"/F Velmora Inc /S", With([](auto& o) {
                      // The manufacturer name may contain blanks, so it runs to the next option
                      // rather than to the next word, and it is stored in upper case.
                      o.strManuString = L"VELMORA INC";
                      o.bSilent = true;
                  }), L""},
        ParseCase{"HubCountIsHexadecimal", L"/N 10", With([](auto& o) { o.ucHubNumber = 16; }), L""},
        ParseCase{"HubCountBeforeDebugLevel", L"/N 10 /DBG 3", With([](auto& o) {
                      // The hub count is hexadecimal, so "10" means 16, and the reading stops
                      // before /DBG even though D and B are hexadecimal digits as well.
                      o.ucHubNumber = 16;
                      o.iMessageLevel = 3;
                  }), L""},
        ParseCase{"DebugLevel", L"/DBG 3", With([](auto& o) { o.iMessageLevel = 3; }), L""},
        ParseCase{"DebugLevelBeforeSilent", L"/DBG 3 /S", With([](auto& o) {
                      o.iMessageLevel = 3;
                      o.bSilent = true;
                  }), L""},
        ParseCase{"DebugLevelKeepsLastOptionOut", L"/DBG 3 /I", With([](auto& o) {
                      // /I sets its flag here but also stays in the working text, unlike /S in the
                      // case before it.
                      o.iMessageLevel = 3;
                      o.bCompareSerialNumber = true;
                  }), L"/I"},
        ParseCase{"DebugLevelEndsAtTheNextOption", L"/DBG 3 /I /E", With([](auto& o) {
                      // With another option following, /I still remains while /E is taken out, so
                      // the leftover does not depend on /I standing last.
                      o.iMessageLevel = 3;
                      o.bCompareSerialNumber = true;
                      o.bExportFW = true;
                  }), L"/I"},
        ParseCase{"DebugLevelBeforeExportAndUpdate", L"/S /DBG 3 /E /U x.bin", With([](auto& o) {
                      // Once /E is present the file name is not read: the update flag is set,
                      // strFWFile stays empty and "/U X.BIN" remains in the working text. The
                      // dialog relies on both flags to reject the combination.
                      o.bSilent = true;
                      o.iMessageLevel = 3;
                      o.bExportFW = true;
                      o.bAssignFWFile = true;
                  }), L"/U X.BIN"},
        ParseCase{"DebugLevelBeforeCheckAndFile", L"/DBG 3 /C 121306000201 /U fw.bin", With([](auto& o) {
                      // Three options with values in a row: each value has to end where the next
                      // option begins, or the version would run into the file name.
                      o.iMessageLevel = 3;
                      o.bCheckFWVersion = true;
                      o.strChkCurFileFWVer = L"121306000201";
                      o.bAssignFWFile = true;
                      o.strFWFile = L"FW.BIN";
                  }), L""},
        ParseCase{"VersionFileWithDebugLevel", L"/o /DBG 3", With([](auto& o) {
                      o.bOutputVersionFile = true;
                      o.iMessageLevel = 3;
                  }), L""},
        ParseCase{"CheckVersion", L"/C 130319033915", With([](auto& o) {
                      o.bCheckFWVersion = true;
                      o.strChkCurFileFWVer = L"130319033915";
                  }), L""},
        ParseCase{"CheckVersionWithUnderscores", L"/C 130319_03_39_15 /S", With([](auto& o) {
                      // Underscores are dropped from the version, so 130319_03_39_15 and
                      // 130319033915 compare as the same text.
                      o.bCheckFWVersion = true;
                      o.strChkCurFileFWVer = L"130319033915";
                      o.bSilent = true;
                  }), L""},
        ParseCase{"CheckEndsAtTheNextOption", L"/C 130319033915 /DBG 3 /U fw.bin", With([](auto& o) {
                      o.bCheckFWVersion = true;
                      o.strChkCurFileFWVer = L"130319033915";
                      o.iMessageLevel = 3;
                      o.bAssignFWFile = true;
                      o.strFWFile = L"FW.BIN";
                  }), L""},
        ParseCase{"CheckWithoutVersion", L"/C", With([](auto& o) { o.bCheckFWVersion = true; }), L""},
        ParseCase{"CheckWithoutVersionBeforeFile", L"/C /U fw.bin", With([](auto& o) {
                      // A missing version leaves strChkCurFileFWVer empty but keeps the check flag
                      // set, and the following /U is not mistaken for the version. The empty text
                      // beside a set flag is what the dialog can report as an error.
                      o.bCheckFWVersion = true;
                      o.bAssignFWFile = true;
                      o.strFWFile = L"FW.BIN";
                  }), L""},
        ParseCase{"UpdateFile", L"/u fw.bin", With([](auto& o) {
                      o.bAssignFWFile = true;
                      o.strFWFile = L"FW.BIN";
                  }), L""},
        ParseCase{"UpdateFileFromHere", L"/U ./hub.bin", With([](auto& o) {
                      // The leading "./" is removed from the stored name, so ./hub.bin becomes
                      // HUB.BIN.
                      o.bAssignFWFile = true;
                      o.strFWFile = L"HUB.BIN";
                  }), L""},
        // "/" and an option letter inside a file name are part of the name.
        ParseCase{"OptionLetterInsideFileName", L"/U ./fw.bin", With([](auto& o) {
                      o.bAssignFWFile = true;
                      o.strFWFile = L"FW.BIN";
                  }), L""},
        ParseCase{"PackagedImageFromHere", L"/U ./VLM473xFW.bin", With([](auto& o) {
                      o.bAssignFWFile = true;
                      o.strFWFile = L"VLM473XFW.BIN";
                  }), L""},
        ParseCase{"UpdateFileWithDrive", L"/U D:\\fw\\a.bin", With([](auto& o) {
                      // A path with a drive keeps its folders and is only changed to upper case.
                      o.bAssignFWFile = true;
                      o.strFWFile = L"D:\\FW\\A.BIN";
                  }), L""},
        ParseCase{"UpdateFileWithBlanks", L"/U C:\\path with blanks\\fw.bin", With([](auto& o) {
                      o.bAssignFWFile = true;
                      o.strFWFile = L"C:\\PATH WITH BLANKS\\FW.BIN";
                  }), L""},
        // Every option after the file name leaves the text with its value before the name is read.
        ParseCase{"OptionsAfterTheFile", L"/U fw.bin /S /M /A /O /V 2109 /P3 0813 /P2 0812", With([](auto& o) {
                      o.bAssignFWFile = true;
                      o.strFWFile = L"FW.BIN";
                      o.bSilent = o.bMPMode = o.bAutoMode = o.bOutputVersionFile = true;
                      o.strVID = L"2109";
                      o.strPID30 = L"0813";
                      o.strPID20 = L"0812";
                  }), L""},
        // A value leaves the text only where its option stood.
        ParseCase{"ValueRepeatedInTheFileName", L"/V 2109 /U fw2109.bin", With([](auto& o) {
                      // Removing the value by searching for its text would also hit the file name
                      // and turn FW2109.BIN into FW.BIN.
                      o.strVID = L"2109";
                      o.bAssignFWFile = true;
                      o.strFWFile = L"FW2109.BIN";
                  }), L""},
        ParseCase{"UpdateWithoutFile", L"/U", With([](auto& o) { o.bAssignFWFile = true; }), L""},
        ParseCase{"ExportAndUpdateLeavesFileUnread", L"/E /U x.bin", With([](auto& o) {
                      // Both flags are set without /S or /DBG too, so the unread file name follows
                      // from /E and /U alone.
                      o.bExportFW = true;
                      o.bAssignFWFile = true;
                  }), L"/U X.BIN"},
        // What the installer passes on when started by the bridge updater.
        ParseCase{"InstallerLine", L"/s 130509_03_45_01", With([](auto& o) { o.bSilent = true; }),
                  L"130509_03_45_01"},
        ParseCase{"SilentUpdateWithVersion", L"/s 130509_03_45_01 /u fw.bin", With([](auto& o) {
                      // The version after /s belongs to no option, so it stays in the working
                      // text, yet it does not keep /u from being found after it.
                      o.bSilent = true;
                      o.bAssignFWFile = true;
                      o.strFWFile = L"FW.BIN";
                  }), L"130509_03_45_01"},
        ParseCase{"SilentUpdate", L"/S /U fw.bin", With([](auto& o) {
                      o.bSilent = true;
                      o.bAssignFWFile = true;
                      o.strFWFile = L"FW.BIN";
                  }), L""}),
    [](const auto& info) { return std::string(info.param.name); });

struct SplitCase {
    const char* name;
    std::wstring commandLine;
    std::wstring initCommand;
};

class InitCommandTest : public ::testing::TestWithParam<SplitCase> {};

// The start command is cut at tabs and line breaks, and the last part that has text is kept.
// Blanks do not cut: they separate options and come through unchanged, even when doubled.
TEST_P(InitCommandTest, KeepsTheLastPart) {
    EXPECT_EQ(hubflash::InitCommandOf(GetParam().commandLine), GetParam().initCommand);
}

// For example, "/S", tab, "/DBG 3" gives "/DBG 3", while "/S /A" followed by a tab gives "/S /A",
// because the empty part after the tab does not count.
INSTANTIATE_TEST_SUITE_P(Cases, InitCommandTest,
                         ::testing::Values(SplitCase{"Empty", L"", L""},
                                           SplitCase{"BlanksStay", L"/S  /DBG 3", L"/S  /DBG 3"},
                                           SplitCase{"TabSplit", L"/S\t/DBG 3", L"/DBG 3"},
                                           SplitCase{"NewlineSplit", L"/S\n/A /O", L"/A /O"},
                                           SplitCase{"TrailingTabIgnored", L"/S /A\t", L"/S /A"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the dialog's option step ---

struct OutcomeCase {
    const char* name;
    std::wstring commandLine;
    std::optional<int> exitCode;      // nullopt: the process goes on
    std::vector<std::wstring> boxes;  // captions of the boxes shown, in order
    int iRet = 0;                     // the exit code recorded for OK
};

// HubFlash's dialog in a process of the simulated PC.
struct HubFlashParts {
    // The dialog is built from app, so app has to be declared before dlg. The pointer back to the
    // dialog can be set only here in the body, once both members exist.
    explicit HubFlashParts(os::System& system) : system(system) { app.pFWUpdateDlg = &dlg; }
    os::System& system;
    hubflash::CMyHubFlashApp app{system};
    hubflash::CMyHubFlashDlg dlg{app};
};

class OptionOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {
protected:
    // The files exist before the process starts, because the option step looks up /U names in the
    // program folder. Their names are in upper case like the parser's output. RO.BIN is present
    // but read-only, which separates that refusal from a missing file.
    OptionOutcomeTest() {
        pc.putFile(L"C:\\Program\\FW.BIN", "firmware");
        pc.putFile(L"C:\\Program\\RO.BIN", "firmware");
        pc.setReadOnly(L"C:\\Program\\RO.BIN", true);
    }

    // Runs `body` in HubFlash, whose window is on the screen; app() and dlg() are the running program's.
    // The exit code when the process ended before the body's end.
    std::optional<int> inHubFlash(const std::function<void()>& body) {
        const auto run = hubFlash.run([&] {
            // The window is shown first, so that a test which finds it hidden afterwards knows
            // that the option step hid it.
            hubFlash.process().ui().dialog().showWindow(true);
            body();
        });
        // A body that ran to its end means the process was still going on, reported as nullopt.
        // Otherwise the process ended somewhere inside the body and its exit code is returned, so
        // expectations after that point in the body were not reached.
        if (run.bodyEnded) return std::nullopt;
        return run.result.exitCode;
    }
    // The option step; whether the start-up goes on.
    bool apply(const std::wstring& commandLine) {
        // The command line must be stored before the step runs, as bApplyCommandLine takes no
        // argument. If the process ends inside the call, the assignment to continues does not
        // happen and it keeps its earlier value, false in a new fixture.
        dlg().g_strInitCmd = commandLine;
        return continues = dlg().bApplyCommandLine();
    }

    hubflash::CMyHubFlashApp& app() { return hubFlash->app; }
    hubflash::CMyHubFlashDlg& dlg() { return hubFlash->dlg; }
    sim::ControlState control(int id) { return tests::SimulatedPc::Control(hubFlash.process(), id); }
    const sim::DialogState& dialog() { return tests::SimulatedPc::Process(hubFlash.process()).simUi().state(); }

    // The boxes are recorded by the machine rather than the process, so the captions can still be
    // read after HubFlash has ended.
    std::vector<std::wstring> captions() const {
        std::vector<std::wstring> out;
        for (const auto& box : pc.machine.boxes()) out.push_back(box.caption);
        return out;
    }

    tests::SimulatedPc pc;
    // Built from pc, so it must stay declared after it; members are constructed in the order of
    // declaration.
    tests::InProcess<HubFlashParts> hubFlash{pc};
    bool continues = false;
};

TEST_P(OptionOutcomeTest, EndsWithTheDocumentedCode) {
    int iRet = 0;
    // The second callable fetches m_iRet from the dialog even when the first one was cut short by
    // the process ending. Reading it at the end of the first would leave iRet at 0 for each row
    // with an exit code.
    const auto run = hubFlash.run([&] { apply(GetParam().commandLine); }, [&] { iRet = dlg().m_iRet; });
    const std::optional<int> code = run.bodyEnded ? std::nullopt : std::optional<int>(run.result.exitCode);
    EXPECT_EQ(code, GetParam().exitCode);
    EXPECT_EQ(captions(), GetParam().boxes);
    // If the process ended, the recorded code must equal its exit code; if not, it must equal the
    // row's iRet. "/S /C" thus needs -1 in both places, while "/E /U x.bin" needs a recorded -1
    // with the process still running.
    EXPECT_EQ(iRet, code.value_or(GetParam().iRet));
    // A recorded error stops the start-up even when the process waits for OK.
    if (!code) {
        // Checked only for a process that goes on, since otherwise the step never returned a
        // value. A recorded -1 requires false, and 0 requires true.
        EXPECT_EQ(continues, GetParam().iRet == 0);
    }
}

// The rows show how the mode changes the handling of one error. /E with /U waits for OK after its
// box, /A shows the box and exits with -1, and /S exits with -1 without a box. Help is the
// exception and appears even with /S. D:\none.bin does not exist in the fixture, yet start-up goes
// on, because a name with a drive is not looked up.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionOutcomeTest,
    ::testing::Values(OutcomeCase{"Help", L"/?", 0, {L"Question"}},
                      OutcomeCase{"HelpShowsItsBoxEvenWhenSilent", L"/? /S", 0, {L"Question"}},
                      OutcomeCase{"CheckWithoutVersion", L"/C", -1, {L"Error", L"Question"}},
                      OutcomeCase{"SilentCheckWithoutVersion", L"/S /C", -1, {}},
                      OutcomeCase{"CheckWithVersion", L"/C 1303_19033915", std::nullopt, {}},
                      OutcomeCase{"UpdateWithoutFile", L"/U", -1, {L"Error", L"Question"}},
                      OutcomeCase{"SilentExportAndUpdate", L"/S /E /U x.bin", -1, {}},
                      OutcomeCase{"AutoExportAndUpdate", L"/A /E /U x.bin", -1, {L"Error"}},
                      OutcomeCase{"ExportAndUpdateWaitsForOk", L"/E /U x.bin", std::nullopt, {L"Error"}, -1},
                      OutcomeCase{"MissingFile", L"/U missing.bin", -8, {L""}},
                      OutcomeCase{"SilentMissingFile", L"/S /U missing.bin", -8, {}},
                      OutcomeCase{"SilentReadOnlyFile", L"/S /U ro.bin", -8, {}},
                      OutcomeCase{"ExistingFile", L"/S /U fw.bin", std::nullopt, {}},
                      OutcomeCase{"FileWithDriveIsNotChecked", L"/S /U D:\\none.bin", std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OptionOutcomeTest, SilentHidesTheWindowAndSuppressesEveryBox) {
    EXPECT_EQ(inHubFlash([&] {
        apply(L"/s");
        EXPECT_EQ(dlg().m_bSilent, 1);
        // Level 255 goes together with the silent flag, and the loop below shows its effect: a
        // suppressed box returns -1, which is not a button's ID, so callers can tell it from an
        // answer.
        EXPECT_EQ(dlg().m_ucMsgBoxLevel, 255);
        EXPECT_TRUE(dlg().keepHidden());
        EXPECT_FALSE(dialog().windowVisible);
        for (int type = 0; type <= 6; ++type) EXPECT_EQ(dlg().MessageBox(L"text", os::kMbOk, type), -1);
    }), std::nullopt);
    EXPECT_TRUE(pc.machine.boxes().empty());
}

TEST_F(OptionOutcomeTest, BoxTypesGiveCaptionAndIconAndKeepTheButtons) {
    // The position in this table is the box type. Types 0 and 6 lie outside the captioned range 1
    // to 5 and get an empty caption and no icon.
    const std::pair<const wchar_t*, std::uint32_t> expected[] = {
        {L"", 0},
        {L"Error", os::kMbIconError},
        {L"TimeOut", os::kMbIconError},
        {L"Warning", os::kMbIconWarning},
        {L"Information", os::kMbIconInformation},
        {L"Question", os::kMbIconQuestion},
        {L"", 0}};
    EXPECT_EQ(inHubFlash([&] {
        apply(L"");
        for (int type = 0; type <= 6; ++type) EXPECT_EQ(dlg().MessageBox(L"text", os::kMbOkCancel, type), os::kIdOk);
    }), std::nullopt);
    const auto& boxes = pc.machine.boxes();
    // Fatal, because the loop below indexes seven entries, one for each type from 0 to 6.
    ASSERT_EQ(boxes.size(), 7u);
    for (int type = 0; type <= 6; ++type) {
        EXPECT_EQ(boxes[type].caption, expected[type].first) << type;
        // The icon is combined with the buttons the caller asked for and must not replace them:
        // type 1 gives the error icon together with OK and Cancel.
        EXPECT_EQ(boxes[type].flags, expected[type].second | os::kMbOkCancel) << type;
    }
}

TEST_F(OptionOutcomeTest, ValuesReachUtilityAndTitle) {
    // The file has to exist, or the option step would end the process with -8 before the values
    // could be checked.
    pc.putFile(L"C:\\Program\\HUB.BIN", "firmware");
    EXPECT_EQ(inHubFlash([&] {
        // Lower-case input on purpose: the checks below expect upper case in the manufacturer, the
        // path and the stored command line itself.
        apply(L"/v 2109 /p3 0813 /n 10 /f Velmora /u ./hub.bin");
        EXPECT_TRUE(continues);
        EXPECT_EQ(app().pUtility.strVID_Indetify, L"2109");
        EXPECT_EQ(app().pUtility.strPID30_Indetify, L"0813");
        // No /p2 is given, so the USB 2.0 ID must stay empty and not borrow the value of /p3.
        EXPECT_EQ(app().pUtility.strPID20_Indetify, L"");
        EXPECT_EQ(app().pUtility.m_bAssignHubNumber, 1);
        EXPECT_EQ(app().pUtility.m_ucAssignHubNumber, 16);
        EXPECT_EQ(app().pUtility.m_bCheckManuString, 1);
        EXPECT_EQ(app().pUtility.strManuString_Indetify, L"VELMORA");
        // The relative name is resolved against the program folder, with "./" gone from the path,
        // while g_strInitCmd keeps it as typed apart from the case.
        EXPECT_EQ(dlg().run().firmwareFile().path(), L"C:\\Program\\HUB.BIN");
        EXPECT_EQ(dlg().run().options().m_bAssignFWFile, 1);
        EXPECT_EQ(dlg().g_strInitCmd, L"/V 2109 /P3 0813 /N 10 /F VELMORA /U ./HUB.BIN");
        EXPECT_EQ(dialog().title, L"Velmora USB 3.0 Firmware Update Tool Ver 1.4.0.1");
    }), std::nullopt);
}

TEST_F(OptionOutcomeTest, DefaultsWithoutOptions) {
    EXPECT_EQ(inHubFlash([&] {
        // Values are planted first so the test can tell a reset from fields that were never
        // touched: the vendor ID must return to 7408 and the product ID to empty.
        app().pUtility.strVID_Indetify = L"1234";
        app().pUtility.strPID30_Indetify = L"1111";
        apply(L"");
        EXPECT_EQ(app().pUtility.strVID_Indetify, L"7408");
        EXPECT_EQ(app().pUtility.strPID30_Indetify, L"");
        EXPECT_EQ(app().m_Log.level(), 0);
        EXPECT_EQ(dlg().m_ucMsgBoxLevel, 0);
        EXPECT_EQ(dlg().m_bSilent, 0);
    }), std::nullopt);
}

TEST_F(OptionOutcomeTest, LabelFollowsCheckOrCompareMode) {
    EXPECT_EQ(inHubFlash([&] {
        apply(L"/I");
        EXPECT_EQ(dlg().run().options().m_bCompareSerialNumber, 1);
        EXPECT_EQ(control(IDC_UPDATE_VERSION_LABEL).text, L"Compare Serial Number:");
        // A second pass in the same process: the label must follow the newer command line and not
        // keep the text set for /I.
        apply(L"/C 130319033915");
        EXPECT_EQ(dlg().run().options().m_strChkCurFileFWVer, L"130319033915");
        EXPECT_EQ(control(IDC_UPDATE_VERSION_LABEL).text, L"Check FW Version:");
    }), std::nullopt);
}

TEST_F(OptionOutcomeTest, UsageNamesTheInputAndEveryOption) {
    int showHelp = 0;
    // Help ends the process inside apply, so m_bShowHelp is read in the second callable. /x is no
    // known option; it shows that the input is echoed in full, in upper case, ahead of the usage.
    const auto run = hubFlash.run([&] { apply(L"/x /?"); }, [&] { showHelp = dlg().m_bShowHelp; });
    ASSERT_FALSE(run.bodyEnded);
    ASSERT_EQ(run.result.exitCode, 0);
    const auto& boxes = pc.machine.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    const std::wstring& text = boxes[0].text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and gives 0 exactly when the text begins this way.
    EXPECT_EQ(text.rfind(L"HubFlash.exe Ver 1.4.0.1\r\nYour Input: /X /?\r\nUsage: HubFlash.exe  [/? |", 0), 0u);
    for (const wchar_t* option : {L" /?\t", L" /S\t", L" /M\t", L" /A\t", L" /O\t", L" /V\t", L" /F\t", L" /C\t",
                                  L" /E\t", L" /U [file]", L" /P3 [U3 PID]", L" /P2 [U2 PID]", L" /N [No.]", L" /DBG \t"}) {
        // The wide option text is narrowed character by character for the failure message, which
        // works because these names are plain ASCII.
        EXPECT_NE(text.find(option), std::wstring::npos) << "usage lacks " << std::string(option, option + wcslen(option));
    }
    // The expected ending is 27 characters long, counting the tab, the carriage return and the
    // line feed, so the number must change along with the text.
    EXPECT_EQ(text.substr(text.size() - 27), L" /DBG \tSet Message Level \r\n");
    EXPECT_EQ(showHelp, 1);
}

TEST_F(OptionOutcomeTest, OptionLinesAppearAtTheLevelGivenAnywhere) {
    int level = 0;
    EXPECT_EQ(inHubFlash([&] {
        // /DBG stands last on purpose. The lines about /V and /P2 can appear in the trace only if
        // the level takes effect before the options are reported.
        apply(L"/V 2109 /P2 0812 /DBG 3");
        level = app().m_Log.level();
    }), std::nullopt);
    EXPECT_EQ(level, 3);
    // The debug lines are joined so that each search works regardless of which line holds the text
    // or where a line is split.
    std::wstring trace;
    for (const auto& line : pc.debugLines()) trace += line;
    EXPECT_NE(trace.find(L" Assign Target VID Hubs!!, pUtility.strVID_Indetify=[2109]"), std::wstring::npos);
    EXPECT_NE(trace.find(L" Assign Target USB 2.0 PID Hubs!!, pUtility.strPID30_Indetify=[0812]"), std::wstring::npos);
    EXPECT_NE(trace.find(L"pFWUpdateDlg->g_strInitCmd=[/V 2109 /P2 0812 /DBG 3]"), std::wstring::npos);
}

}  // namespace
