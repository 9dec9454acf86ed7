// CMyHubFlashDlg: HubFlash's main dialog (resource 102). The whole program is driven from its
// initialisation: settings, options, start-up checks, and at the end the Start command it sends itself,
// which starts the update thread on the run (UpdateRun). The dialog settles what the run works from (its
// options and firmware file), shows what the run reports (it is the run's RunDisplay), and holds the
// program's mode flags and exit code, the message-box function through which every box of the program
// goes, and SetExitcode, through which every outcome leaves the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "hubflash/exit_codes.h"
#include "hubflash/run_display.h"
#include "hubflash/update_run.h"
#include "hubflash/update_thread_block.h"
#include "os/system.h"
#include "os/threads.h"
#include "os/ui.h"

namespace hubflash {

class CMyHubFlashApp;
class Utility;

class CMyHubFlashDlg : public os::DialogEvents, public RunDisplay {
public:
    explicit CMyHubFlashDlg(CMyHubFlashApp& app);

    // --- dialog events ---
    void onInitDialog() override { OnInitDialog(); }
    void onCommand(int id) override;
    void onTimer(int id) override { OnTimer(id); }
    void onSysCommand(int id) override;
    // A silent run's window never becomes visible.
    bool keepHidden() override { return m_bSilent != 0; }

    void OnInitDialog();
    // Learns what the firmware file tells of the update, disables OK and starts the update thread.
    void OnBnClickedButtonStart();
    void OnBnClickedButtonOk();
    // The overall bar: animated while the update runs, held while a question is open, coloured by the
    // result and stopped once the update thread has finished.
    void OnTimer(int nIDEvent);

    // The update thread: the run's. Virtual so that a test program can run the dialog with another update
    // behind it.
    virtual std::uint32_t MainThreadFun(UpdateThreadBlock& block) { return m_Run.MainThreadFun(block); }

    // Steps of the initialisation, in order. Each answers whether the start-up goes on.
    bool bLoadSettings();
    bool bApplyCommandLine();
    bool bStartupChecks();

    // The update this dialog starts and shows.
    UpdateRun& run() { return m_Run; }

    // --- outcome ---
    // Box of a type (caption and icon, kBox...) with the caller's button flags; -1 without showing anything
    // when the type is below m_ucMsgBoxLevel (every box while silent).
    int MessageBox(const std::wstring& text, std::uint32_t flags, int type) override;
    // Shows the usage box, then ends the process with `code` (the usage display counts as help).
    [[noreturn]] void vShowUsage(int code);
    // Records the exit code; ends the process at once when silent, automatic or showing help.
    void SetExitcode(int code);

    // --- what the run reports (status_display.cpp) ---
    void vShowUpddateResult(const std::wstring& text, int colour, int height) override;
    void vShowHubInfo(int ucHubNum) override;
    void vSetHubBar(int hub, int pos) override;
    void vSetHubBarColour(int hub, bool passed) override;
    void vSetHubVersion(int hub, const std::wstring& version) override;
    void vShowUpdateVersion(const std::wstring& version) override;
    void vResetOverallBar() override;
    void vShowNoHubsFound() override;
    void vShowAttention() override;
    void vLeaveTopmost() override;

    // --- end of the update (update_outcome.cpp) ---
    // No hub of the family was found: the rows hidden, the status in red, the run finished with -2.
    void vFinishWithoutHubs() override;
    // The last step of every update: the result for the timer, "TimeOut!!", "Pass!!" or "Failed!!", OK
    // enabled again and the exit code (which ends the process at once when silent or automatic).
    void vFinishUpdate(bool bAllPass, int exitCode, bool timedOut) override;

    // --- state of the program ---
    std::wstring g_strInitCmd;
    std::uint8_t m_bShowHelp = 0;
    std::atomic<std::uint8_t> m_bSilent{0};
    std::uint8_t m_bAutoMode = 0;
    std::atomic<std::uint8_t> m_ucMsgBoxLevel{0};
    std::atomic<int> m_iRet{0};
    // Set while the update runs (OK disabled): closing the window is ignored then.
    std::atomic<bool> m_bUpdating{false};
    UpdateThreadBlock m_UpdateThreadBlock;

private:
    // A fatal start-up failure: the box, "Failed!!" in red, and the run made silent so that it ends now.
    void vFailStartup(const std::wstring& text, int boxType, int code, bool hideHubRows);
    void vSetUpControls();
    void vEndOtherInstance();
    bool bCheckFilterDriver();
    bool bFindFirmwareFile();
    void vFailStart();
    // Marks the update finished for the timer and lets the user end the program with OK again.
    void vMarkUpdateFinished(bool bAllPass);

    CMyHubFlashApp& app_;
    os::System& system_;
    Utility& utility_;
    os::Dialog* dialog_;
    UpdateRun m_Run;
    std::shared_ptr<os::Thread> m_pMainThread;
};

}  // namespace hubflash
