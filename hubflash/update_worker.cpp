// The per-hub worker of the update (UpdateRun): takes one hub from its registers through configuration and
// firmware writing, read-back verification, its turn to restart (deepest hubs first) and the wait for it
// to come back with the new version. A worker never ends the program: it leaves its results in the hub's
// record and its state in the child-thread table. When the run is being stopped it leaves at its next
// wait, as a failure.
#include <algorithm>
#include <exception>

#include "common/byte_order.h"
#include "common/wide_text.h"
#include "hubflash/app.h"
#include "hubflash/child_thread_info.h"
#include "hubflash/update_run.h"
#include "common/optional_lock_guard.h"
#include "os/files.h"
#include "os/threads.h"

namespace hubflash {
namespace {

constexpr char kFunction[] = "CMyHubFlashDlg::ChildThreadFun";
// Reads of an image's configuration table until two in a row agree.
constexpr int kTableReads = 3;

// Port settings: bits 6 and 7 become 10; port controls: bit 2 cleared.
constexpr std::uint16_t kPortSettingRegisters[] = {0x3601, 0x3611, 0x3621};
constexpr std::uint8_t kPortSettingKeep = 0x3F;
constexpr std::uint8_t kPortSettingSet = 0x80;
constexpr std::uint16_t kPortControlRegisters[] = {0x3000, 0x3100, 0x3200};
constexpr std::uint8_t kPortControlKeep = 0xFB;

constexpr std::uint8_t kChipFamilyB = 0x10;
constexpr std::uint8_t kChipFamilyC = 0x20;

// The last firmware an A1 chip takes, and the first an A2 chip takes is beyond 1207/20000000.
constexpr std::int32_t kA1LastHead = 0x1206;
constexpr std::uint32_t kA1LastTail = 0x21000000;
constexpr std::int32_t kA2FirstHead = 0x1207;
constexpr std::uint32_t kA2TooOldTail = 0x20000000;

// Firmware that a hub runs from an old boot path: its flash cannot be read back, and it restarts slowly.
struct OldFirmware {
    std::int32_t head;
    std::uint32_t tail;
};
constexpr OldFirmware kOldFirmware[] = {{0x1210, 0x30000000}, {0x1111, 0x17000000}};

// Bar positions of the stages.
constexpr int kBarChipKnown = 10;
constexpr int kBarChipAccepted = 20;
constexpr int kBarTableChosen = 30;
constexpr int kBarTableWritten = 40;
constexpr int kBarVerified = 50;
constexpr int kBarResetting = 60;
constexpr int kBarReloading = 70;
constexpr int kBarReloadWaitBase = 80;
constexpr int kBarDone = 100;

// The turn to restart: how long a worker waits for it, and how often it looks.
constexpr std::uint32_t kResetTurnLimitSeconds = 40;
constexpr std::uint32_t kResetTurnLimitOldFirmwareSeconds = 140;
constexpr std::uint32_t kResetTurnPollMs = 500;
constexpr std::uint32_t kResetTurnExtraMs = 300;
// The wait for the restarted hub: its limit, how often it looks, and how many times a hub found with the
// old version is looked for again before the run gives up on it.
constexpr std::uint32_t kReloadLimitSeconds = 40;
constexpr std::uint32_t kReloadPollMs = 500;
constexpr std::uint32_t kReloadOthersPollMs = 500;
constexpr std::uint32_t kReloadVersionRetryMs = 1000;
constexpr int kReloadFirstCount = 3;
constexpr int kReloadLastCount = 10;
// After the reload: the hubs behind this one need a moment per level to settle before the next level
// restarts.
constexpr std::uint32_t kSettlePerDepthMs = 250;

constexpr std::uint32_t kMillisecondsPerSecond = 1000;

}  // namespace

std::uint32_t UpdateRun::ChildThreadFun(ChildThreadInfo& info) {
    const std::uint8_t h = info.ucTargetNumber;
    bool bResult = false;
    try {
        bResult = bUpdateHub(info);
    } catch (const std::exception&) {
        display_.vSetHubBarColour(h, false);
        display_.vSetHubBar(h, kBarDone);
        info.state = kChildFinished;
        app_.m_Log.Err(L"\r\n%S:%d: ucTargetNumber[%d], abnormal end, bResult=%x, ERROR=%d", kFunction, __LINE__, h,
                       bResult, system_.lastError());
        return 0;
    }
    if (bResult) {
        display_.vSetHubBarColour(h, true);
        display_.vSetHubVersion(h, utility_.m_HubList.entries[h].m_strFWVersion);
    } else {
        display_.vSetHubBarColour(h, false);
    }
    display_.vSetHubBar(h, kBarDone);
    info.state = kChildFinished;
    app_.m_Log.Msg(L"\r\n%S:%d: ucTargetNumber[%d], Finish, bResult=%x", kFunction, __LINE__, h, bResult);
    return 1;
}

bool UpdateRun::bUpdateHub(ChildThreadInfo& info) {
    common::DebugLog& log = app_.m_Log;
    const std::uint8_t h = info.ucTargetNumber;
    HubListEntry& hub = utility_.m_HubList.entries.at(h);
    CVlmrUSBDev2K& device = *utility_.pCVlmrUSBLib.m_USBDev;

    hub.ucListIndex = h;
    display_.vSetHubBar(h, 0);
    log.Msg(L"\r\n%S:%d:  ChildThreadFun, pChildThreadInfo->ucTargetNumber[%d] ", kFunction, __LINE__, h);

    // A hub that answers only the legacy command set takes downloads but cannot give its flash back: an
    // update there could never be verified, and its image 0 would be erased and written blind. Nothing is
    // written to it; it fails.
    if (bWritesFirmware() && hub.m_iCommandSet == kCommandSetLegacy) {
        log.Err(L"\r\n%S:%d: ucTargetNumber[%d], the hub answers only the legacy command set: its flash cannot be "
                L"read back, nothing is written to it",
                kFunction, __LINE__, h);
        return false;
    }

    // What the ports do while the hub is written; a register that cannot be read is left as it is.
    for (std::uint16_t address : kPortSettingRegisters) {
        std::uint8_t value = 0;
        if (device.VLM473xRegisterAccess(h, &value, address, false) != 0) continue;
        value = static_cast<std::uint8_t>((value & kPortSettingKeep) | kPortSettingSet);
        device.VLM473xRegisterAccess(h, &value, address, true);
    }
    for (std::uint16_t address : kPortControlRegisters) {
        std::uint8_t value = 0;
        if (device.VLM473xRegisterAccess(h, &value, address, false) != 0) continue;
        value &= kPortControlKeep;
        device.VLM473xRegisterAccess(h, &value, address, true);
    }

    if (options_.m_bCheckFWVersion) {
        const bool same = common::EqualsNoCase(common::UpperCase(hub.m_strFWVersion), options_.m_strChkCurFileFWVer);
        if (!same) {
            log.Msg(L"\r\n%S:%d: ucTargetNumber[%d],  check FW version fail pFWUpdateDlg->m_strChkCurFileFWVer[%s], "
                    L"m_strFWVersion[%s]",
                    kFunction, __LINE__, h, options_.m_strChkCurFileFWVer, hub.m_strFWVersion);
        }
        hub.m_bChkFWResult = same ? 1 : 0;
        if (!same || !options_.m_bAssignFWFile) return same;
    }

    if (options_.m_bExportFW) return bExportHub(h, hub);

    std::uint8_t revision = 0;
    if (device.VLM473xRegisterAccess(h, &revision, REG_CHIP_REVISION, false) != 0) {
        log.Err(L"\r\n%S:%d: ucTargetNumber[%d], the hub is not ready: its chip revision cannot be read", kFunction,
                __LINE__, h);
        return false;
    }
    const std::wstring chip = ChipText(revision);
    display_.vSetHubBar(h, kBarChipKnown);
    if (!bChipTakesFirmware(chip, h)) return false;
    display_.vSetHubBar(h, kBarChipAccepted);

    const VersionParts running = SplitVersionText(hub.m_strFWVersion);
    bool bOldFirmware = false;
    for (const OldFirmware& old : kOldFirmware) {
        bOldFirmware = bOldFirmware || (running.head == old.head && running.tail == old.tail);
    }

    if (!bChooseConfigTable(h, hub)) return false;
    display_.vSetHubBar(h, kBarTableChosen);

    log.Msg(L"\r\n%S:%d: updata config , pChildThreadInfo->ucTargetNumber[%d] ", kFunction, __LINE__, h);
    for (std::uint8_t image : {0, 1}) {
        if (!utility_.vWrRdConfiguration(h, true, hub.ucConfigTable.data(), image)) {
            log.Err(image == 0 ? L"\r\n%S:%d: vWrRdConfiguration image 0 Failed , pChildThreadInfo->ucTargetNumber[%d] "
                               : L"\r\n%S:%d: vWrRdConfiguration image 1 Failed , pChildThreadInfo->ucTargetNumber[%d] ",
                    kFunction, __LINE__, h);
            return false;
        }
    }
    hub.m_bConfigUpdated = 1;
    display_.vSetHubBar(h, kBarTableWritten);

    for (std::uint8_t image : {0, 1}) {
        if (!utility_.vUpdateFirmware(h, image)) {
            log.Err(image == 0 ? L"\r\n%S:%d: vUpdateFirmware image 0 Failed , pChildThreadInfo->ucTargetNumber[%d] "
                               : L"\r\n%S:%d: vUpdateFirmware image 1 Failed , pChildThreadInfo->ucTargetNumber[%d] ",
                    kFunction, __LINE__, h);
            return false;
        }
    }

    bool bResult = true;
    if (!bOldFirmware) {
        const Verification verified = VerifyHubFirmware(h);
        // A hub whose flash holds other code is not restarted: it would boot it.
        if (verified == Verification::ContentDiffers || verified == Verification::NotRead) return false;
        bResult = verified == Verification::Same;
    } else if (m_strUpdateFWVersion.empty()) {
        // Such a hub's flash cannot be read back, and without an update version the reload cannot tell the
        // new firmware from the old: nothing would confirm the update. The hub is still restarted, so
        // that the cascade's order holds.
        log.Err(L"\r\n%S:%d: ucTargetNumber[%d], no read-back and no update version: the update cannot be confirmed",
                kFunction, __LINE__, h);
        bResult = false;
    }

    hub.m_bUpdateFWResult = bResult ? 1 : 0;
    display_.vSetHubBar(h, kBarVerified);
    log.Msg(L"\r\n%S:%d: ucTargetNumber[%d], CHILD_THREAD_RST_READY, Hub Depth = %d ", kFunction, __LINE__, h,
            hub.m_ucHubDepth);
    info.state = CHILD_THREAD_RST_READY;

    if (!bWaitForResetTurn(info, hub, bOldFirmware)) return false;

    log.Msg(L"\r\n%S:%d: ucTargetNumber[%d], this Hub is unlock to do CPU rest, m_MaxHubDepth=%d, m_ucHubDepth=%d ",
            kFunction, __LINE__, h, utility_.m_MaxHubDepth.load(), hub.m_ucHubDepth);
    display_.vSetHubBar(h, kBarResetting);
    const int reset = device.VLM473xReset(h, bOldFirmware ? 1 : 0);
    if (reset != 0) {
        log.Msg(L"\r\n%S:%d:  ucTargetNumber[%d], vCPURST Failed, Error = %d ", kFunction, __LINE__, h, reset);
    }

    info.state = kChildResetDone;
    const bool reloaded = bWaitForReload(info, hub);
    hub.m_bReloadFWResult = reloaded ? 1 : 0;
    if (!utility_.bPause(kSettlePerDepthMs * hub.m_ucHubDepth)) return false;
    // A length mismatch still restarts the hub, so that the cascade's order holds, and stays a failure of
    // the run (m_bUpdateFWResult). The hub's own row shows what it runs: green once it is back with the
    // update's version; without an update version nothing but the read-back could have confirmed it.
    return reloaded && (bResult || !m_strUpdateFWVersion.empty());
}

std::wstring UpdateRun::ChipText(std::uint8_t revision) {
    std::wstring chip = L"VLM473xA";
    if ((revision & kChipFamilyMask) == kChipFamilyB) chip = L"VLM473xB";
    if ((revision & kChipFamilyMask) == kChipFamilyC) chip = L"VLM473xC";
    const int number = revision & kChipRevisionMask;
    chip += (number >= 1 && number <= 4) ? static_cast<wchar_t>(L'0' + number) : L'0';
    return chip;
}

UpdateRun::ChipVersionFit UpdateRun::ChipTakesVersion(const std::wstring& chip) const {
    const VersionParts update = SplitVersionText(m_strUpdateFWVersion);
    if (chip == L"VLM473xA1" &&
        (update.head > kA1LastHead || (update.head == kA1LastHead && update.tail > kA1LastTail))) {
        return ChipVersionFit::TooNew;
    }
    if (common::EqualsNoCase(chip, L"VLM473xA2") &&
        (update.head < kA2FirstHead || (update.head == kA2FirstHead && update.tail <= kA2TooOldTail))) {
        return ChipVersionFit::TooOld;
    }
    return ChipVersionFit::Takes;
}

bool UpdateRun::bChipTakesFirmware(const std::wstring& chip, std::uint8_t h) {
    switch (ChipTakesVersion(chip)) {
    case ChipVersionFit::TooNew:
        app_.m_Log.Msg(L"\r\n%S:%d:  Firmware too new to update to A1 Chip!!![%d] ", kFunction, __LINE__, h);
        return false;
    case ChipVersionFit::TooOld:
        app_.m_Log.Msg(L"\r\n%S:%d:  Firmware too old to update to A2 Chip!!![%d] ", kFunction, __LINE__, h);
        return false;
    case ChipVersionFit::Takes:
        break;
    }
    return true;
}

bool UpdateRun::bChooseConfigTable(std::uint8_t h, HubListEntry& hub) {
    common::DebugLog& log = app_.m_Log;
    hub.ucConfigTable.fill(0xFF);
    if (m_bConfigFile) {
        hub.ucConfigTable = utility_.ConfigTableBuffer();
        return true;
    }
    // The hub keeps its own table: image 0's, else image 1's, else the family's default. The table is written
    // into both images and nothing reads it back against the hub's own, so it is taken only when two reads in
    // a row agree: a reply changed on its way would otherwise become the hub's table for good. A table read
    // from erased flash is no table: an update cut short after image 0's erase leaves image 0 blank while
    // image 1 still holds the hub's own, which writing the blank one into both images would lose.
    const auto readOwnTable = [&](std::uint8_t image) {
        ConfigTable previous{};
        for (int read = 0; read < kTableReads; ++read) {
            ConfigTable table{};
            if (!utility_.vWrRdConfiguration(h, false, table.data(), image)) return false;
            if (read > 0 && table == previous) {
                hub.ucConfigTable = table;
                const auto erased = [](std::uint8_t b) { return b == 0xFF; };
                return !std::all_of(table.begin(), table.end(), erased);
            }
            previous = table;
        }
        log.Err(L"\r\n%S:%d: ucTargetNumber[%d], image %d's configuration table read differently each time",
                kFunction, __LINE__, h, image);
        return false;
    };
    if (readOwnTable(0)) return true;
    if (utility_.bStopping()) return false;
    log.Msg(L"\r\n%S:%d: Read Config from Device[%d] Fail. Try to read config from image 1!", kFunction, __LINE__, h);
    if (readOwnTable(1)) return true;
    if (utility_.bStopping()) return false;
    log.Msg(L"\r\n%S:%d: Read Config from Device[%d] Fail. Use Velmora default config!", kFunction, __LINE__, h);
    utility_.vSetMConfigInfo(h);
    return true;
}

bool UpdateRun::bExportHub(std::uint8_t h, HubListEntry& hub) {
    common::DebugLog& log = app_.m_Log;
    ConfigTable table{};
    if (!utility_.vWrRdConfiguration(h, false, table.data(), 0)) {
        log.Err(L"\r\n%S:%d: ucTargetNumber[%d], Read Configuration fail , dwErrorCode : %d", kFunction, __LINE__, h,
                system_.lastError());
        hub.m_bExportResult = 0;
        return false;
    }
    std::vector<std::uint8_t> flash(kFirmwareBufferSize, 0);
    if (!utility_.bReadFirmware(h, flash.data())) {
        log.Err(L"\r\n%S:%d: ucTargetNumber[%d], bReadFirmware fail , dwErrorCode : %d", kFunction, __LINE__, h,
                system_.lastError());
        hub.m_bExportResult = 0;
        return false;
    }
    const bool written = utility_.bWriteExportFile(h, table, flash.data(), flash.size());
    hub.m_bExportResult = written ? 1 : 0;
    return written;
}

UpdateRun::Verification UpdateRun::VerifyHubFirmware(std::uint8_t h) {
    common::DebugLog& log = app_.m_Log;
    std::vector<std::uint8_t> flash(kFirmwareBufferSize, 0);
    if (!utility_.bReadFirmware(h, flash.data())) {
        log.Err(L"\r\n%S:%d: ucTargetNumber[%d], bReadFirmware fail , dwErrorCode : %d", kFunction, __LINE__, h,
                system_.lastError());
        return Verification::NotRead;
    }
    const std::wstring path = utility_.strTempBinDataFilePath();
    os::Bytes file;
    {
        common::OptionalLockGuard guard(utility_.m_VerifyFWCriticalSection.get());
        const bool read = system_.files().readFile(path, file);
        if (!read || file.size() > kMaxWorkingImageSize) {
            log.Err(L"\r\n%S:%d: Malloc ucpFileBuf Fail , dwFWFileLen %d , strFWPatch  %s , dwErrorCode : %d", kFunction,
                    __LINE__, file.size(), path, system_.lastError());
            return Verification::NotRead;
        }
    }
    const std::size_t trailer =
        kFrameLengthFieldSize + kFrameMarkerAndChecksumSize + (m_bA2Image ? kFrameCrcSize : 0);
    const std::size_t dwFlashFWLeng = common::GetLe16(flash.data());
    const std::size_t dwFWFileLen = file.size() >= trailer ? file.size() - trailer : 0;
    log.Msg(L"\r\n%S:%d: open fw[%s], dwFWFileLen=%x, dwFlashFWLeng=%x", kFunction, __LINE__, path, dwFWFileLen,
            dwFlashFWLeng);
    if (dwFlashFWLeng != dwFWFileLen) {
        log.Err(L"\r\n%S:%d: FW Length compare Fail , dwFlashFWLeng[ %d] , dwFWFileLen[%d]", kFunction, __LINE__,
                dwFlashFWLeng, dwFWFileLen);
        return Verification::LengthDiffers;
    }
    const std::size_t compared = VerifiedContentLength(dwFWFileLen, file.size(), flash.size());
    for (std::size_t i = 0; i < compared; ++i) {
        if (file[i] == flash[i]) continue;
        log.Err(L"\r\n%S:%d: FW content compare Fail , dwFlashFWLeng[ %d]", kFunction, __LINE__, dwFlashFWLeng);
        for (std::size_t k = i; k < i + 4 && k < file.size(); ++k) {
            log.Err(L"\r\n%S:%d: Cnt[%d], ucpFileBuf[%x] != pBuf[%x]", kFunction, __LINE__, k, file[k], flash[k]);
        }
        return Verification::ContentDiffers;
    }
    return Verification::Same;
}

bool UpdateRun::bWaitForResetTurn(const ChildThreadInfo& info, const HubListEntry& hub, bool bOldFirmware) {
    const std::uint32_t limit = bOldFirmware ? kResetTurnLimitOldFirmwareSeconds : kResetTurnLimitSeconds;
    std::uint32_t start = system_.threads().tickCount();
    for (;;) {
        // The other hubs' downloads go one at a time, however many hubs there are: the limit is for what
        // comes after them.
        if (utility_.m_FirmwareDownloads.bBusy()) start = system_.threads().tickCount();
        if ((system_.threads().tickCount() - start) / kMillisecondsPerSecond > limit) {
            app_.m_Log.Err(L"\r\n%S:%d: ucTargetNumber[%d], no turn to restart the hub within %d s", kFunction,
                           __LINE__, info.ucTargetNumber, limit);
            return false;
        }
        if (!utility_.bPause(kResetTurnPollMs)) return false;
        int ready = 0;
        for (const ChildThreadInfo& other : m_ChildThreadInfo) ready += ReachedReset(other.state) ? 1 : 0;
        if (ready >= info.ucHubCount && hub.m_ucHubDepth == utility_.m_MaxHubDepth) return true;
        if (!utility_.bPause(kResetTurnExtraMs)) return false;
    }
}

bool UpdateRun::bWaitForReload(const ChildThreadInfo& info, HubListEntry& hub) {
    common::DebugLog& log = app_.m_Log;
    const std::uint8_t h = info.ucTargetNumber;
    CVlmrUSBDev2K& device = *utility_.pCVlmrUSBLib.m_USBDev;
    int retry = kReloadFirstCount;
    display_.vSetHubBar(h, kBarReloading);
    const std::uint32_t start = system_.threads().tickCount();
    for (;;) {
        // Every path counts against the limit, a failing re-enumeration included: a hub that never comes
        // back ends the wait at the limit rather than at the watchdog.
        if ((system_.threads().tickCount() - start) / kMillisecondsPerSecond > kReloadLimitSeconds) {
            log.Msg(L"\r\n%S:%d: ucTargetNumber[%d], reload Hub Time Out!!! , dwErrorCode : %d", kFunction, __LINE__, h,
                    system_.lastError());
            return false;
        }
        if (!utility_.bPause(kReloadPollMs)) return false;
        int restarted = 0;
        for (const ChildThreadInfo& other : m_ChildThreadInfo) restarted += ResetOrFinished(other.state) ? 1 : 0;
        if (restarted != info.ucHubCount) {
            if (!utility_.bPause(kReloadOthersPollMs)) return false;
            display_.vSetHubBar(h, retry + kBarReloadWaitBase);
            continue;
        }
        bool found = false;
        {
            common::OptionalLockGuard guard(utility_.m_EnumCriticalSection.get());
            ++retry;
            log.Msg(L"\r\n%S:%d: ucTargetNumber[%d], finding the restarted hub again (%d)", kFunction, __LINE__, h,
                    retry);
            device.vClearCurrentHub();
            found = utility_.ReEnumrationTargetHub(h);
        }
        if (!found) {
            log.Msg(L"\r\n%S:%d: ReEnumrationTargetHub Failed, ucTargetNumber[%d], ", kFunction, __LINE__, h);
            continue;
        }
        // Without an update version (a plain file found in the program folder) there is nothing to compare:
        // the hub found again, after its flash was verified, is the result.
        if (m_strUpdateFWVersion.empty() || common::EqualsNoCase(hub.m_strFWVersion, m_strUpdateFWVersion)) {
            return true;
        }
        if (retry > kReloadLastCount) {
            log.Err(L"\r\n%S:%d: ucTargetNumber[%d], Reload Version Check Failed[%s] fail , dwErrorCode : %d",
                    kFunction, __LINE__, h, hub.m_strFWVersion, system_.lastError());
            return false;
        }
        log.Msg(L"\r\n%S:%d: *******ucTargetNumber[%d],Retry[%d],  reenumration", kFunction, __LINE__, h, retry);
        utility_.bScanForHardwaeChanges();
        if (!utility_.bPause(kReloadVersionRetryMs)) return false;
    }
}

}  // namespace hubflash
