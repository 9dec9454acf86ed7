// HubFlash's dialog during and after an update, in the simulated PC: the Start handler, the overall bar
// that the timer animates, holds while a question is open and colours at the end, OK disabled while the
// update runs, and the final status line. The update thread is replaced by a scripted one, so that every
// outcome can be shown.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "hubflash/app.h"
#include "hubflash/hubflash_dlg.h"
#include "resources/hubflash_ids.h"
#include "sim/machine/machine.h"
#include "sim/scenarios/scenario.h"
#include "sim/adapter/sim_process.h"
#include "tests/support/sandbox.h"

namespace {

using nlohmann::json;

// The dialog with a scripted update thread.
class ScriptedDlg : public hubflash::CMyHubFlashDlg {
public:
    using Script = std::function<void(ScriptedDlg&, os::System&, hubflash::UpdateThreadBlock&)>;
    // The base class takes the application too; the copy of the reference kept here lets
    // MainThreadFun hand the script the simulated system.
    ScriptedDlg(hubflash::CMyHubFlashApp& app, Script script) : CMyHubFlashDlg(app), app_(app), script_(std::move(script)) {}
    // Runs the script where the real update would run. The script reports its outcome through the
    // dialog's vFinish... methods, and run() takes the exit code from m_iRet.
    std::uint32_t MainThreadFun(hubflash::UpdateThreadBlock& block) override {
        script_(*this, app_.m_System, block);
        return 1;
    }

private:
    hubflash::CMyHubFlashApp& app_;
    Script script_;
};

// What the dialog showed at one moment.
struct Frame {
    // Virtual time from the machine's scheduler, so that frames can be compared with the times a
    // script notes.
    sim::Nanos at = 0;
    int bar = 0;
    bool okEnabled = true;
    std::wstring status;
};

// Each test runs one dialog on a fresh machine. The machine's callback records a frame at every
// dialog change; afterwards a test looks at the frames for what happened over time and at dialog()
// for the final state.
class HubFlashDialogTest : public ::testing::Test {
protected:
    HubFlashDialogTest() {
        sim::RegisterPrograms(machine);
        // The driver file and the firmware package let the start-up checks pass, so that the
        // update thread gets started. The default button is pressed after 10000 ms, well beyond
        // the five seconds that the longest script sleeps, so the press does not cut a script
        // short.
        sim::LoadScenario(
            machine,
            {{"os", {{"version", "6.1"}, {"program_dir", "C:\\Velmora"}}},
             {"files",
              {{{"path", "C:\\Windows\\System32\\drivers\\vlmrufdriver.sys"}, {"hex", "4D5A"}, {"version", "1.0.5.0"}},
               {{"path", "C:\\Velmora\\VLM473xFW.bin"},
                {"firmware", {{"version", "130509030201"}, {"size", 4096}, {"form", "package"}}}}}},
             {"press_default_button_after_ms", 10000}});
        // Control states are copied into the frame, since the state passed in goes on changing. A
        // missing control makes at() throw instead of recording a default.
        machine.onDialogChange = [this](std::uint32_t, const sim::DialogState& state) {
            const auto& c = state.controls;
            frames.push_back(Frame{machine.scheduler().now(), c.at(IDC_PROGRESS_OVERALL).pos,
                                   c.at(IDC_BUTTON_OK).enabled, c.at(IDC_STATUS).text});
        };
    }

    // Runs the dialog as a simulated process named HubFlash. The application and the dialog live
    // inside the function, so they are gone when run() returns; tests then use the simulator's
    // record of the dialog.
    sim::Machine::RunResult run(const std::wstring& commandLine, ScriptedDlg::Script script) {
        result = machine.runFunction(L"HubFlash", [&](os::System& system) {
            hubflash::CMyHubFlashApp app(system);
            ScriptedDlg dlg(app, script);
            // The application's own start-up code is not run here, so the pointer to its dialog
            // and the command line are set by hand, and both before runDialog starts the dialog.
            app.pFWUpdateDlg = &dlg;
            dlg.g_strInitCmd = commandLine;
            system.ui().runDialog(IDD_HUBFLASH_DIALOG, dlg);
            return dlg.m_iRet.load();
        });
        // The result is also kept in the fixture, because dialog() finds the process by its id.
        return result;
    }

    // Valid only after a run has set `result`.
    const sim::DialogState& dialog() { return machine.process(result.processId)->process->simUi().state(); }
    // The bar positions shown from `from` to `to` (virtual time).
    std::set<int> barsBetween(sim::Nanos from, sim::Nanos to) const {
        // A set counts distinct positions, however many frames show the same one. The interval
        // includes `from` and excludes `to`.
        std::set<int> bars;
        for (const Frame& f : frames) {
            if (f.at >= from && f.at < to) bars.insert(f.bar);
        }
        return bars;
    }

    // Declared before the machine, whose initialiser uses the sandbox's path; members are
    // initialised in this order.
    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};
    sim::Machine::RunResult result;
    std::vector<Frame> frames;
    sim::Nanos finishedAt = 0;
};

constexpr sim::Nanos kSecond = 1000 * sim::kMillisecond;

