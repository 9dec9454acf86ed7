// A bridge's storage device tested and its registers read into its record (CUtility), and the wait for a
// bridge to answer again after its processor reset.
#include <exception>

#include "common/byte_order.h"
#include "common/optional_lock_guard.h"
#include "common/wide_text.h"
#include "common/wformat.h"
#include "os/devices.h"
#include "os/threads.h"
#include "storflash/bridge_contract.h"
#include "storflash/chip_type.h"
#include "storflash/utility.h"

namespace storflash {
namespace {

// A bridge that has not answered as a bridge again this long after its reset is given up.
constexpr std::uint32_t kRedetectionLimitMs = 60000;
// Pause between two attempts to reach it.
constexpr std::uint32_t kRedetectionRetryMs = 500;

// Byte 37 is printed first: 0x31 at 36 and 0x96 at 37 give "9631". The reply must hold at least 38
// bytes, which is why both callers ask for kInquiryLength.
std::wstring ChipNumberOf(const std::uint8_t* inquiry) {
    return common::FormatWide(L"%02X%02X", inquiry[kInquiryChipNumberHigh], inquiry[kInquiryChipNumberLow]);
}

// A value above 2 gives the empty text, which is also what the record holds when the register
// could not be read.
std::wstring SpeedOf(std::uint8_t value) {
    switch (value) {
    case kSpeedSuper: return L"SUPER";
    case kSpeedHigh: return L"HIGH";
    case kSpeedFull: return L"FULL";
    default: return L"";
    }
}

}  // namespace

// Narrows `path` down by INQUIRY, chip number and device number, and only then fills the current
// record from the registers. False does not always mean that nothing was recorded: a bridge
// without a usable geometry is still recorded and counted, and the count tells that case from a
// refusal.
bool CUtility::vTestHandleFromPhysicalAddress(const std::wstring& path) {
    constexpr char kFunction[] = "CUtility::vTestHandleFromPhysicalAddress";
    try {
        os::ScopedDevice device = os::ScopedDevice::open(system_.devices(), path, kBridgeOpenMode);
        if (!device.valid()) {
            log_.Msg(L"\r\n%S:%d: vTestHandleFromPhysicalAddress:[%s] , dwErrorCode %d", kFunction, __LINE__, path,
                     system_.lastError());
            return false;
        }
        std::uint8_t inquiry[kInquiryLength];
        if (SCSI9631_Inquiry(device.get(), inquiry, kInquiryLength) != kCommandOk) {
            log_.Msg(L"\r\n%S:%d: vTestHandleFromPhysicalAddress:[%s] SCSI_Inquiry Fail , dwErrorCode %d", kFunction,
                     __LINE__, path, system_.lastError());
            return false;
        }
        const std::wstring chip = ChipNumberOf(inquiry);
        if (chip != kBridgeChipNumber && chip != kBridgeChipNumberAlternative) {
            log_.Msg(L"\r\n%S:%d: vTestHandleFromPhysicalAddress:[%s] Not VLMR Device[%s] , dwErrorCode %d", kFunction,
                     __LINE__, path, chip, system_.lastError());
            return false;
        }
        os::Bytes number(kDeviceNumberSize, 0);
        if (!storageIoControl(device.get(), kIoctlStorageGetDeviceNumber, {}, number)) {
            log_.Msg(L"\r\n%S:%d: vTestHandleFromPhysicalAddress: ucDevIdx:%d szDevPath:%s Error:%d", kFunction,
                     __LINE__, m_ucDevCount, path, system_.lastError());
            return false;
        }
        const std::uint32_t deviceNumber = common::GetLe32(&number[kDeviceNumberNumber]);
        // The device number must lead back to the path that was opened. "\\.\PhysicalDrive2" with
        // device number 2 passes, as the comparison below ignores case; with number 3 it is
        // refused. The search for "CDROM" does heed case, so a CD-ROM path has to spell it in
        // capitals.
        const bool cdRom = path.find(L"CDROM") != std::wstring::npos;
        const std::wstring strPhysicalAddress =
            common::FormatWide(L"\\\\.\\%s%d", cdRom ? L"CDROM" : L"PHYSICALDRIVE", deviceNumber);
        if (!common::EqualsNoCase(strPhysicalAddress, path)) {
            log_.Msg(L"\r\n%S:%d: vTestHandleFromPhysicalAddress: strPhysicalAddress[%s] != StoDevNum.DeviceNumber[%d] ",
                     kFunction, __LINE__, path, deviceNumber);
            log_.Msg(L"\r\n%S:%d: vTestHandleFromPhysicalAddress: Devs[%d].m_ucPhysicalAddress:%d , szDevPath:%s "
                     L"StoDevNum:%d  ",
                     kFunction, __LINE__, m_ucDevCount, deviceNumber, path, deviceNumber);
            return false;
        }

        os::Bytes geometry(kGeometryExSize, 0);
        bool valid = false;
        if (!storageIoControl(device.get(), kIoctlDiskGetDriveGeometryEx, {}, geometry)) {
            log_.Msg(L"\r\n%S:%d: vTestHandleFromPhysicalAddress:[%s] IOCTL_DISK_GET_DRIVE_GEOMETRY_EX Fail , Error:%d",
                     kFunction, __LINE__, path, system_.lastError());
        } else {
            // One nonzero field is enough for a valid geometry. The disk size takes no part in the
            // decision and is only logged.
            valid = common::GetLe64(&geometry[kGeometryCylinders]) != 0 ||
                    common::GetLe32(&geometry[kGeometryTracksPerCylinder]) != 0 ||
                    common::GetLe32(&geometry[kGeometrySectorsPerTrack]) != 0;
            if (!valid) {
                log_.Msg(L"\r\n%S:%d: vTestHandleFromPhysicalAddress:[%s] Capacity[%x] Not Valid ", kFunction, __LINE__,
                         path, common::GetLe64(&geometry[kGeometryDiskSize]));
            }
        }

        // The device is a bridge, with or without a medium: its record is filled either way.
        DEV_ENTRY* entry = current();
        // Without a record to fill, the bridge is not counted either.
        if (entry == nullptr) return false;
        // The index is the count before it is raised: with two bridges counted, this one gets
        // index 2 and the count becomes 3.
        entry->m_ucIndex = m_ucDevCount;
        // When m_bListAll is off, the record keeps the drive number it already has, from which
        // vCPURST builds its path.
        if (m_bListAll) entry->m_ucPhysicalAddress = static_cast<std::uint8_t>(deviceNumber);
        // The port code and the texts up to the device ID are copied from members, not read from
        // the device, so they must already describe this bridge when the method is called.
        entry->m_ucPortCode = ucPortCode;
        entry->m_strPID = strPID;
        entry->m_strVID = strVID;
        entry->m_strSerialNumber = strSerialNumber;
        entry->m_strManufacturer = strIManufacture;
        entry->m_strProduct = strIProduct;
        entry->m_strDeviceID = strDeviceID;

        std::uint8_t value[kFwVersionReadLength] = {};
        // Cleared before the read, so that a failed read leaves an empty text and not the version
        // of an earlier pass.
        entry->m_strFWVersion.clear();
        // Seven bytes are requested because the bridge serves this register only at its full
        // length; the seventh is not used. The bytes 14 08 21 80 00 01 (hex) become
        // "140821800001", the text that CustomizedCheck later cuts its parts from.
        if (SCSI9631_AccessRegister(device.get(), kDirectionRead, REG_FW_VERSION, value, kFwVersionReadLength) == kCommandOk) {
            entry->m_strFWVersion = common::FormatWide(L"%02x%02x%02x%02x%02x%02x", value[0], value[1], value[2],
                                                       value[3], value[4], value[5]);
        }
        if (SCSI9631_AccessRegister(device.get(), kDirectionRead, REG_CHIP_TYPE, value, 1) == kCommandOk) {
            // A flag byte of 0x11, for example, gives letter "B", minor "2" and fwAndChipType
            // "001".
            const ChipType type = DecodeChipType(value[0]);
            entry->m_strChipType = type.letter;
            entry->m_strChipTypeMinor = type.minor;
            entry->fwAndChipType = type.fwAndChipType;
            log_.Msg(L"\r\n%S:%d: -****- ChipType1:[%s]", kFunction, __LINE__, type.letter);
            log_.Msg(L"\r\n%S:%d: -****- ChipType2:[%x]", kFunction, __LINE__, value[0]);
            log_.Msg(L"\r\n%S:%d: -****- ChipType:[%s]", kFunction, __LINE__, type.letter + type.minor);
        } else {
            // A failed read empties all three texts together, so no mix of old and new values
            // remains. ChipTypeCode has no code for an empty fwAndChipType.
            entry->m_strChipType.clear();
            entry->m_strChipTypeMinor.clear();
            entry->fwAndChipType.clear();
        }
        entry->m_strUASP.clear();
        if (SCSI9631_AccessRegister(device.get(), kDirectionRead, REG_UASP, value, 1) == kCommandOk) {
            // A set bit means that UASP is missing: 0x04 gives "Not support UASP", 0x00 gives
            // "Support UASP". The text stays empty if the read fails.
            entry->m_strUASP = (value[0] & kUaspNotSupported) ? L"Not support UASP" : L"Support UASP";
        }
        // This preset remains when the flags cannot be read.
        entry->m_ucConfigFlags = 0xFF;
        if (SCSI9631_AccessRegister(device.get(), kDirectionRead, REG_CONFIG_FLAGS, value, 1) == kCommandOk) {
            entry->m_ucConfigFlags = value[0];
        }
        entry->m_strSpeed.clear();
        if (SCSI9631_AccessRegister(device.get(), kDirectionRead, REG_USB_SPEED, value, 1) == kCommandOk) {
            entry->m_strSpeed = SpeedOf(value[0]);
        }
        // Raised only once the record is complete, so an exception halfway leaves the slot
        // uncounted and the next bridge can take it. The list's own count follows only while
        // m_bListAll is on.
        ++m_ucDevCount;
        if (m_bListAll) m_pDevList->count = m_ucDevCount;
        return valid;
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: vTestHandleFromPhysicalAddress:[%s] dwErrorCode %d", kFunction, __LINE__, path,
                 system_.lastError());
        return false;
    }
}

