// The update as an object of its own: everything a person is to see goes to its display, never to a window,
// so that the dialog (or any display) shows the run as the run reports it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/wformat.h"
#include "hubflash/app.h"
#include "hubflash/update_run.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/in_process.h"
#include "tests/support/simulated_pc.h"

namespace {

using namespace hubflash;

// A display that writes down what it is shown, one line per report.
class RecordingDisplay : public RunDisplay {
public:
    void vShowUpddateResult(const std::wstring& text, int colour, int height) override {
        note(common::FormatWide(L"status %s (colour %d, height %d)", text, colour, height));
    }
    void vShowHubInfo(int ucHubNum) override { note(common::FormatWide(L"rows of %d hubs", ucHubNum)); }
    void vSetHubBar(int hub, int pos) override { note(common::FormatWide(L"hub %d bar %d", hub, pos)); }
    void vSetHubBarColour(int hub, bool passed) override {
        note(common::FormatWide(L"hub %d %s", hub, passed ? L"passed" : L"failed"));
    }
    void vSetHubVersion(int hub, const std::wstring& version) override {
        note(common::FormatWide(L"hub %d version %s", hub, version));
    }
    void vShowUpdateVersion(const std::wstring& version) override { note(L"update version " + version); }
    void vResetOverallBar() override { note(L"overall bar reset"); }
    void vShowNoHubsFound() override { note(L"no hubs found"); }
    void vShowAttention() override { note(L"attention"); }
    void vLeaveTopmost() override { note(L"out of the topmost layer"); }
    int MessageBox(const std::wstring& text, std::uint32_t, int type) override {
        note(common::FormatWide(L"box %d: %s", type, text));
        return -1;
    }
    void vFinishWithoutHubs() override { note(L"finished without hubs"); }
    void vFinishUpdate(bool bAllPass, int exitCode, bool timedOut) override {
        note(common::FormatWide(L"finished: pass %d, exit code %d, timed out %d", bAllPass ? 1 : 0, exitCode,
                                timedOut ? 1 : 0));
    }

    std::vector<std::wstring> shown;

private:
    void note(const std::wstring& line) { shown.push_back(line); }
};

// HubFlash's run in C:\Program of the simulated PC, shown by the recording display and by no dialog.
struct RunParts {
    explicit RunParts(os::System& system) : system(system) { app.pUtility.m_szCurDir = L"C:\\Program"; }
    os::System& system;
    CMyHubFlashApp app{system};
    RecordingDisplay display;
    UpdateRun run{app, display};
};

class UpdateRunTest : public ::testing::Test {
protected:
    UpdateRunTest() { pc.addDirectory(L"C:\\Program"); }
    // Runs `body` with the run; afterwards no control of any window may have been touched.
    void withRun(const std::function<void(UpdateRun&, RecordingDisplay&)>& body) {
        parts.run([&] {
            body(parts->run, parts->display);
            EXPECT_TRUE(tests::SimulatedPc::Process(parts.process()).simUi().state().controls.empty());
        });
    }

    tests::SimulatedPc pc;
    tests::InProcess<RunParts> parts{pc};
};

TEST_F(UpdateRunTest, AMachineWithoutHubsIsReportedToTheDisplay) {
    withRun([](UpdateRun& run, RecordingDisplay& display) {
        UpdateThreadBlock block;
        EXPECT_EQ(run.MainThreadFun(block), 1u);
        const std::vector<std::wstring> expected = {
            L"overall bar reset", L"status Processing!! (colour 3, height 40)",
            // The search looks three times before it gives up.
            L"no hubs found",     L"no hubs found",
            L"no hubs found",     L"finished without hubs",
        };
        EXPECT_EQ(display.shown, expected);
    });
}

TEST_F(UpdateRunTest, TheVersionOfAPackageGoesToTheDisplay) {
    // A plain body after the trailer of version 12 13 06 00 02 01.
    os::Bytes trailer = tests::Hex("12 13 06 00 02 01 00");
    trailer.resize(57, 0);
    pc.putFile(L"C:\\Program\\VLM473xFW.bin", tests::Concat(tests::Hex("01 02 03 04"), trailer));
    withRun([](UpdateRun& run, RecordingDisplay& display) {
        run.vNameFirmwareFile(L"C:\\Program\\VLM473xFW.bin");
        ASSERT_TRUE(run.bLearnFirmwareFile());
        EXPECT_EQ(run.m_strUpdateFWVersion, L"121306000201");
        EXPECT_EQ(run.m_bA2Image, 1);
        ASSERT_TRUE(run.bPrepareWorkingImage());
        EXPECT_EQ(display.shown, std::vector<std::wstring>{L"update version 121306000201"});
    });
}

}  // namespace
