// UpdateRun: one update of HubFlash, from the search for the hubs to the judgement of every hub, in one of
// the run's modes: the update itself, the version check (/C), the export (/E), the version file (/O) or the
// serial-number comparison (/I).
//
// It owns what the run works from and hands it forward as parameters: the options that choose the mode
// (RunOptions, settled by the dialog from the command line), the firmware file (named before Start, read
// once), what the file tells of the update (learned by the Start handler through bLearnFirmwareFile), the
// working image made of it (bPrepareWorkingImage, on disk as the workers and the device object read it),
// and the workers, one per hub. The update thread block, which the dialog's timer watches, is handed to
// the update thread. Whatever a person is to see goes to the RunDisplay; the run never touches a window
// and never ends the program (the display's finish does).
//
// Its log lines keep the names that the program's log has always carried (CMyHubFlashDlg::MainThreadFun,
// ::ChildThreadFun, ::bPrepareWorkingImage, ...), which the readers of those logs search for.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hubflash/child_thread_info.h"
#include "hubflash/exit_codes.h"
#include "hubflash/firmware_file.h"
#include "hubflash/hub_tables.h"
#include "hubflash/run_display.h"
#include "hubflash/update_thread_block.h"
#include "os/system.h"
#include "os/threads.h"

namespace hubflash {

class CMyHubFlashApp;
class Utility;

// The options that choose what the update does, as the command line gave them.
struct RunOptions {
    std::uint8_t m_bMPMode = 0;               // /M: no question about the versions
    std::uint8_t m_bOutputVersionFile = 0;    // /O
    std::uint8_t m_bCompareSerialNumber = 0;  // /I
    std::uint8_t m_bExportFW = 0;             // /E
    std::uint8_t m_bCheckFWVersion = 0;       // /C, with the version to check against
    std::wstring m_strChkCurFileFWVer;
    std::uint8_t m_bAssignFWFile = 0;         // /U
};

class UpdateRun {
public:
    UpdateRun(CMyHubFlashApp& app, RunDisplay& display);
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    // --- what the run works from, settled before Start ---
    void vSetOptions(const RunOptions& options) { options_ = options; }
    const RunOptions& options() const { return options_; }
    // Names the firmware file: /U, or the search of the program folder.
    void vNameFirmwareFile(std::wstring path) { m_FirmwareFile = FirmwareFile(std::move(path)); }
    const FirmwareFile& firmwareFile() const { return m_FirmwareFile; }
    // What the firmware file tells of the update, for the Start handler: a packaged image's trailer (read
    // now) gives the version, the configuration-file flag and the hubs to select; a file named with /U
    // gives the version its name holds. False for a packaged image that cannot be read or is shorter than
    // its trailer.
    bool bLearnFirmwareFile();

    // What bLearnFirmwareFile learned (the unpacking of a packaged image sets the version again from the
    // same trailer).
    std::uint8_t m_bConfigFile = 0;
    std::wstring m_strUpdateFWVersion;
    std::uint8_t m_bA2Image = 0;

    // --- the update thread ---
    std::uint32_t MainThreadFun(UpdateThreadBlock& block);
    // Finds the hubs: the hub list is opened again, up to three times, until it holds a hub. False when an
    // error ended the search.
    bool vScanUSBPort();
    // The worker of one hub: its entry of the child-thread table names the hub. 1 when it ended normally.
    std::uint32_t ChildThreadFun(ChildThreadInfo& info);

    // --- working image (before the workers start) ---
    // Splits a configuration file: its table into the Utility's shared buffer, the framed image after it
    // into the working image. False for a file that cannot be read, is shorter than the table or whose
    // image the hubs could not boot.
    bool bConfig_File2TempBinFile(FirmwareFile& source);
    // Turns the firmware file into the working image: a configuration file is split, a packaged image is
    // taken apart by its trailer (m_strUpdateFWVersion and the shown version from it; m_bConfigFile and
    // m_bA2Image as bLearnFirmwareFile set them), anything else is framed as a plain body. False on any
    // failure, which ends the run with "insufficient memory available" and -1. A packaged image that became
    // the working image stays until the run has passed (vRemoveUsedPackage), so that a failed run can be run
    // again.
    bool bPrepareWorkingImage();
    // Deletes the packaged image the working image came from, once every hub passed.
    void vRemoveUsedPackage(bool bAllPass);
    // Writes "VLM473xVersion.txt" in the current folder: one line per listed hub with its version. False
    // when the file cannot be written.
    bool bWriteVersionFile();

private:
    struct RunOutcome {
        bool bAllPass = true;
        int exitCode = kExitSuccess;
        bool timedOut = false;
    };
    bool bReadPackagedImageTrailer();
    bool bUnpackPackagedImage();

    // --- the update thread (update_thread.cpp, update_supervision.cpp) ---
    void vOutputVersionFile(int hubs, RunOutcome& outcome);
    void vCompareSerialNumbers(int hubs, RunOutcome& outcome);
    // The update itself, or the version check (/C) or the export (/E), which the workers also carry out.
    void vRunWorkers(int hubs, UpdateThreadBlock& block, RunOutcome& outcome);
    // Whether the run writes firmware into the hubs: not /E, and not /C without /U.
    bool bWritesFirmware() const;
    // Whether every listed hub boots the working image and can verify it; `why` says what keeps it from
    // that (working_image_checks.cpp).
    bool bHubsTakeWorkingImage(int hubs, std::wstring& why);
    // Says why the firmware file is refused: the log, and the box unless the run is silent.
    void vRefuseFirmwareFile(const std::wstring& why);
    // The questions about the file's version against the hubs'; false when the user declined the update.
    bool bAskAboutVersions(int hubs, UpdateThreadBlock& block);
    void vStartWorkers(int hubs, UpdateThreadBlock& block);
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

    CMyHubFlashApp& app_;
    os::System& system_;
    Utility& utility_;
    RunDisplay& display_;
    RunOptions options_;
    // Named before Start, read once where its bytes are first needed (firmware_file.h).
    FirmwareFile m_FirmwareFile;
    std::wstring m_strUsedPackagePath;  // the packaged image that became the working image
    // One entry and one worker per hub being updated, by list index. The table only grows: a worker that
    // outlived its run still has its entry.
    std::deque<ChildThreadInfo> m_ChildThreadInfo;
    std::vector<std::shared_ptr<os::Thread>> m_pChildThread;
};

}  // namespace hubflash
