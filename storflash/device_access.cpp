// The device-level operations of CUtility: a listed bridge opened by its record, one command under the
// lock of its kind, the device closed again.
#include <exception>

#include "common/optional_lock_guard.h"
#include "common/wformat.h"
#include "os/devices.h"
#include "os/files.h"
#include "os/threads.h"
#include "storflash/bridge_contract.h"
#include "storflash/utility.h"

namespace storflash {
namespace {

// How long the bridge is given after the device is opened before its configuration EEPROM is accessed.
constexpr std::uint32_t kConfigAccessSettleMs = 100;

}  // namespace

// Moves the whole 128-byte configuration between `buffer` and the bridge, the way `direction`
// says. Use the buffer after a read only if the result is true. The lock belongs to configuration
// access alone; firmware writes and resets take others, so it does not hold them back.
bool CUtility::vWrRdConfiguration(std::uint8_t ucTargetNumber, std::uint8_t direction, ConfigEeprom& buffer) {
    constexpr char kFunction[] = "CUtility::vWrRdConfiguration";
    common::OptionalLockGuard guard(m_UpdateConfigurationCriticalSection.get());
    try {
        // Guards the array bound only. The caller must pass the index of a record that detection
        // has filled, as the path is built from it.
        if (ucTargetNumber >= kMaxBridges) return false;
        const std::wstring path = strDevicePath(m_pDevList->Devs[ucTargetNumber]);
        os::ScopedDevice device = os::ScopedDevice::open(system_.devices(), path, kBridgeOpenMode);
        if (!device.valid()) {
            log_.Msg(L"\r\n%S:%d: vWrRdConfiguration: [%d] CreateFile Fail , dwErrorCode %d", kFunction, __LINE__,
                     ucTargetNumber, system_.lastError());
            return false;
        }
        // The pause comes after the open and under the lock, so each access, read or write, takes
        // at least this long.
        system_.threads().sleep(kConfigAccessSettleMs);
        const int result = SCSI9631_AccessConfigEEPROM(device.get(), direction, buffer.data(), CONFIG_BIN_SIZE);
        if (result != kCommandOk) {
            log_.Msg(L"\r\n%S:%d: vWrRdConfiguration: [%d] SCSI9631_AccessConfigEEPROM result %d , dwErrorCode %d",
                     kFunction, __LINE__, ucTargetNumber, result, system_.lastError());
            return false;
        }
        return true;
    } catch (const std::exception&) {
        // An exception ends here as false, like any other failure, so callers need only test the
        // result.
        log_.Msg(L"\r\n%S:%d: vWrRdConfiguration: [%d] dwErrorCode %d", kFunction, __LINE__, ucTargetNumber,
                 system_.lastError());
        return false;
    }
}

// Sends the temporary image file to the bridge as it stands. The file must already hold a complete
// working image, with length field, chip-type code and checksum, because only its being readable
// and not empty is checked here. True means that the write command succeeded; resetting the
// processor is a separate step, vCPURST.
bool CUtility::vUpdateFirmware(std::uint8_t ucTargetNumber) {
    constexpr char kFunction[] = "CUtility::vUpdateFirmware";
    common::OptionalLockGuard guard(m_UpdateFirmwareCriticalSection.get());
    try {
        if (ucTargetNumber >= kMaxBridges) return false;
        const std::wstring path = strDevicePath(m_pDevList->Devs[ucTargetNumber]);
        os::ScopedDevice device = os::ScopedDevice::open(system_.devices(), path, kBridgeOpenMode);
        if (!device.valid()) {
            log_.Msg(L"\r\n%S:%d: vUpdateFirmware: [%d] CreateFile Fail , dwErrorCode %d", kFunction, __LINE__,
                     ucTargetNumber, system_.lastError());
            return false;
        }
        os::Bytes image;
        // Read anew on each call and only after the device has opened, so an unreachable bridge
        // fails before the file is touched.
        if (!system_.files().readFile(strTempBinDataFilePath(), image)) {
            log_.Msg(L"\r\n%S:%d: vUpdateFirmware: [%d] strTempBinDataFilePath[%s] not read , dwErrorCode %d",
                     kFunction, __LINE__, ucTargetNumber, strTempBinDataFilePath(), system_.lastError());
            return false;
        }
        // An empty working image would write nothing and still pass for an update.
        if (image.empty()) {
            log_.Msg(L"\r\n%S:%d: vUpdateFirmware: [%d] strTempBinDataFilePath[%s] is empty", kFunction, __LINE__,
                     ucTargetNumber, strTempBinDataFilePath());
            return false;
        }
        // The image is handed over whole. The longest one has 65534 firmware bytes and 4 bytes of
        // frame, 65538 in all, which the bridge's contract carries as two E3 commands of 65536 and
        // 2 bytes.
        const int result = SCSI9631_AccessFirmwareEEPROM(device.get(), kDirectionWrite, image.data(),
                                                         static_cast<std::uint32_t>(image.size()));
        if (result != kCommandOk) {
            log_.Msg(L"\r\n%S:%d: vUpdateFirmware: [%d] SCSI9631_AccessFirmwareEEPROM result %d , dwErrorCode %d",
                     kFunction, __LINE__, ucTargetNumber, result, system_.lastError());
            return false;
        }
        return true;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: vUpdateFirmware: [%d] dwErrorCode %d", kFunction, __LINE__, ucTargetNumber,
                 system_.lastError());
        return false;
    }
}

// Restarts the bridge's processor. After true the bridge leaves the bus, so it has to be waited
// for, as bDetectTargetPhyUSBDevice does, before it is used again. Both take the same lock, so a
// reset and a wait do not overlap. ucValidTotalDisk appears only in the log.
bool CUtility::vCPURST(std::uint8_t ucTargetNumber, std::uint8_t ucValidTotalDisk) {
    constexpr char kFunction[] = "CUtility::vCPURST";
    common::OptionalLockGuard guard(m_ReloadFWCriticalSection.get());
    try {
        if (ucTargetNumber >= kMaxBridges) return false;
        // The reset goes to the physical drive even for a bridge listed by its CD-ROM device.
        const std::wstring path = common::FormatWide(L"\\\\.\\PhysicalDrive%d",
                                                     m_pDevList->Devs[ucTargetNumber].m_ucPhysicalAddress);
        // The drive number comes from the record, where vTestHandleFromPhysicalAddress stores it
        // while listing all bridges.
        os::ScopedDevice device = os::ScopedDevice::open(system_.devices(), path, kBridgeOpenMode);
        if (!device.valid()) {
            log_.Msg(L"\r\n%S:%d: vCPURST: [%d] CreateFile Fail , dwErrorCode %d", kFunction, __LINE__, ucTargetNumber,
                     system_.lastError());
            return false;
        }
        // The reset command transfers no data, so its result code is all there is to judge it by.
        const int result = SCSI9631_CPURST(device.get());
        if (result != kCommandOk) {
            log_.Msg(L"\r\n%S:%d: vCPURST: [%d] of %d SCSI9631_CPURST result %d , dwErrorCode %d", kFunction, __LINE__,
                     ucTargetNumber, ucValidTotalDisk, result, system_.lastError());
            return false;
        }
        return true;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: vCPURST: [%d] dwErrorCode %d", kFunction, __LINE__, ucTargetNumber, system_.lastError());
        return false;
    }
}

}  // namespace storflash
