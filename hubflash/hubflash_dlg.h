// CMyHubFlashDlg: HubFlash's main dialog (resource 102). The whole program is driven from its
// initialisation: settings, options, start-up checks, and at the end the Start command it sends itself.
// It also holds the run's mode flags and exit code, the message-box function through which every box of
// the program goes, and SetExitcode, through which every outcome leaves the program.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hubflash/child_thread_info.h"
#include "hubflash/exit_codes.h"
#include "hubflash/firmware_file.h"
#include "hubflash/hub_tables.h"
#include "hubflash/update_thread_block.h"
#include "os/system.h"
#include "os/threads.h"
#include "os/ui.h"

namespace hubflash {

class CMyHubFlashApp;
class Utility;

// Status-line colour indexes (vShowUpddateResult).
enum StatusColour : int { kStatusRed = 0, kStatusGreen = 1, kStatusOrange = 2, kStatusBlue = 3 };
// Text height of the final status texts ("Pass!!", "Failed!!", "TimeOut!!"), also of the "Failed!!" with
// which a start-up failure ends.
constexpr int kFinalStatusHeight = 40;

class CMyHubFlashDlg : public os::DialogEvents {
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
    // Reads what the firmware file tells of the update, disables OK and starts the update thread.
    void OnBnClickedButtonStart();
    void OnBnClickedButtonOk();
    // The overall bar: animated while the update runs, held while a question is open, coloured by the
    // result and stopped once the update thread has finished.
    void OnTimer(int nIDEvent);

    // The update thread. Virtual so that a test program can run the dialog with another update behind it.
    virtual std::uint32_t MainThreadFun(UpdateThreadBlock& block);

    // Finds the hubs: the hub list is opened again, up to three times, until it holds a hub. False when an
    // error ended the search.
    bool vScanUSBPort();
    // The worker of one hub: its entry of the child-thread table names the hub. 1 when it ended normally.
    std::uint32_t ChildThreadFun(ChildThreadInfo& info);

    // Steps of the initialisation, in order. Each answers whether the start-up goes on.
    bool bLoadSettings();
    bool bApplyCommandLine();
    bool bStartupChecks();

    // --- outcome ---
    // Box of a type (caption and icon, kBox...) with the caller's button flags; -1 without showing anything
    // when the type is below m_ucMsgBoxLevel (every box while silent).
    int MessageBox(const std::wstring& text, std::uint32_t flags, int type);
    // Shows the usage box, then ends the process with `code` (the usage display counts as help).
    [[noreturn]] void vShowUsage(int code);
    // Records the exit code; ends the process at once when silent, automatic or showing help.
    void SetExitcode(int code);

    // --- the firmware file ---
    // Names the run's firmware file, before Start: /U or the search of the program folder.
    void vNameFirmwareFile(std::wstring path) { m_FirmwareFile = FirmwareFile(std::move(path)); }
    const FirmwareFile& firmwareFile() const { return m_FirmwareFile; }

    // --- working image (before the workers start) ---
    // Splits a configuration file: its table into the Utility's shared buffer, the framed image after it
    // into the working image. False for a file that cannot be read, is shorter than the table or whose
    // image the hubs could not boot.
    bool bConfig_File2TempBinFile(FirmwareFile& source);
    // Turns the firmware file into the working image: a configuration file is split, a packaged image is
    // taken apart by its trailer (m_strUpdateFWVersion and control 1005 from it; m_bConfigFile and m_bA2Image
    // as the Start handler set them), anything else is framed as a plain body. False on any failure, which
    // ends the run with "insufficient memory available" and -1. A packaged image that became the working
    // image stays until the run has passed (vRemoveUsedPackage), so that a failed run can be run again.
    bool bPrepareWorkingImage();
    // Deletes the packaged image the working image came from, once every hub passed.
    void vRemoveUsedPackage(bool bAllPass);

    // --- status display ---
    void vShowUpddateResult(const std::wstring& text, int colour, int height);
    void vShowHubInfo(int ucHubNum);
    // Writes "VLM473xVersion.txt" in the current folder: one line per listed hub with its version. False
    // when the file cannot be written.
    bool bWriteVersionFile();

    // --- end of the update ---
    // No hub of the family was found: the rows hidden, the status in red, the run finished with -2.
    void vFinishWithoutHubs();
    // The last step of every update: the result for the timer, "TimeOut!!", "Pass!!" or "Failed!!", OK
    // enabled again and the exit code (which ends the process at once when silent or automatic).
    void vFinishUpdate(bool bAllPass, int exitCode, bool timedOut);