// Polls the physical drive until it answers with the bridge's chip number or the limit has passed.
// The path is built once from `physicalAddress`, so the bridge has to return under the same drive
// number. The lock is the one vCPURST takes, and it is held for the whole wait.
bool CUtility::bDetectTargetPhyUSBDevice(std::uint8_t physicalAddress) {
    constexpr char kFunction[] = "CUtility::bDetectTargetPhyUSBDevice";
    common::OptionalLockGuard guard(m_ReloadFWCriticalSection.get());
    const std::wstring path = common::FormatWide(L"\\\\.\\PhysicalDrive%d", physicalAddress);
    log_.Msg(L"\r\n%S:%d: bDetectTargetPhyUSBDevice: wait for [%s]", kFunction, __LINE__, path);
    const std::uint32_t start = system_.threads().tickCount();
    try {
        for (;;) {
            {
                // Each attempt opens the device anew, and the inner block closes it before the
                // pause, so no handle from a failed attempt is kept while the bridge comes back.
                os::ScopedDevice device = os::ScopedDevice::open(system_.devices(), path, kBridgeOpenMode);
                if (device.valid()) {
                    std::uint8_t inquiry[kInquiryLength];
                    // A failed INQUIRY is not final, since the drive may open before the bridge is
                    // ready; the loop simply tries again.
                    if (SCSI9631_Inquiry(device.get(), inquiry, kInquiryLength) != kCommandOk) {
                        log_.Msg(L"\r\n%S:%d: bDetectTargetPhyUSBDevice: [%s] SCSI_Inquiry Fail , dwErrorCode %d",
                                 kFunction, __LINE__, path, system_.lastError());
                    } else if (ChipNumberOf(inquiry) == kBridgeChipNumber) {
                        log_.Msg(L"\r\n%S:%d: bDetectTargetPhyUSBDevice: [%s] is back", kFunction, __LINE__, path);
                        return true;
                    }
                }
            }
            // Tested after the attempt, so at least one is made, and one begun just before the
            // limit may end after it. The subtraction of 32-bit unsigned ticks survives a wrap of
            // the counter: from 0xFFFFFF00 to 0x100 is 0x200, or 512 ms.
            if (system_.threads().tickCount() - start >= kRedetectionLimitMs) break;
            system_.threads().sleep(kRedetectionRetryMs);
        }
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: bDetectTargetPhyUSBDevice: dwErrorCode %d", kFunction, __LINE__, system_.lastError());
        return false;
    }
    log_.Msg(L"\r\n%S:%d: bDetectTargetPhyUSBDevice: [%s] not back within %d ms", kFunction, __LINE__, path,
             kRedetectionLimitMs);
    return false;
}

}  // namespace storflash