// The script sleeps two virtual seconds and then reports success, which gives one stretch with the
// bar moving and one after the end.
TEST_F(HubFlashDialogTest, APassedUpdateAnimatesTheBarThenShowsItFullAndGreen) {
    const auto r = run(L"", [this](ScriptedDlg& dlg, os::System& system, hubflash::UpdateThreadBlock& block) {
        // The state is already "running" when the thread function is entered, so a script sets it
        // only to open or close a question.
        EXPECT_EQ(block.state, hubflash::kUpdateRunning);
        EXPECT_EQ(block.dialog, &system.ui().dialog());
        system.threads().sleep(2000);
        finishedAt = machine.scheduler().now();
        dlg.vFinishUpdate(true, 0, false);
    });
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 0);
    // 80 ms a step: about 25 positions in two seconds, with OK disabled all the while.
    EXPECT_GE(barsBetween(0, finishedAt).size(), 20u);
    // Frames at time 0 are left out, as they belong to the dialog's set-up, before the button has
    // to be disabled.
    for (const Frame& f : frames) {
        if (f.at > 0 && f.at < finishedAt) {
            EXPECT_FALSE(f.okEnabled) << f.at;
        }
    }
    const sim::ControlState& bar = dialog().controls.at(IDC_PROGRESS_OVERALL);
    EXPECT_EQ(bar.pos, 100);
    EXPECT_EQ(bar.colour, os::Rgb(50, 255, 50));
    const sim::ControlState& status = dialog().controls.at(IDC_STATUS);
    EXPECT_EQ(status.text, L"Pass!!");
    EXPECT_EQ(status.colour, os::Rgb(0, 255, 0));
    EXPECT_EQ(status.fontHeight, 40);
    EXPECT_TRUE(dialog().controls.at(IDC_BUTTON_OK).enabled);
    // The same version that the scenario gives its firmware package.
    EXPECT_EQ(dialog().controls.at(IDC_UPDATE_VERSION).text, L"130509030201");
    // The timer stopped: nothing moved the bar after it was filled.
    for (int bar : barsBetween(finishedAt + kSecond, r.virtualTime)) EXPECT_EQ(bar, 100);
}

// The question is open from about second 1 to second 4 and the update fails at second 5; the
// script changes block.state just as an update that asks something would.
TEST_F(HubFlashDialogTest, AnOpenQuestionHoldsTheBarAndAFailureColoursItRed) {
    sim::Nanos askedAt = 0, answeredAt = 0;
    const auto r = run(L"", [&](ScriptedDlg& dlg, os::System& system, hubflash::UpdateThreadBlock& block) {
        system.threads().sleep(1000);
        askedAt = machine.scheduler().now();
        block.state = hubflash::kUpdateQuestionOpen;
        system.threads().sleep(3000);
        answeredAt = machine.scheduler().now();
        block.state = hubflash::kUpdateQuestionAnswered;
        system.threads().sleep(1000);
        finishedAt = machine.scheduler().now();
        dlg.vFinishUpdate(false, -7, false);
    });
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, -7);
    // The first 300 ms are left out so that the timer, at 80 ms a step, has noticed the question.
    // After that position 1 must be the only one; an empty set, with no frame recorded, fails too.
    EXPECT_EQ(barsBetween(askedAt + 300 * sim::kMillisecond, answeredAt), std::set<int>{1});
    // One second holds about 12 steps of 80 ms, so 8 positions prove that the bar moves again and
    // leave room for timing.
    EXPECT_GE(barsBetween(answeredAt, finishedAt).size(), 8u);
    EXPECT_EQ(dialog().controls.at(IDC_PROGRESS_OVERALL).colour, os::Rgb(250, 50, 50));
    EXPECT_EQ(dialog().controls.at(IDC_STATUS).text, L"Failed!!");
}

// No code is passed in: vFinishWithoutHubs sets -2 itself. Its longer status text is shown at
// height 20, where "Pass!!" has 40.
TEST_F(HubFlashDialogTest, WithoutHubsTheRunEndsWithItsStatusAndMinusTwo) {
    const auto r = run(L"", [](ScriptedDlg& dlg, os::System&, hubflash::UpdateThreadBlock&) { dlg.vFinishWithoutHubs(); });
    EXPECT_EQ(r.exitCode, -2);
    const sim::ControlState& status = dialog().controls.at(IDC_STATUS);
    EXPECT_EQ(status.text, L"Can't Find VLM473x Hub Controller in current platform");
    EXPECT_EQ(status.colour, os::Rgb(255, 0, 0));
    EXPECT_EQ(status.fontHeight, 20);
    EXPECT_EQ(dialog().controls.at(IDC_PROGRESS_OVERALL).colour, os::Rgb(250, 50, 50));
    EXPECT_FALSE(dialog().controls.at(IDC_BUTTON_START).enabled);
}

TEST_F(HubFlashDialogTest, ASilentRunEndsAtOnceWithTheUpdatesCode) {
    const auto r = run(L"/S", [this](ScriptedDlg& dlg, os::System&, hubflash::UpdateThreadBlock&) {
        finishedAt = machine.scheduler().now();
        dlg.vFinishUpdate(false, 1, true);
    });
    EXPECT_EQ(r.exitCode, 1);
    // The automatic press comes only after 10000 ms, so ending within a second shows that the run
    // did not wait for it.
    EXPECT_LT(r.virtualTime, finishedAt + kSecond) << "no OK to wait for";
    // Code 1 has its own status text; the failure with -7 above reads "Failed!!".
    EXPECT_EQ(dialog().controls.at(IDC_STATUS).text, L"TimeOut!!");
    EXPECT_FALSE(dialog().windowVisible);
}

TEST_F(HubFlashDialogTest, TheProgramsOwnUpdateNeverPassesOnAMachineWithoutHubs) {
    // This run uses the registered program with its real update thread. Only what must hold on any
    // machine without hubs is checked: no code 0 and no "Pass!!".
    result = machine.run(L"HubFlash", L"/A");
    EXPECT_FALSE(result.hung);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(dialog().controls.at(IDC_STATUS).text, L"Pass!!");
}

}  // namespace