    // --- state of the run ---
    std::wstring g_strInitCmd;
    std::uint8_t m_bShowHelp = 0;
    std::uint8_t m_bMPMode = 0;
    std::atomic<std::uint8_t> m_bSilent{0};
    std::uint8_t m_bAutoMode = 0;
    std::uint8_t m_bOutputVersionFile = 0;
    std::uint8_t m_bCompareSerialNumber = 0;
    std::uint8_t m_bExportFW = 0;
    std::uint8_t m_bCheckFWVersion = 0;
    std::wstring m_strChkCurFileFWVer;
    std::uint8_t m_bAssignFWFile = 0;
    std::atomic<std::uint8_t> m_ucMsgBoxLevel{0};
    std::atomic<int> m_iRet{0};
    // What the Start handler learns of the firmware file.
    std::uint8_t m_bConfigFile = 0;
    std::wstring m_strUpdateFWVersion;
    std::wstring m_strUsedPackagePath;  // the packaged image that became the working image
    std::uint8_t m_bA2Image = 0;
    // Set while the update runs (OK disabled): closing the window is ignored then.
    std::atomic<bool> m_bUpdating{false};
    UpdateThreadBlock m_UpdateThreadBlock;
    // One entry and one worker per hub being updated, by list index. The table only grows: a worker that
    // outlived its run still has its entry.
    std::deque<ChildThreadInfo> m_ChildThreadInfo;
    std::vector<std::shared_ptr<os::Thread>> m_pChildThread;

private:
    // A fatal start-up failure: the box, "Failed!!" in red, and the run made silent so that it ends now.
    void vFailStartup(const std::wstring& text, int boxType, int code, bool hideHubRows);
    void vSetUpControls();
    void vEndOtherInstance();
    bool bCheckFilterDriver();
    bool bFindFirmwareFile();
    bool bUnpackPackagedImage();
    bool bReadPackagedImageTrailer();
    void vFailStart();
    // Marks the update finished for the timer and lets the user end the program with OK again.
    void vMarkUpdateFinished(bool bAllPass);

    // --- the update thread (update_thread.cpp, update_supervision.cpp) ---
    struct RunOutcome {
        bool bAllPass = true;
        int exitCode = kExitSuccess;
        bool timedOut = false;
    };
    void vOutputVersionFile(int hubs, RunOutcome& outcome);
    void vCompareSerialNumbers(int hubs, RunOutcome& outcome);
    // The update itself, or the version check (/C) or the export (/E), which the workers also carry out.
    void vRunWorkers(int hubs, RunOutcome& outcome);
    // Whether the run writes firmware into the hubs: not /E, and not /C without /U.
    bool bWritesFirmware() const;
    // Whether every listed hub boots the working image and can verify it; `why` says what keeps it from
    // that (working_image_checks.cpp).
    bool bHubsTakeWorkingImage(int hubs, std::wstring& why);
    // Says why the firmware file is refused: the log, and the box unless the run is silent.
    void vRefuseFirmwareFile(const std::wstring& why);
    // The questions about the file's version against the hubs'; false when the user declined the update.
    bool bAskAboutVersions(int hubs);
    void vStartWorkers(int hubs);
    // Watches the workers until all have finished; false when the watchdog stopped them.
    bool bSuperviseWorkers(int hubs);
    // Lets the next level up restart once every hub of the current level has restarted or finished.
    void vLowerMaxHubDepth(int hubs);
    // Stops every worker at its next wait and waits for them, all within one bound.
    void vStopWorkers(int hubs);
    void vJudgeHubs(int hubs, RunOutcome& outcome);
    void vRestorePowerManagement();

    // --- the worker (update_worker.cpp) ---
    enum class Verification { Same, LengthDiffers, ContentDiffers, NotRead };
    // The worker's stages; true when the hub was updated (or checked, or exported) and, where it was
    // restarted, came back with the new version.
    bool bUpdateHub(ChildThreadInfo& info);
    static std::wstring ChipText(std::uint8_t revision);
    // Whether a chip (ChipText) takes the update version: an A1 chip none newer than 1206/21000000, an A2
    // chip none up to 1207/20000000.
    enum class ChipVersionFit { Takes, TooNew, TooOld };
    ChipVersionFit ChipTakesVersion(const std::wstring& chip) const;
    // The same, logged for hub `h`.
    bool bChipTakesFirmware(const std::wstring& chip, std::uint8_t h);
    bool bChooseConfigTable(std::uint8_t h, HubListEntry& hub);
    bool bExportHub(std::uint8_t h, HubListEntry& hub);
    Verification VerifyHubFirmware(std::uint8_t h);
    bool bWaitForResetTurn(const ChildThreadInfo& info, const HubListEntry& hub, bool bOldFirmware);
    bool bWaitForReload(const ChildThreadInfo& info, HubListEntry& hub);

    // --- hub rows (status_display.cpp); hubs beyond the fifth have no row ---
    void vSetHubBar(int hub, int pos);
    void vSetHubBarColour(int hub, bool passed);
    void vSetHubVersion(int hub, const std::wstring& version);

    CMyHubFlashApp& app_;
    os::System& system_;
    Utility& utility_;
    os::Dialog* dialog_;
    std::shared_ptr<os::Thread> m_pMainThread;
    // Named before Start, read once where its bytes are first needed (firmware_file.h).
    FirmwareFile m_FirmwareFile;
};

}  // namespace hubflash
