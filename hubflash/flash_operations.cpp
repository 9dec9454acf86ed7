// Flash operations between the per-hub workers and the hub device object: the read-back of a hub's flash,
// which finds the hub again when its device names changed under it.
#include "common/wformat.h"
#include "hubflash/optional_lock_guard.h"
#include "hubflash/utility.h"

namespace hubflash {
namespace {

constexpr char kReadFirmware[] = "Utility::bReadFirmware";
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
    HubListEntry* target = device && device->m_pDevList ? device->m_pDevList->entry(ucTargetNumber) : nullptr;
    if (target == nullptr) return false;

    bool read = false;
    {
        OptionalLockGuard guard(m_EnumCriticalSection.get());
        for (int attempt = 0; attempt < kReadAttempts && !read; ++attempt) {
            read = device->VLM473xFirmwareRead(ucTargetNumber, buffer) == 0;
            if (read) break;
            log_.Err(L"\r\n%S:%d: VLM473xFirmwareRead Failed[%d] , Retry[%d], dwErrorCode=%x", kReadFirmware, __LINE__,
                     ucTargetNumber, attempt, system_.lastError());
            bScanForHardwaeChanges();
            const std::uint8_t oldCount = device->m_DriverNum;
            device->m_DriverNum = 0;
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
    for (std::uint8_t i = 0; i < device.m_DriverNum; ++i) {
        const DRIVER_INFO& hub = device.m_Driverinfo[i];
        if (hub.ucPositionIndex != target.ucPositionIndex) continue;
        // The hub at the old place, as the hub it hangs on names it now.
        const std::wstring parentPath = common::FormatWide(L"\\\\.\\%s", hub.strParentHubName.str());
        os::ScopedDevice parent = os::ScopedDevice::open(system_.devices(), parentPath, kUsbHubOpenMode);
        if (!parent.valid()) {
            log_.Err(L"\r\n%S:%d: CreateFile[%s] fail , dwErrorCode : %d", kReadFirmware, __LINE__, parentPath,
                     system_.lastError());
            continue;
        }
        DRIVER_INFO found{};
        found.DriverName = strChangeDeviceNameForMCCI(strGetExternalHubName(parent.get(), hub.ucPortIndex));
        if (found.DriverName.empty() || strGetDriverKeyName(parent.get(), hub.ucPortIndex).empty() ||
            GetObjecNameFromDriverName(found, 0) != 0) {
            log_.Err(L"\r\n%S:%d: bReadFirmware Failed  , Retry[%d], dwErrorCode=%x", kReadFirmware, __LINE__, attempt,
                     system_.lastError());
            continue;
        }
        target.strDeviceObjectName = found.DeviceObjectName.str();
        return;
    }
}

}  // namespace hubflash
