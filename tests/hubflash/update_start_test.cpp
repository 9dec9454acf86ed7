// The Start handler, the overall bar's timer and the end of an update in HubFlash's dialog, with the
// update thread replaced by one that notes what it was started with.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hubflash/app.h"
#include "hubflash/hubflash_dlg.h"
#include "resources/hubflash_ids.h"
#include "tests/support/counted_threads.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/in_process.h"
#include "tests/support/simulated_pc.h"

namespace {

using namespace hubflash;
using tests::Concat;
using tests::Hex;

constexpr wchar_t kFolder[] = L"C:\\Program";

// What the update thread found when it started.
struct Started {
    // A copy taken at one moment, so later changes to the run cannot alter what a test compares.
    // The default of okEnabled is the opposite of what the tests expect, so a value that was never
    // filled in would fail.
    std::uint8_t state = 0;
    std::wstring version;
    std::uint8_t a2 = 0;
    std::uint8_t configFile = 0;
    bool okEnabled = true;
};

// Stands in for the real dialog with one method replaced, so the Start handler runs unchanged
// while the thread it starts only takes notes. The record passes from that thread to the test
// through the event: started_ is written before the event is set and read only after a wait on it
// has succeeded.
class RecordingDlg : public CMyHubFlashDlg {
public:
    RecordingDlg(CMyHubFlashApp& app, os::System& system)
        : CMyHubFlashDlg(app), system_(system), ran_(system.threads().createEvent(true, false)) {}

    std::uint32_t MainThreadFun(UpdateThreadBlock& block) override {
        // The OK button is read here, on the update thread, because it has to be disabled by the
        // time the update begins; a look from the test afterwards could not show that.
        started_ = Started{block.state, run().m_strUpdateFWVersion, run().m_bA2Image, run().m_bConfigFile,
                           tests::SimulatedPc::Control(system_, IDC_BUTTON_OK).enabled};
        // Must come after the record is complete, since a waiting test reads started_ as soon as
        // this is set.
        ran_->set();
        return 1;
    }
    // What the thread found, once it has run; nothing when no thread started within ten seconds.
    std::optional<Started> started() {
        // The limit turns a thread that never came into an empty result, so the test fails instead
        // of hanging.
        if (!ran_->wait(10000)) return std::nullopt;
        return started_;
    }

private:
    os::System& system_;
    std::unique_ptr<os::Event> ran_;
    std::optional<Started> started_;
};

// A packaged image: a plain body (or configuration file) and the 57-byte trailer.
os::Bytes Package(const std::string& version, std::uint8_t flag, const std::string& ids,
                  const std::string& manufacturer) {
    // The trailer starts with the version bytes, then one flag byte, then the ids. With the six
    // version and six id bytes used here, the manufacturer begins at offset 13.
    os::Bytes trailer = Concat(Hex(version), Concat({flag}, Hex(ids)));
    trailer.insert(trailer.end(), manufacturer.begin(), manufacturer.end());
    // Zeros fill the trailer up to 57 bytes, so an empty manufacturer is read as zeros. That
    // leaves 44 bytes for the name; a longer one would be cut here without notice. With the four
    // body bytes the file has 61.
    trailer.resize(57, 0);
    return Concat(Hex("01 02 03 04"), trailer);
}

// HubFlash's dialog in a process of the simulated PC, the threads it starts counted.
struct HubFlashParts {
    explicit HubFlashParts(os::System& process) : process(process) {
        app.pFWUpdateDlg = &dlg;
        app.pUtility.m_szCurDir = kFolder;
        // A vendor id set in advance shows what Start does with zero ids in a trailer: this value
        // then stays, as the cases expecting 7408 check.
        app.pUtility.strVID_Indetify = L"7408";
    }
    os::System& process;
    // The app gets this wrapper and not the bare process, which is how the threads it starts are
    // counted. It has to be declared before the app, and the app before the dialog, as each is
    // built from the one before.
    tests::CountedThreadsSystem system{process};
    CMyHubFlashApp app{system};
    RecordingDlg dlg{app, process};
};

class UpdateStartTest : public ::testing::Test {
protected:
    // Runs `body` in HubFlash; dlg(), utility(), dialog(), control(), timer() and process() are the running
    // program's. The program goes with its process, also when it ends the process.
    void inHubFlash(const std::function<void()>& body) { hubFlash.run(body); }
    RecordingDlg& dlg() { return hubFlash->dlg; }
    Utility& utility() { return hubFlash->app.pUtility; }
    os::Dialog& dialog() { return hubFlash.process().ui().dialog(); }
    sim::ControlState control(int id) { return tests::SimulatedPc::Control(hubFlash.process(), id); }
    std::optional<std::uint32_t> timer(int id) { return tests::SimulatedPc::Timer(hubFlash.process(), id); }
    sim::SimProcess& process() { return tests::SimulatedPc::Process(hubFlash.process()); }
    int threadsStarted() { return hubFlash->system.counted.threadsStarted; }
    // The file is named first because the handler works on the file the run has been given. The
    // call may return while the new thread is still at work, so a test that looks at the thread's
    // findings waits with dlg().started().
    void start(const std::wstring& name) {
        dlg().run().vNameFirmwareFile(std::wstring(kFolder) + L"\\" + name);
        dlg().OnBnClickedButtonStart();
    }

