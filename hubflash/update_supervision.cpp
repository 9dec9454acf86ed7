// The update thread's care of the workers: starting one per hub, the watchdog and the cascade's depth
// control while they run, the judgement of their results, and the hubs' power saving switched back on.
//
// The watchdog stops the workers cooperatively: it sets the run's stop signal, on which every lasting wait
// of a worker ends, and waits for the workers to leave, all within one deadline, so that no worker is cut
// off holding a lock, a device handle or a half-written flash image, and the run still ends in time.
#include "hubflash/app.h"
#include "hubflash/update_run.h"
#include "os/threads.h"

namespace hubflash {
namespace {

constexpr char kMainThread[] = "CMyHubFlashDlg::MainThreadFun";

constexpr std::uint32_t kSupervisionCycleMs = 500;
// 520 cycles of 500 ms: about 260 s for the whole update.
constexpr int kWatchdogCycles = 520;
// Windows XP needs a moment between creating the run's locks and the first worker.
constexpr std::uint32_t kXpWorkerStartMs = 250;
constexpr std::uint8_t kOsClassXp = 2;
// A stopped worker leaves at its next wait; a flash download under way (about 3 s for the largest image)
// ends first. The workers are waited for together, until one deadline this long after the stop: a worker
// still running then is left to the process end, and the run ends all the same.
constexpr std::uint32_t kWorkerStopLimitMs = 10000;

}  // namespace

void UpdateRun::vStartWorkers(int hubs, UpdateThreadBlock& block) {
    if (utility_.ucGetOSVersionClass() == kOsClassXp) system_.threads().sleep(kXpWorkerStartMs);
    if (utility_.m_hStopEvent) utility_.m_hStopEvent->reset();
    block.ucHubCount = static_cast<std::uint8_t>(hubs);
    display_.vShowAttention();
    for (HubListEntry& hub : utility_.m_HubList.entries) {
        hub.m_bConfigUpdated = 0;
        hub.m_bUpdateFWResult = 0;
        hub.m_bReloadFWResult = 0;
        hub.m_bChkFWResult = 0;
        hub.m_bExportResult = 0;
    }
    while (m_ChildThreadInfo.size() < static_cast<std::size_t>(hubs)) m_ChildThreadInfo.emplace_back();
    if (m_pChildThread.size() < static_cast<std::size_t>(hubs)) m_pChildThread.resize(static_cast<std::size_t>(hubs));
    for (ChildThreadInfo& info : m_ChildThreadInfo) info.state = kChildNotStarted;
    for (int h = 0; h < hubs; ++h) {
        ChildThreadInfo& info = m_ChildThreadInfo[h];
        info.dialog = block.dialog;
        info.ucTargetNumber = static_cast<std::uint8_t>(h);
        info.ucHubCount = static_cast<std::uint8_t>(hubs);
        info.state = kChildRunning;
        m_pChildThread[h] =
            system_.threads().startThread([this, &info] { return ChildThreadFun(info); }, true, "ChildThreadFun");
        if (!m_pChildThread[h]) {
            // A hub without a worker is finished for the others and fails in the judgement.
            app_.m_Log.Err(L"\r\n%S:%d: ChildThreadFun[%d] not started, dwErrorCode %d", kMainThread, __LINE__, h,
                           system_.lastError());
            info.state = kChildFinished;
        }
    }
}

bool UpdateRun::bSuperviseWorkers(int hubs) {
    for (int cycle = 1;; ++cycle) {
        int finished = 0;
        for (int h = 0; h < hubs; ++h) finished += m_ChildThreadInfo[h].state == kChildFinished ? 1 : 0;
        if (finished >= hubs) {
            app_.m_Log.Msg(L"\r\n%S:%d:  All Thread done, ucCheckChildThreadFinishCount[%d]!!! ", kMainThread, __LINE__,
                           finished);
            return true;
        }
        if (cycle >= kWatchdogCycles) {
            vStopWorkers(hubs);
            app_.m_Log.Msg(L"\r\n%S:%d:  TimeOut dwErrorCode %d", kMainThread, __LINE__, system_.lastError());
            return false;
        }
        vLowerMaxHubDepth(hubs);
        system_.threads().sleep(kSupervisionCycleMs);
    }
}

void UpdateRun::vLowerMaxHubDepth(int hubs) {
    const HubList& list = utility_.m_HubList;
    const std::uint8_t depth = utility_.m_MaxHubDepth;
    if (depth < 2) return;
    // A depth without any target hub (another maker's hub stands there) has nobody to wait for: left
    // alone, it would hold up every hub above it.
    int waiting = 0;
    for (int h = 0; h < hubs; ++h) {
        if (list.entries[h].m_ucHubDepth == depth && !ResetOrFinished(m_ChildThreadInfo[h].state)) ++waiting;
    }
    if (waiting > 0) return;
    utility_.m_MaxHubDepth = static_cast<std::uint8_t>(depth - 1);
    app_.m_Log.Msg(L"\r\n%S:%d:  Reset Thread,pUtility.m_MaxHubDepth decrese [%d] ", kMainThread, __LINE__, depth - 1);
}

void UpdateRun::vStopWorkers(int hubs) {
    if (utility_.m_hStopEvent) utility_.m_hStopEvent->set();
    const std::uint32_t stopped = system_.threads().tickCount();
    for (int h = 0; h < hubs; ++h) {
        const std::shared_ptr<os::Thread> worker = m_pChildThread[h];
        const std::uint32_t spent = system_.threads().tickCount() - stopped;
        const bool ended = !worker || worker->wait(spent < kWorkerStopLimitMs ? kWorkerStopLimitMs - spent : 0);
        m_ChildThreadInfo[h].state = kChildFinished;
        app_.m_Log.Msg(L"\r\n%S:%d:  StopThread[%d] , bEnded %d", kMainThread, __LINE__, h, ended ? 1 : 0);
        if (ended) m_pChildThread[h].reset();
    }
}

void UpdateRun::vJudgeHubs(int hubs, RunOutcome& outcome) {
    // Every run that writes firmware is judged, whether its file was named with /U or found in the program
    // folder (as the installer runs the program): a hub not written and verified, or not back with the
    // new version, fails the run. /C alone and /E write nothing.
    const bool updating = bWritesFirmware();
    // The worker exports only where no version check comes first: /C without /U ends at the check.
    const bool exporting = options_.m_bExportFW && !options_.m_bCheckFWVersion;
    const HubList& list = utility_.m_HubList;
    for (int h = 0; h < hubs; ++h) {
        const HubListEntry& hub = list.entries[h];
        if (updating && (!hub.m_bUpdateFWResult || !hub.m_bReloadFWResult)) {
            app_.m_Log.Msg(L"\r\n%S:%d: m_bUpdateFWResult [%d],m_bReloadFWResult[%d] ", kMainThread, __LINE__,
                           hub.m_bUpdateFWResult, hub.m_bReloadFWResult);
            outcome.bAllPass = false;
            outcome.exitCode = kExitHubNotUpdated;
            break;
        }
        if (options_.m_bCheckFWVersion && !hub.m_bChkFWResult) {
            app_.m_Log.Msg(L"\r\n%S:%d: [%d]Version Check Failed, ,m_bChkFWResult[%d] ", kMainThread, __LINE__, h,
                           hub.m_bChkFWResult);
            outcome.bAllPass = false;
            outcome.exitCode = kExitRejected;
            break;
        }
        // An export that wrote no file is no export.
        if (exporting && !hub.m_bExportResult) {
            app_.m_Log.Msg(L"\r\n%S:%d: [%d]Export Failed, m_bExportResult[%d] ", kMainThread, __LINE__, h,
                           hub.m_bExportResult);
            outcome.bAllPass = false;
            outcome.exitCode = kExitHubNotUpdated;
            break;
        }
    }
    app_.m_Log.Msg(L"\r\n%S:%d:  Final result bAllPass [%d] ", kMainThread, __LINE__, outcome.bAllPass ? 1 : 0);
}

void UpdateRun::vRestorePowerManagement() {
    const CVlmrUSBDev2K* device = utility_.pCVlmrUSBLib.m_USBDev.get();
    if (device == nullptr) return;
    for (std::size_t i = 0; i < device->m_DriverNum && i < device->m_Driverinfo.size(); ++i) {
        const DRIVER_INFO& hub = device->m_Driverinfo[i];
        app_.m_Log.Msg(L"\r\n%S:%d:  Set Power Management registery to be active!!!m_DriverNum=%d", kMainThread,
                       __LINE__, device->m_DriverNum);
        utility_.bSetHubPowerManagementByRegistry(HubPowerInfo{hub.DriverName.str(), hub.strVID.str(), hub.strPID.str(),
                                                               hub.strBcdUSB.str(), hub.strHostControllerName.str(), 0},
                                                  1);
    }
}

}  // namespace hubflash
