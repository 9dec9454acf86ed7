// The update thread of the run (UpdateRun), started by the dialog's Start handler with the parameter block: it finds
// the hubs and carries out the run's one mode: the version file (/O), the serial-number comparison (/I),
// or, through one worker per hub, the update, the version check (/C) or the export (/E). Every path ends
// with the hubs' power saving switched back on and the final status and exit code.
#include <algorithm>
#include <vector>

#include "common/wide_text.h"
#include "hubflash/app.h"
#include "hubflash/update_run.h"
#include "hubflash/message_box_types.h"
#include "os/threads.h"
#include "os/ui.h"
#include "resources/hubflash_ids.h"

namespace hubflash {
namespace {

constexpr char kMainThread[] = "CMyHubFlashDlg::MainThreadFun";
constexpr char kScan[] = "CMyHubFlashDlg::vScanUSBPort";

// The driver that the installer has just set up starts on the hubs only once Plug and Play has looked for
// new hardware: a few looks, each given time.
constexpr int kDriverSettleScans = 3;
constexpr std::uint32_t kDriverSettleMs = 2000;
constexpr int kScanAttempts = 3;
constexpr std::uint32_t kScanRetryMs = 1000;

constexpr int kModeStatusHeight = 20;
constexpr int kHubBarFull = 100;

constexpr wchar_t kAllLatestText[] =
    L"The Firmware version has been the latest version.\r\n Click ok to continue this utility.\n";
constexpr wchar_t kOlderText[] =
    L"This Updating firmware version is Older than Current one.\r\n"
    L"if you are sure to updte it, please click \"OK\" to continue.\r\n"
    L"if Not, please click \"Cancel\" to exit\r\n";

}  // namespace

bool UpdateRun::vScanUSBPort() {
    try {
        if (utility_.bInstallerDriverUnpacked()) {
            for (int i = 0; i < kDriverSettleScans; ++i) {
                utility_.bScanForHardwaeChanges();
                system_.threads().sleep(kDriverSettleMs);
            }
        }
        // Where a look that found no hub to list met the family's hubs all the same (they went as it looked).
        std::vector<HubPlace> metBefore;
        for (int retry = 0; retry < kScanAttempts; ++retry) {
            utility_.OpenHubList();
            if (utility_.m_HubList.dwHubCount > 0) break;
            if (const CVlmrUSBDev2K* device = utility_.pCVlmrUSBLib.m_USBDev.get()) {
                for (const HubPlace& place : device->placesMet()) {
                    const bool known = std::find(metBefore.begin(), metBefore.end(), place) != metBefore.end();
                    if (!known) metBefore.push_back(place);
                }
            }
            display_.vShowNoHubsFound();
            app_.m_Log.Err(L"\r\n%S:%d: Can not found hubs:  , retry [%d]", kScan, __LINE__, retry);
            utility_.bScanForHardwaeChanges();
            system_.threads().sleep(kScanRetryMs);
        }
        // A side that an earlier look met and the last one does not list went from the bus as the search
        // looked (its power cut, say): it was not reached, and the PC is not one without hubs (the last look
        // counted the sides it lost itself).
        if (CVlmrUSBDev2K* device = utility_.pCVlmrUSBLib.m_USBDev.get()) {
            std::vector<HubPlace> lost;
            for (const HubPlace& place : metBefore) {
                const std::vector<HubPlace>& last = device->placesMet();
                if (std::find(last.begin(), last.end(), place) == last.end()) lost.push_back(place);
            }
            device->vCountLostSides(lost);
        }
        return true;
    } catch (const std::exception&) {
        app_.m_Log.Err(L"\r\n%S:%d: vScanUSBPort:  dwErrorCode %d", kScan, __LINE__, system_.lastError());
        return false;
    }
}

std::uint32_t UpdateRun::MainThreadFun(UpdateThreadBlock& block) {
    display_.vResetOverallBar();
    display_.vShowUpddateResult(L"Processing!!", kStatusBlue, kFinalStatusHeight);
    vScanUSBPort();

    const HubList& list = utility_.m_HubList;
    const int hubs = static_cast<int>(std::min<std::uint32_t>(list.dwHubCount, kMaxHubListEntries));
    if (hubs == 0 && list.dwUnreachedSides > 0) {
        // The family's hubs were met and lost on the way: none was updated.
        app_.m_Log.Err(L"\r\n%S:%d:  %d side(s) of the family's hubs could not be reached", kMainThread, __LINE__,
                       list.dwUnreachedSides);
        display_.vFinishUpdate(false, kExitHubNotUpdated, false);
        return 1;
    }
    if (hubs == 0) {
        app_.m_Log.Msg(L"\r\n%S:%d:  iExitcode[ %d]", kMainThread, __LINE__, static_cast<int>(kExitNoHub));
        display_.vFinishWithoutHubs();
        return 1;
    }
    display_.vShowHubInfo(hubs);

    RunOutcome outcome;
    if (options_.m_bOutputVersionFile) {
        vOutputVersionFile(hubs, outcome);
    } else if (options_.m_bCompareSerialNumber) {
        vCompareSerialNumbers(hubs, outcome);
    } else {
        vRunWorkers(hubs, block, outcome);
        // A hub behind a side that could not be reached was neither updated nor checked.
        if (list.dwUnreachedSides > 0 && outcome.bAllPass) {
            app_.m_Log.Err(L"\r\n%S:%d:  %d side(s) of the family's hubs could not be reached", kMainThread, __LINE__,
                           list.dwUnreachedSides);
            outcome.bAllPass = false;
            outcome.exitCode = kExitHubNotUpdated;
        }
        vRemoveUsedPackage(outcome.bAllPass);
    }

    vRestorePowerManagement();
    app_.m_Log.Msg(L"\r\n%S:%d:  iExitcode[ %d]", kMainThread, __LINE__, outcome.exitCode);
    display_.vFinishUpdate(outcome.bAllPass, outcome.exitCode, outcome.timedOut);
    return 1;
}

void UpdateRun::vOutputVersionFile(int hubs, RunOutcome& outcome) {
    // A calling program reads the file as the hubs' versions: one that was not written fails the run.
    if (!bWriteVersionFile()) {
        outcome.bAllPass = false;
        outcome.exitCode = kExitHubNotUpdated;
        return;
    }
    display_.vShowHubInfo(hubs);
    display_.vShowUpddateResult(L"Output Version File PASS", kStatusGreen, kModeStatusHeight);
    for (int h = 0; h < hubs; ++h) {
        display_.vSetHubBar(h, kHubBarFull);
        display_.vSetHubBarColour(h, true);
    }
}

void UpdateRun::vCompareSerialNumbers(int hubs, RunOutcome& outcome) {
    outcome.bAllPass = false;
    outcome.exitCode = kExitRejected;
    if (hubs != 2) {
        for (int h = 0; h < hubs; ++h) {
            display_.vSetHubBar(h, kHubBarFull);
            display_.vSetHubBarColour(h, false);
        }
        display_.vShowUpddateResult(L"Can not found at least 2 Hubs in platform", kStatusRed, kFinalStatusHeight);
        return;
    }
    // Two sides of one product must carry different serial numbers (string descriptor 3). The maker's
    // text would be the same on every hub of the maker, so it cannot tell them apart.
    const HubList& list = utility_.m_HubList;
    const bool different = !common::EqualsNoCase(list.entries[0].strSerialNumber, list.entries[1].strSerialNumber);
    if (different) {
        display_.vShowUpddateResult(L"Compare Serial Number PASS", kStatusGreen, kModeStatusHeight);
        outcome.bAllPass = true;
        outcome.exitCode = kExitSuccess;
    } else {
        display_.vShowUpddateResult(L"The Serial Number are same!!!", kStatusRed, kModeStatusHeight);
    }
    for (int h = 0; h < hubs; ++h) {
        display_.vSetHubBar(h, kHubBarFull);
        display_.vSetHubBarColour(h, different);
    }
}

bool UpdateRun::bAskAboutVersions(int hubs, UpdateThreadBlock& block) {
    const HubList& list = utility_.m_HubList;
    bool allLatest = true;
    int newer = 0;
    const VersionParts file = SplitVersionText(m_strUpdateFWVersion);
    for (int h = 0; h < hubs; ++h) {
        const std::wstring& running = list.entries[h].m_strFWVersion;
        allLatest = allLatest && common::EqualsNoCase(running, m_strUpdateFWVersion);
        const VersionParts hub = SplitVersionText(running);
        if (hub.head >= file.head && (hub.head > file.head || file.tail < hub.tail)) ++newer;
    }
    if (allLatest) {
        block.state = kUpdateQuestionOpen;
        display_.MessageBox(kAllLatestText, os::kMbOk, kBoxWarning);
        block.state = kUpdateQuestionAnswered;
    }
    if (newer > 0) {
        display_.vLeaveTopmost();
        block.state = kUpdateQuestionOpen;
        if (display_.MessageBox(kOlderText, os::kMbOkCancel, kBoxWarning) == os::kIdCancel) return false;
        block.state = kUpdateQuestionAnswered;
    }
    return true;
}

void UpdateRun::vRunWorkers(int hubs, UpdateThreadBlock& block, RunOutcome& outcome) {
    const bool asks = !options_.m_bMPMode && !options_.m_bCheckFWVersion && !options_.m_bExportFW;
    if (asks && !bAskAboutVersions(hubs, block)) {
        outcome.bAllPass = false;
        outcome.exitCode = kExitRejected;
        return;
    }
    if (!bPrepareWorkingImage()) {
        display_.vShowUpddateResult(L"insufficient memory available", kStatusRed, kFinalStatusHeight);
        outcome.bAllPass = false;
        outcome.exitCode = kExitBadInput;
        return;
    }
    std::wstring why;
    if (bWritesFirmware() && !bHubsTakeWorkingImage(hubs, why)) {
        vRefuseFirmwareFile(why);
        outcome.bAllPass = false;
        outcome.exitCode = kExitBadInput;
        return;
    }
    vStartWorkers(hubs, block);
    outcome.timedOut = !bSuperviseWorkers(hubs);
    vJudgeHubs(hubs, outcome);
}

}  // namespace hubflash