    tests::SimulatedPc pc;
    tests::InProcess<HubFlashParts> hubFlash{pc};
};

// --- the packaged image's trailer ---

struct TrailerCase {
    const char* name;
    std::string version;
    std::uint8_t flag;
    // Two bytes for each id, and zeros name none.
    std::string ids;  // vendor, USB 3.0 product and USB 2.0 product ids, low byte first
    std::string manufacturer;
    // expected
    std::wstring versionText;
    // Expected value of m_bA2Image. In the cases listed here it follows the fifth version byte: 02
    // gives 1, while 01 and 03 give 0.
    std::uint8_t a2;
    std::uint8_t configFile;
    std::wstring vid, pid30, pid20;
};

class TrailerTest : public UpdateStartTest, public ::testing::WithParamInterface<TrailerCase> {};

TEST_P(TrailerTest, SelectsTheHubsAndStartsTheUpdate) {
    inHubFlash([&] {
        const TrailerCase& c = GetParam();
        // The file has to be there before Start, which reads the trailer itself and does not leave
        // that to the thread.
        pc.putFile(L"C:\\Program\\VLM473xFW.bin", Package(c.version, c.flag, c.ids, c.manufacturer));
        start(L"VLM473xFW.bin");
        const auto started = dlg().started();
        ASSERT_TRUE(started);
        EXPECT_EQ(started->state, kUpdateRunning);
        EXPECT_FALSE(started->okEnabled);
        EXPECT_EQ(started->version, c.versionText);
        EXPECT_EQ(started->a2, c.a2);
        EXPECT_EQ(started->configFile, c.configFile);
        EXPECT_EQ(control(IDC_UPDATE_VERSION).text, c.versionText);
        EXPECT_EQ(utility().strVID_Indetify, c.vid);
        EXPECT_EQ(utility().strPID30_Indetify, c.pid30);
        EXPECT_EQ(utility().strPID20_Indetify, c.pid20);
        // The timer is still set because the replaced thread never reports an end; the state stays
        // at running, and the bar would go on moving every 80 ms.
        EXPECT_EQ(timer(1), 80u);
    });
}

// In the second case AB 1C is read as 1CAB, 73 34 as 3473 and 73 24 as 2473. Zero ids leave the
// vendor at the 7408 set by the fixture and the product ids empty, which puts no limit on the
// product.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrailerTest,
    ::testing::Values(
        TrailerCase{"A2PlainBodyAnyHub", "13 05 09 03 02 01", 0, "00 00 00 00 00 00", "", L"130509030201", 1, 0,
                    L"7408", L"", L""},
        TrailerCase{"ConfigurationFileForNamedIds", "12 13 06 00 01 01", 1, "AB 1C 73 34 73 24", "", L"121306000101", 0,
                    1, L"1CAB", L"3473", L"2473"},
        // Only a flag of 1 stands for a configuration file: the workers take a table only from one.
        TrailerCase{"OtherFlagIsAPlainBody", "12 13 06 00 03 01", 2, "00 00 73 34 00 00", "", L"121306000301", 0, 0,
                    L"7408", L"3473", L""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateStartTest, TrailerManufacturerIsTrimmedAndSelectsTheHubs) {
    inHubFlash([&] {
        // Two spaces before the name and one after it make sure that both ends are trimmed.
        pc.putFile(L"C:\\Program\\VLM473xFW.bin", Package("13 05 09 03 02 01", 0, "00 00 00 00 00 00", "  Velmora "));
        start(L"VLM473xFW.bin");
        ASSERT_TRUE(dlg().started());
        EXPECT_EQ(utility().strManuString_Indetify, L"Velmora");
        EXPECT_EQ(utility().m_bCheckManuString, 1);
    });
}

TEST_F(UpdateStartTest, EmptyTrailerManufacturerKeepsAnEarlierSelection) {
    inHubFlash([&] {
        // Set before Start, as if chosen earlier. An empty name in the trailer must clear neither
        // the flag nor the name, so a package without a manufacturer does not widen the choice of
        // hubs.
        utility().m_bCheckManuString = 1;
        utility().strManuString_Indetify = L"Maker";
        pc.putFile(L"C:\\Program\\VLM473xFW.bin", Package("13 05 09 03 02 01", 0, "00 00 00 00 00 00", ""));
        start(L"VLM473xFW.bin");
        ASSERT_TRUE(dlg().started());
        EXPECT_EQ(utility().strManuString_Indetify, L"Maker");
        EXPECT_EQ(utility().m_bCheckManuString, 1);
    });
}

// The package is read once, by the Start handler: the working image is made of the bytes whose trailer
// selected the hubs, whatever becomes of the file on disk before the update thread gets to it.
struct AfterStartCase {
    const char* name;
    // Optional, so that a file that is gone can be told from one that exists with no bytes.
    std::optional<os::Bytes> file;  // what the file on disk then holds; nothing: it is gone
};

class PackageAfterStartTest : public UpdateStartTest, public ::testing::WithParamInterface<AfterStartCase> {};

TEST_P(PackageAfterStartTest, TheWorkingImageIsMadeOfThePackageReadAtStart) {
    inHubFlash([&] {
        pc.putFile(L"C:\\Program\\VLM473xFW.bin", Package("12 13 06 00 02 01", 0, "00 00 00 00 00 00", ""));
        start(L"VLM473xFW.bin");
        // Waiting here lets the thread finish reading the run before the test goes on to work with
        // it.
        ASSERT_TRUE(dlg().started());
        std::uint32_t error = 0;
        if (GetParam().file) {
            pc.putFile(L"C:\\Program\\VLM473xFW.bin", *GetParam().file);
        } else {
            ASSERT_TRUE(pc.machine.files().remove(L"C:\\Program\\VLM473xFW.bin", error));
        }
        // The replaced thread never gets this far, so the test prepares the image in its place,
        // after the file on disk has changed.
        ASSERT_TRUE(dlg().run().bPrepareWorkingImage());
        // The body 01 02 03 04 in the A2 frame its version asks for.
        EXPECT_EQ(pc.contents(L"C:\\Program\\Temp\\TempBinData.bin"), Hex("04 00 01 02 03 04 A5 0A CD FB 3C B6"));
        // The version, too, must be that of the package read at Start; the replacement file
        // carries 121306000101.
        EXPECT_EQ(dlg().run().m_strUpdateFWVersion, L"121306000201");
    });
}

// The replacement has a body of nine bytes, 09 08 07 06 05 and then 01 02 03 04, and another
// version, so a second read of the file would change both the image and the version text.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageAfterStartTest,
    ::testing::Values(AfterStartCase{"Replaced", Concat(Hex("09 08 07 06 05"),
                                                        Package("12 13 06 00 01 01", 0, "00 00 00 00 00 00", ""))},
                      AfterStartCase{"Removed", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnreadablePackageCase {
    const char* name;
    os::Bytes file;
};

class UnreadablePackageTest : public UpdateStartTest, public ::testing::WithParamInterface<UnreadablePackageCase> {};

TEST_P(UnreadablePackageTest, EndsTheRunAsFailedWithoutAnUpdateThread) {
    inHubFlash([&] {
        // No bytes stands for no file at all, so an existing file of zero length is not among
        // these cases.
        if (!GetParam().file.empty()) pc.putFile(L"C:\\Program\\VLM473xFW.bin", GetParam().file);
        start(L"VLM473xFW.bin");
        // The code tells the failures apart: -1 for a package that cannot be read, 1 for a thread
        // that cannot start, -2 for no hubs.
        EXPECT_EQ(dlg().m_iRet, -1);
        EXPECT_EQ(control(IDC_STATUS).text, L"Failed!!");
        EXPECT_EQ(dlg().m_UpdateThreadBlock.state, kUpdateFinished);
        EXPECT_EQ(dlg().m_UpdateThreadBlock.bAllPass, 0);
        EXPECT_FALSE(dlg().m_bUpdating);
        // Zero threads proves that the handler gave up before launching the update, and not that
        // an update started and then failed.
        EXPECT_EQ(threadsStarted(), 0);
    });
}

// 56 bytes is the longest file that cannot hold the trailer, one byte short of its 57.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadablePackageTest,
                         ::testing::Values(UnreadablePackageCase{"Missing", {}},
                                           UnreadablePackageCase{"ShorterThanItsTrailer", os::Bytes(56, 0x11)}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- other firmware files ---

struct FileCase {
    const char* name;
    std::wstring file;
    // True for a file given by the user, false for one found by the folder search. Only a given
    // file has its name read for a version or for being a configuration file.
    bool named;  // /U
    bool check;  // /C 121306000201
    std::wstring versionText;
    std::uint8_t a2;
    std::uint8_t configFile;
    std::wstring shown;  // control 1005
};

class FirmwareFileTest : public UpdateStartTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FirmwareFileTest, GivesTheVersionItsNameHolds) {
    inHubFlash([&] {
        const FileCase& c = GetParam();
        RunOptions options;
        options.m_bAssignFWFile = c.named;
        options.m_bCheckFWVersion = c.check;
        // Filled in for every case, also without the check, so the cases with `check` false show
        // that the version alone has no effect.
        options.m_strChkCurFileFWVer = L"121306000201";
        dlg().run().vSetOptions(options);
        // A text of its own lets the test tell a label left alone from one that was set to
        // nothing.
        dialog().setText(IDC_UPDATE_VERSION, L"Update Version");
        pc.putFile(std::wstring(kFolder) + L"\\" + c.file, Hex("01 02 03 04"));
        start(c.file);
        const auto started = dlg().started();
        ASSERT_TRUE(started);
        // The version of the run and the text on the label are checked apart because they can
        // differ: for the found file with a check the run has no version, yet the label shows the
        // one to check for.
        EXPECT_EQ(started->version, c.versionText);
        EXPECT_EQ(started->a2, c.a2);
        EXPECT_EQ(started->configFile, c.configFile);
        EXPECT_EQ(control(IDC_UPDATE_VERSION).text, c.shown);
    });
}

// Underscores between the digits drop out, so FW_1305_0903_0201 gives 130509030201. With both a
// named file and a check, the version in the file's name goes on the label and not the
// 121306000201 of the check.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareFileTest,
    ::testing::Values(
        FileCase{"NamedPlainFile", L"FW_1305_0903_0201.BIN", true, false, L"130509030201", 1, 0, L"130509030201"},
        FileCase{"NamedConfigurationFile", L"CONFIG_121306000101.BIN", true, false, L"121306000101", 0, 1,
                 L"121306000101"},
        FileCase{"NamedFileWithCheck", L"FW130509030301.BIN", true, true, L"130509030301", 0, 0, L"130509030301"},
        // A file the folder search found: no version, and the label keeps its text.
        FileCase{"FoundPlainFile", L"FW130509030201.bin", false, false, L"", 0, 0, L"Update Version"},
        FileCase{"FoundFileWithCheck", L"FW130509030201.bin", false, true, L"", 0, 0, L"121306000201"},
        // Found, not named: the hubs keep their own tables.
        FileCase{"FoundConfigurationFile", L"Config_121306000101.bin", false, false, L"", 0, 0, L"Update Version"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateStartTest, AThreadThatCannotStartEndsTheRunAsFailed) {
    inHubFlash([&] {
        // Set before Start, so that the thread is refused when the handler asks for it. No thread
        // will ever report an end then, and the handler has to finish the run itself.
        process().simThreads().failThreadStart = true;
        pc.putFile(L"C:\\Program\\fw.bin", Hex("01"));
        start(L"fw.bin");
        EXPECT_EQ(dlg().m_iRet, 1);
        EXPECT_EQ(control(IDC_STATUS).text, L"Failed!!");
        // Without this the dialog could not be left, since no later event would enable the button.
        EXPECT_TRUE(control(IDC_BUTTON_OK).enabled);
    });
}

// --- the timer ---

TEST_F(UpdateStartTest, TimerAnimatesHoldsAndStopsByTheUpdateState) {
    inHubFlash([&] {
        dialog().setProgressRange(IDC_PROGRESS_OVERALL, 0, 100);
        dialog().setProgressStep(IDC_PROGRESS_OVERALL, 1);
        dialog().setTimer(1, 80);
        // One step before the end, so the first tick reaches 100 and the second has to wrap.
        dialog().setProgressPos(IDC_PROGRESS_OVERALL, 99);
        dlg().m_UpdateThreadBlock.state = kUpdateRunning;
        // The test calls the handler directly and sets the state by hand, so each step is one
        // known tick and does not depend on the real timer.
        dlg().OnTimer(1);
        EXPECT_EQ(control(IDC_PROGRESS_OVERALL).pos, 100);
        dlg().OnTimer(1);
        // Both 0 and 1 are accepted, which leaves open where exactly the bar starts over.
        EXPECT_LE(control(IDC_PROGRESS_OVERALL).pos, 1) << "wraps past the end";
        dlg().OnTimer(2);
        EXPECT_LE(control(IDC_PROGRESS_OVERALL).pos, 1) << "another timer is not the bar's";

        // From the middle, so that the 1 expected while a question is open can only come from a
        // reset and not from a step.
        dialog().setProgressPos(IDC_PROGRESS_OVERALL, 50);
        dlg().m_UpdateThreadBlock.state = kUpdateQuestionOpen;
        const auto before = pc.elapsedMs();
        dlg().OnTimer(1);
        EXPECT_EQ(control(IDC_PROGRESS_OVERALL).pos, 1);
        // The handler itself lets 200 ms of the simulated clock pass while a question is open.
        EXPECT_EQ(pc.elapsedMs() - before, 200u);

        dlg().m_UpdateThreadBlock.state = kUpdateQuestionAnswered;
        dlg().OnTimer(1);
        // Once the question is answered the bar steps on from where it was held, from 1 to 2.
        EXPECT_EQ(control(IDC_PROGRESS_OVERALL).pos, 2);

        dlg().m_UpdateThreadBlock.state = kUpdateFinished;
        dlg().OnTimer(1);
        EXPECT_EQ(control(IDC_PROGRESS_OVERALL).pos, 100);
        // bAllPass has not been set by this test, so the bar ends in the colour for a failed run.
        EXPECT_EQ(control(IDC_PROGRESS_OVERALL).colour, os::Rgb(250, 50, 50));
        // The finished state removes the timer; the next tick comes only because the test calls
        // the handler again.
        EXPECT_EQ(timer(1), std::nullopt);
        dlg().m_UpdateThreadBlock.bAllPass = 1;
        dlg().OnTimer(1);
        EXPECT_EQ(control(IDC_PROGRESS_OVERALL).colour, os::Rgb(50, 255, 50));
    });
}

// --- the end of an update ---

struct EndCase {
    const char* name;
    bool allPass;
    bool timedOut;
    int code;
    std::wstring status;
};

class UpdateEndTest : public UpdateStartTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(UpdateEndTest, ShowsTheResultAndLetsOkEndTheRun) {
    inHubFlash([&] {
        const EndCase& c = GetParam();
        // The button and the flag are put into the state of a running update first, otherwise the
        // checks below could pass without any work done.
        dialog().enable(IDC_BUTTON_OK, false);
        dlg().m_bUpdating = true;
        // Mind the order: the exit code comes second here, but last among the numbers of the case.
        dlg().vFinishUpdate(c.allPass, c.code, c.timedOut);
        EXPECT_EQ(control(IDC_STATUS).text, c.status);
        // Green needs both a pass and no timeout; the three cases contain no run that has both.
        EXPECT_EQ(control(IDC_STATUS).colour, c.allPass && !c.timedOut ? os::Rgb(0, 255, 0) : os::Rgb(255, 0, 0));
        EXPECT_EQ(dlg().m_UpdateThreadBlock.state, kUpdateFinished);
        EXPECT_EQ(dlg().m_UpdateThreadBlock.bAllPass, c.allPass ? 1 : 0);
        EXPECT_TRUE(control(IDC_BUTTON_OK).enabled);
        EXPECT_FALSE(dlg().m_bUpdating);
        EXPECT_EQ(dlg().m_iRet, c.code);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateEndTest,
                         ::testing::Values(EndCase{"Passed", true, false, 0, L"Pass!!"},
                                           EndCase{"Failed", false, false, 1, L"Failed!!"},
                                           EndCase{"TimedOut", false, true, 1, L"TimeOut!!"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateStartTest, WithoutHubsTheRowsHideAndTheRunEndsWithMinusTwo) {
    inHubFlash([&] {
        dialog().enable(IDC_BUTTON_OK, false);
        dlg().m_bUpdating = true;
        dlg().vFinishWithoutHubs();
        EXPECT_EQ(control(IDC_STATUS).text, L"Can't Find VLM473x Hub Controller in current platform");
        EXPECT_EQ(control(IDC_STATUS).colour, os::Rgb(255, 0, 0));
        // Only the first row is looked at, as a sample for all of them.
        EXPECT_FALSE(control(IDC_HUB1_LABEL).visible);
        // Start is disabled while OK is enabled, so ending the program is what remains once no hub
        // was found.
        EXPECT_FALSE(control(IDC_BUTTON_START).enabled);
        EXPECT_TRUE(control(IDC_BUTTON_OK).enabled);
        EXPECT_EQ(dlg().m_UpdateThreadBlock.state, kUpdateFinished);
        EXPECT_EQ(dlg().m_iRet, -2);
    });
}

TEST_F(UpdateStartTest, OkAndTheCloseBoxDoNothingWhileTheUpdateRuns) {
    // Kept outside the body because the body does not reach its end; the result has to survive it.
    bool closeIgnored = false;
    const auto run = hubFlash.run([&] {
        dlg().m_bUpdating = true;
        // 2 is the Windows id for cancel, which a dialog also gets from its close box. The line
        // after the loop is reached only if both commands return.
        for (int command : {IDC_BUTTON_OK, 2}) EXPECT_NO_THROW(dlg().onCommand(command));
        closeIgnored = true;
        // The same OK command is sent again with only this flag changed, so the flag alone decides
        // whether it ends the process.
        dlg().m_bUpdating = false;
        dlg().onCommand(IDC_BUTTON_OK);
    });
    EXPECT_TRUE(closeIgnored);
    EXPECT_FALSE(run.bodyEnded) << "OK ends the process";
}

}  // namespace
