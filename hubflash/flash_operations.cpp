// Flash operations between the per-hub workers and the hub device object: firmware writes one hub at a
// time, configuration writes and reads, and the read-back of a hub's flash, which finds the hub again when
// its device names changed under it. The settling waits after writes end when the run is being stopped.
#include "common/wformat.h"
#include "common/optional_lock_guard.h"
#include "hubflash/utility.h"
#include "os/devices.h"
#include "os/threads.h"

namespace hubflash {
namespace {

constexpr char kUpdateFirmware[] = "Utility::vUpdateFirmware";
constexpr char kReadFirmware[] = "Utility::bReadFirmware";
constexpr char kConfiguration[] = "Utility::vWrRdConfiguration";
// The image whose firmware and table the worker reads back before it restarts the hub.
constexpr std::uint8_t kVerifiedImage = 0;

// The flash programs the last pages of a download after the final request has been answered.
constexpr std::uint32_t kAfterFirmwareWriteMs = 800;
constexpr std::uint32_t kAfterConfigurationMs = 500;
constexpr int kReadAttempts = 3;
// After a successful read, and after the last failed one.
constexpr std::uint32_t kAfterReadMs = 500;
// Between attempts when the hub was looked for at its place.
constexpr std::uint32_t kAfterSearchMs = 500;
// Between attempts when the number of target hubs changed: time for the bus to settle.
constexpr std::uint32_t kTopologyChangedMs = 2000;
// A hub is opened as the walk opens it.
constexpr os::DeviceOpenMode kUsbHubOpenMode{os::kGenericWrite, os::kShareWrite, false};

}  // namespace

bool Utility::bReadFirmware(std::uint8_t ucTargetNumber, std::uint8_t* buffer) {
    CVlmrUSBDev2K* device = pCVlmrUSBLib.m_USBDev.get();
    HubListEntry* target = device != nullptr ? m_HubList.entry(ucTargetNumber) : nullptr;
    if (target == nullptr) return false;

    bool read = false;
    {
        common::OptionalLockGuard guard(m_EnumCriticalSection.get());
        for (int attempt = 0; attempt < kReadAttempts && !read; ++attempt) {
            read = device->VLM473xFirmwareRead(ucTargetNumber, buffer) == 0;
            if (read) break;
            log_.Err(L"\r\n%S:%d: VLM473xFirmwareRead Failed[%d] , Retry[%d], dwErrorCode=%x", kReadFirmware, __LINE__,
                     ucTargetNumber, attempt, system_.lastError());
            bScanForHardwaeChanges();
            const std::size_t oldCount = device->m_DriverNum;
            device->vStartTopologyWalk();
            GetDeviceList();
            if (device->m_DriverNum == oldCount) {
                vFindDeviceObjectAgain(*target, attempt);
                system_.threads().sleep(kAfterSearchMs);
            } else {
                system_.threads().sleep(kTopologyChangedMs);
                bScanForHardwaeChanges();
                log_.Msg(L"\r\n%S:%d: ucTargetNumber[%d], the total target hub number[%d] is not equal to "
                         L"ucOldPositionIndex[%d] !!! ",
                         kReadFirmware, __LINE__, ucTargetNumber, device->m_DriverNum, oldCount);
            }
        }
    }
    system_.threads().sleep(kAfterReadMs);
    return read;
}

void Utility::vFindDeviceObjectAgain(HubListEntry& target, int attempt) {
    CVlmrUSBDev2K& device = *pCVlmrUSBLib.m_USBDev;
    for (std::size_t i = 0; i < device.m_DriverNum; ++i) {
        const DRIVER_INFO& hub = device.m_Driverinfo[i];
        if (!target.bIsAt(hub.place)) continue;
        // The hub at the old place, as the hub it hangs on names it now.
        const std::wstring parentPath = common::FormatWide(L"\\\\.\\%s", hub.strParentHubName.str());
        os::ScopedDevice parent = os::ScopedDevice::open(system_.devices(), parentPath, kUsbHubOpenMode);
        if (!parent.valid()) {
            log_.Err(L"\r\n%S:%d: CreateFile[%s] fail , dwErrorCode : %d", kReadFirmware, __LINE__, parentPath,
                     system_.lastError());
            continue;
        }
        DRIVER_INFO found{};
        found.DriverName = strChangeDeviceNameForMCCI(usbWalk_.strGetExternalHubName(parent.get(), hub.ucPortIndex));
        if (found.DriverName.empty() || usbWalk_.strGetDriverKeyName(parent.get(), hub.ucPortIndex).empty() ||
            GetObjecNameFromDriverName(found, 0) != 0) {
            log_.Err(L"\r\n%S:%d: bReadFirmware Failed  , Retry[%d], dwErrorCode=%x", kReadFirmware, __LINE__, attempt,
                     system_.lastError());
            continue;
        }
        target.strDeviceObjectName = found.DeviceObjectName.str();
        return;
    }
}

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
        const DownloadTurn turn(m_FirmwareDownloads, m_hStopEvent.get());
        // A worker that waited for its turn while the run was stopped writes nothing more.
        if (turn.held() && device != nullptr && !bStopping()) {
            result = device->VLM473xFirmwareWrite(hub, strTempBinDataFilePath(), image);
        }
    }
    if (result != 0) {
        log_.Err(L"\r\n%S:%d: VLM473xFirmwareWrite , dwErrorCode %d", kUpdateFirmware, __LINE__, result);
    }
    // The next hub's download may start while this one settles: the wait is outside the lock.
    const bool settled = bPause(kAfterFirmwareWriteMs);
    return result == 0 && settled;
}

bool Utility::vWrRdConfiguration(std::uint8_t hub, bool write, std::uint8_t table[kConfigTableSize],
                                 std::uint8_t image) {
    CVlmrUSBDev2K* device = pCVlmrUSBLib.m_USBDev.get();
    if (device == nullptr || bStopping()) return false;
    int result = 0;
    if (write) {
        // An erase of image 0 that fails is not the end: the read-back after the firmware tells whether the
        // table and the firmware got there. Image 1 is never read back, and writing over flash that an
        // erase left as it was gives wrong contents that nothing would show: its image fails.
        const int erased = device->VLM473xBlockErase(hub, image);
        if (erased != 0 && image != kVerifiedImage) {
            log_.Err(L"\r\n%S:%d: ucTargetNumber[%d], image %d not erased (%d): nothing is written over it",
                     kConfiguration, __LINE__, hub, image, erased);
            result = erased;
        } else {
            result = device->VLM473xConfigWrite(hub, table, image);
        }
    } else {
        result = device->VLM473xConfigRead(hub, table, image);
    }
    const bool settled = bPause(kAfterConfigurationMs);
    return result == 0 && settled;
}

}  // namespace hubflash
