// The Utility's flash operations for the per-hub workers: firmware writes one hub at a time, flash reads
// that find the hub again when they fail, configuration writes and reads, each followed by the time the
// flash needs to settle. Every settling wait ends when the run is being stopped.
#include "hubflash/optional_lock_guard.h"
#include "hubflash/utility.h"

namespace hubflash {
namespace {

constexpr char kUpdateFirmware[] = "Utility::vUpdateFirmware";
constexpr char kReadFirmware[] = "Utility::bReadFirmware";

// The flash programs the last pages of a download after the final request has been answered.
constexpr std::uint32_t kAfterFirmwareWriteMs = 800;
constexpr std::uint32_t kAfterConfigurationMs = 500;
constexpr std::uint32_t kAfterFirmwareReadMs = 500;
constexpr int kFirmwareReadAttempts = 3;
// Between read attempts: time for the hub to settle once it was found again, or, when the number of
// target hubs changed, for the bus to settle before the next look.
constexpr std::uint32_t kReadRetryMs = 500;
constexpr std::uint32_t kReadRetryAfterBusChangeMs = 2000;

}  // namespace

bool Utility::bStopping() { return m_hStopEvent && m_hStopEvent->isSet(); }

bool Utility::bPause(std::uint32_t ms) {
    if (!m_hStopEvent) {
        system_.threads().sleep(ms);
        return true;
    }
    return !m_hStopEvent->wait(ms);
}

bool Utility::vUpdateFirmware(std::uint8_t hub, std::uint8_t image) {
    CVlmrUSBDev2K* device = pCVlmrUSBLib.m_USBDev.get();
    int result = -2;
    {
        OptionalLockGuard guard(m_UpdateFirmwareCriticalSection.get());
        // A worker that waited for the lock while the run was stopped writes nothing more.
        if (device != nullptr && !bStopping()) result = device->VLM473xFirmwareWrite(hub, strTempBinDataFilePath(), image);
    }
    if (result != 0) {
        log_.Err(L"\r\n%S:%d: VLM473xFirmwareWrite , dwErrorCode %d", kUpdateFirmware, __LINE__, result);
    }
    // The next hub's download may start while this one settles: the wait is outside the lock.
    const bool settled = bPause(kAfterFirmwareWriteMs);
    return result == 0 && settled;
}

bool Utility::bReadFirmware(std::uint8_t hub, std::uint8_t* buffer) {
    CVlmrUSBDev2K* device = pCVlmrUSBLib.m_USBDev.get();
    HubListEntry* entry = device && device->m_pDevList ? device->m_pDevList->entry(hub) : nullptr;
    if (entry == nullptr) return false;

    OptionalLockGuard guard(m_EnumCriticalSection.get());
    for (int retry = 0; retry < kFirmwareReadAttempts; ++retry) {
        const int result = device->VLM473xFirmwareRead(hub, buffer);
        if (result == 0) {
            return bPause(kAfterFirmwareReadMs);
        }
        log_.Err(L"\r\n%S:%d: VLM473xFirmwareRead Failed[%d] , Retry[%d], dwErrorCode=%x", kReadFirmware, __LINE__,
                 result, retry, system_.lastError());
        if (bStopping()) return false;

        // The hub may have left and come back under another name: find it again at its position.
        bScanForHardwaeChanges();
        const std::uint8_t ucOldPositionIndex = entry->ucPositionIndex;
        const std::uint8_t oldCount = device->m_DriverNum;
        device->m_DriverNum = 0;
        GetDeviceList();
        if (device->m_DriverNum == oldCount) {
            for (std::uint8_t i = 0; i < device->m_DriverNum; ++i) {
                DRIVER_INFO& record = device->m_Driverinfo[i];
                if (record.ucPositionIndex != ucOldPositionIndex) continue;
                if (GetObjecNameFromDriverName(record, 0) == 0) {
                    entry->strDeviceObjectName = record.DeviceObjectName.str();
                    break;
                }
                log_.Msg(L"\r\n%S:%d: bReadFirmware Failed  , Retry[%d], dwErrorCode=%x", kReadFirmware, __LINE__, retry,
                         system_.lastError());
            }
            if (!bPause(kReadRetryMs)) return false;
        } else {
            if (!bPause(kReadRetryAfterBusChangeMs)) return false;
            bScanForHardwaeChanges();
            log_.Msg(L"\r\n%S:%d: ucTargetNumber[%d], the total target hub number[%d] is not equal to "
                     L"ucOldPositionIndex[%d] !!! ",
                     kReadFirmware, __LINE__, hub, device->m_DriverNum, oldCount);
        }
    }
    return false;
}

bool Utility::vWrRdConfiguration(std::uint8_t hub, bool write, std::uint8_t table[kConfigTableSize],
                                 std::uint8_t image) {
    CVlmrUSBDev2K* device = pCVlmrUSBLib.m_USBDev.get();
    if (device == nullptr || bStopping()) return false;
    int result = 0;
    if (write) {
        // An erase that fails is not the end: the write that follows tells whether the table got there.
        device->VLM473xBlockErase(hub, image);
        result = device->VLM473xConfigWrite(hub, table, image);
    } else {
        result = device->VLM473xConfigRead(hub, table, image);
    }
    const bool settled = bPause(kAfterConfigurationMs);
    return result == 0 && settled;
}

}  // namespace hubflash
