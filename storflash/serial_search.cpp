// The serial-number search of bridge discovery (CUtility): the storage device, among the disk or CD-ROM
// interfaces of the system, whose bridge carries the serial number of the USB device on a port.
#include <exception>

#include "common/byte_order.h"
#include "common/usb_contract.h"
#include "common/wide_text.h"
#include "common/wformat.h"
#include "os/devices.h"
#include "os/pnp.h"
#include "storflash/bridge_contract.h"
#include "storflash/serial_numbers.h"
#include "storflash/utility.h"

namespace storflash {
namespace {

namespace usb = common::usb;

// The descriptor is read into a buffer of this size: its 40-byte header and room for its texts.
constexpr std::uint32_t kDescriptorBufferSize = 551;
// SetupAPI's interface detail (a size field and the path) larger than this is not read.
constexpr std::size_t kMaxInterfaceDetailBytes = 1024;
// The size field ahead of the path. With it and the terminating null, a path of 509 characters
// needs 4 + 2 * 510 = 1024 bytes and just fits the limit.
constexpr std::size_t kInterfaceDetailHeaderBytes = 4;

// Two bytes as four upper-case hex digits, high byte first: 0x12 and 0xAB give "12AB".
std::wstring ChipNumberOf(const std::uint8_t* inquiry) {
    return common::FormatWide(L"%02X%02X", inquiry[kInquiryChipNumberHigh], inquiry[kInquiryChipNumberLow]);
}

}  // namespace

// The caller sizes the descriptor beforehand, since its size is both announced to the driver and
// used by storageIoControl as the expected reply length.
bool CUtility::GetDisksProperty(os::DeviceHandle device, os::Bytes& descriptor) {
    os::Bytes query(kPropertyQuerySize, 0);
    common::PutLe32(&query[0], kStorageDeviceProperty);
    common::PutLe32(&query[4], kPropertyStandardQuery);
    // Written into the reply buffer itself, before the call.
    common::PutLe32(&descriptor[kDescriptorSize], static_cast<std::uint32_t>(descriptor.size()));
    return storageIoControl(device, kIoctlStorageQueryProperty, query, descriptor);
}

// Has three outcomes that the search treats differently. No value means another chip, and the
// device is skipped; an empty text means a bridge command failed, and the path serial alone can
// still match; otherwise the text is the serial to compare.
std::optional<std::wstring> CUtility::strBridgeSerial(os::DeviceHandle device, const std::wstring& path) {
    constexpr char kFunction[] = "CUtility::ucGetPhysicalAddressFromSN";
    std::uint8_t inquiry[kInquiryLength];
    if (SCSI9631_Inquiry(device, inquiry, kInquiryLength) != kCommandOk) return std::wstring();
    // The chip is identified before the EEPROM command below, so that command goes only to a
    // bridge that answered with the expected number.
    if (ChipNumberOf(inquiry) != kBridgeChipNumber) {
        log_.Msg(L"\r\n%S:%d: This USB is not VLMR Chip: \t pspdidd->DevicePath: %s ", kFunction, __LINE__, path);
        return std::nullopt;
    }
    std::uint8_t eeprom[CONFIG_BIN_SIZE];
    if (SCSI9631_AccessConfigEEPROM(device, kDirectionRead, eeprom, CONFIG_BIN_SIZE) != kCommandOk) return std::wstring();
    bool unprogrammed = false;
    std::wstring serial = ConfigEepromSerial(eeprom, unprogrammed);
    // Blank bytes read as "0", so every unprogrammed bridge would carry the same twenty zeros. The
    // drive's serial number is asked for instead; a single programmed byte is enough to keep the
    // EEPROM text.
    if (unprogrammed) ATAPassThrough_GetHDSerialNumber(device, serial);
    return serial;
}

// Walks the present interfaces of one class and returns the device number of the first unclaimed
// one whose serial contains the wanted text, or kNotFound. A problem with one interface only skips
// it; failing to get the device set, or an exception, ends the search. The caller passes the
// serial in upper case, because only the texts it is compared with are folded here.
std::uint8_t CUtility::ucGetPhysicalAddressFromSN(const std::wstring& serial, std::uint8_t type) {
    constexpr char kFunction[] = "CUtility::ucGetPhysicalAddressFromSN";
    try {
        // An unknown type is only logged; the search then goes on among the disks.
        if (type != kSearchCdRom && type != kSearchDisk) log_.Msg(L"\r\n%S:%d: UNKNOWN TYPE !", kFunction, __LINE__);
        const bool cdRom = type == kSearchCdRom;
        const os::Guid interfaceClass = os::GuidOf(cdRom ? usb::GUID_DEVINTERFACE_CDROM : usb::GUID_DEVINTERFACE_DISK);
        // The set covers all interface classes; enumInterface below picks out the wanted one.
        auto set = system_.pnp().classDevices(nullptr, L"",
                                              os::kDigcfPresent | os::kDigcfAllClasses | os::kDigcfDeviceInterface);
        if (!set) {
            log_.Msg(L"\r\n%S:%d: SetupDiGetClassDevs Fail , dwErrorCode %d", kFunction, __LINE__, system_.lastError());
            return kNotFound;
        }
        for (std::uint32_t index = 0;; ++index) {
            os::DeviceInterfaceElement iface;
            if (!set->enumInterface(interfaceClass, index, iface)) break;
            std::wstring path;
            os::DeviceInfoElement element;
            if (!set->interfaceDetail(iface, path, element) || path.empty() ||
                kInterfaceDetailHeaderBytes + 2 * (path.size() + 1) > kMaxInterfaceDetailBytes) {
                log_.Msg(L"\r\n%S:%d: interface %d: no usable interface detail , dwErrorCode %d", kFunction, __LINE__,
                         index, system_.lastError());
                continue;
            }

            std::uint32_t deviceNumber = 0;
            {
                // Opened without read or write access, which Windows accepts for these two
                // queries. The inner block ends this handle's scope before the drive is opened
                // again by its number.
                os::ScopedDevice device = os::ScopedDevice::open(
                    system_.devices(), path, {os::kDeviceAccessNone, os::kShareRead | os::kShareWrite, false});
                os::Bytes number(kDeviceNumberSize, 0);
                os::Bytes descriptor(kDescriptorBufferSize, 0);
                if (!device.valid() ||
                    !storageIoControl(device.get(), kIoctlStorageGetDeviceNumber, {}, number) ||
                    !GetDisksProperty(device.get(), descriptor)) {
                    log_.Msg(L"\r\n%S:%d: [%s] no device number or descriptor , dwErrorCode %d", kFunction, __LINE__,
                             path, system_.lastError());
                    continue;
                }
                deviceNumber = common::GetLe32(&number[kDeviceNumberNumber]);
                // A record keeps the number in a byte, 255 meaning none: a larger one could name another device.
                if (deviceNumber >= kNotFound) {
                    log_.Msg(L"\r\n%S:%d: [%s] device number %d out of range", kFunction, __LINE__, path, deviceNumber);
                    continue;
                }
                const std::uint32_t busType = common::GetLe32(&descriptor[kDescriptorBusType]);
                // Drives on other buses are passed over here, before any bridge command is sent to
                // them.
                if (busType != kBusTypeUsb && busType != kBusTypeScsi) continue;
            }

            // Device number 2 gives \\.\PHYSICALDRIVE2 for a disk and \\.\CDROM2 for a CD-ROM.
            const std::wstring strPhysicalAddress =
                common::FormatWide(L"\\\\.\\%s%d", cdRom ? L"CDROM" : L"PHYSICALDRIVE", deviceNumber);
            os::ScopedDevice bridge = os::ScopedDevice::open(system_.devices(), strPhysicalAddress, kBridgeOpenMode);
            if (!bridge.valid()) {
                log_.Msg(L"\r\n%S:%d: CreateFile Failed: \t strPhysicalAddress: %s ", kFunction, __LINE__,
                         strPhysicalAddress);
                continue;
            }
            const std::optional<std::wstring> bridgeSerial = strBridgeSerial(bridge.get(), path);
            // Only a missing value skips the device; an empty text goes on to the path comparison.
            if (!bridgeSerial) continue;
            const std::wstring strDriverSerial = common::UpperCase(*bridgeSerial);
            const std::wstring pathSerial = common::UpperCase(InterfacePathSerial(path));
            log_.Msg(L"\r\n%S:%d: vGetDriverLetter: \t Get VLMR Device: %s Device type: %d  PhysicalAddress: %d  "
                     L"strDriverSerial: %s",
                     kFunction, __LINE__, path, type, deviceNumber, strDriverSerial);

            // An empty text is found in every string, so without this check the first bridge would
            // match.
            if (serial.empty()) continue;
            // Either serial is enough, and a partial match counts: "123" is found in "00123".
            if (strDriverSerial.find(serial) == std::wstring::npos && pathSerial.find(serial) == std::wstring::npos) {
                continue;
            }
            bool sameDevice = false;
            // A drive already held by a record is not handed out twice, so of two bridges with the
            // same serial the second search gets the other one. Records still at 255 cannot match,
            // as larger numbers and 255 itself were rejected above.
            for (const DEV_ENTRY& entry : m_pDevList->Devs) sameDevice = sameDevice || entry.m_ucPhysicalAddress == deviceNumber;
            if (sameDevice) {
                log_.Msg(L"\r\n%S:%d: bSameDevFound , strValidSerialNumber %s , Physical Address = %d", kFunction,
                         __LINE__, serial, deviceNumber);
                continue;
            }
            // The number is returned even when there is no current record to mark.
            if (DEV_ENTRY* entry = current()) entry->m_bFound = 1;
            return static_cast<std::uint8_t>(deviceNumber);
        }
    } catch (const std::exception&) {
        // An exception gives the same result as a search without a match.
        log_.Msg(L"\r\n%S:%d: ucGetPhysicalAddressFromSN: dwErrorCode %d", kFunction, __LINE__, system_.lastError());
    }
    return kNotFound;
}

}  // namespace storflash
