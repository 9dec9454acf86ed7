// Bridge discovery's use of the shared walk of the USB tree (common/usb_tree_walk.h) in StorFlash's form
// (CUtility): every host controller, its root hub and every hub below, and for each device on a port its
// descriptors and strings, then the storage device that carries its serial number. Each failure is logged
// and the walk goes on with the next controller, hub or port.
#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "common/byte_order.h"
#include "common/hex_text.h"
#include "common/usb_ioctl.h"
#include "common/usb_name.h"
#include "common/usb_string_descriptor.h"
#include "common/wide_text.h"
#include "common/wformat.h"
#include "os/devices.h"
#include "os/pnp.h"
#include "storflash/utility.h"

namespace storflash {
namespace {

namespace usb = common::usb;

// Only the first 20 host controllers are kept, in the order Plug and Play lists them, all opened (read and
// write, shared read and write) before the first is walked; one whose path cannot be read is passed over,
// one that cannot be opened keeps its place, so that the indexes after it stay the same. The plain
// connection information is read into a block of 388 bytes (the header and room for its pipes).
const common::UsbTreeForm kBridgeWalkForm{
    {os::kGenericRead | os::kGenericWrite, os::kShareRead | os::kShareWrite, false}, 20, true, false, false, 388,
    L"\\\\?\\%s"};
constexpr char kEnum[] = "CUtility::Enum";
constexpr char kEnumerateHostController[] = "CUtility::EnumerateHostController";
constexpr char kGetPortData[] = "CUtility::GetPortData";
// The configuration descriptor request leaves room for this many data bytes.
constexpr std::size_t kDescriptorDataBytes = 2048;
constexpr std::uint16_t kConfigurationLength = 512;
// The port's language id when a configuration does not hold mass storage of the bulk-only protocol.
constexpr std::uint16_t kNotBulkOnlyStorage = 255;
constexpr std::uint8_t kBulkOnlyProtocol = 0x50;
// The driver key of a disk drive begins with its class; a port whose device has such a key is no bridge.
constexpr std::size_t kClassGuidChars = 38;

bool Completed(const os::IoControlResult& result) { return result.status == os::IoControlResult::Status::Completed; }

std::uint16_t HexValue(const std::wstring& text) {
    return static_cast<std::uint16_t>(common::ParseHexText(common::UpperCase(text)));
}

// A text field of the configuration record: where it starts, how many UTF-16 units it holds, and how many
// of them a text may take. The serial number may fill its field; the names always keep a unit for their
// terminator, so that a long one never runs into the next field.
struct TextField {
    std::size_t at;
    std::size_t units;
    std::size_t maxChars;
};
constexpr TextField kSerialField{8, 20, 20};
constexpr TextField kManufacturerField{48, 44, 43};
constexpr TextField kProductField{136, 48, 47};

// A text into its field: UTF-16, cut to the field's most characters, with a terminator behind a text that
// leaves room for one; the rest keeps the caller's bytes.
void PutText(ConfigRecord& record, const TextField& field, const std::wstring& text) {
    const os::Bytes units = common::ToUtf16Le(text);
    const std::size_t n = std::min(units.size() / 2, field.maxChars);
    std::copy_n(units.begin(), 2 * n, record.begin() + static_cast<std::ptrdiff_t>(field.at));
    if (n < field.units) record[field.at + 2 * n] = record[field.at + 2 * n + 1] = 0;
}

}  // namespace

// --- the device list ---

void CUtility::vInitialPrivateData() {
    strVID.clear();
    strPID.clear();
    strIManufacture.clear();
    strIProduct.clear();
    strSerialNumber.clear();
    strDeviceID.clear();
    strDriverKeyName.clear();
    strDeviceDesc.clear();
    strHubName.clear();
    ucPortCode = 0xFF;
    m_ucDevCount = 0;
}

void CUtility::vClearPrivateData() {
    vInitialPrivateData();
    ClearDeviceList(*m_pDevList);
}

DEV_ENTRY* CUtility::current() {
    return m_ucDevCount < kMaxBridges ? &m_pDevList->Devs[m_ucDevCount] : nullptr;
}

int CUtility::Utility_GetConfig(ConfigRecord& record) {
    constexpr char kFunction[] = "CUtility::Utility_GetConfig";
    try {
        Open(&m_DevList);
        for (const DEV_ENTRY& entry : m_pDevList->Devs) {
            if (entry.m_bFound != 1) continue;
            PutText(record, kSerialField, entry.m_strSerialNumber);
            PutText(record, kManufacturerField, entry.m_strManufacturer);
            PutText(record, kProductField, entry.m_strProduct);
            common::PutLe16(&record[232], HexValue(entry.m_strVID));
            common::PutLe16(&record[234], HexValue(entry.m_strPID));
            common::PutLe16(&record[236], HexValue(entry.m_strDeviceID));
            return 1;
        }
    } catch (const std::exception&) {
        log_.Msg(L"\r\n%S:%d: Utility_GetConfig: dwErrorCode %d", kFunction, __LINE__, system_.lastError());
    }
    return 0;
}

int CUtility::Open(DEV_LIST* list) {
    m_pDevList = list;
    m_bListAll = 1;
    Enum();
    return 1;
}

void CUtility::Enum() {
    if (m_bListAll) {
        vClearPrivateData();
    } else {
        m_ucDevCount = 0;
    }
    common::UsbTreeWalk(system_, kBridgeWalkForm).walk(*this);
}

// --- host controllers and hubs ---

std::wstring CUtility::GetHCDDriverKeyName(os::DeviceHandle host) {
    return usb::ReadUsbName(system_.devices(), host, usb::IOCTL_USB_GET_HCD_DRIVERKEY_NAME, std::nullopt);
}

std::wstring CUtility::GetRootHubName(os::DeviceHandle host) {
    return usb::ReadUsbName(system_.devices(), host, usb::IOCTL_USB_GET_ROOT_HUB_NAME, std::nullopt);
}

std::wstring CUtility::GetExternalHubName(os::DeviceHandle hub, std::uint32_t port) {
    return usb::ReadUsbName(system_.devices(), hub, usb::IOCTL_USB_GET_NODE_CONNECTION_NAME, port);
}

std::wstring CUtility::GetDriverKeyName(os::DeviceHandle hub, std::uint32_t port) {
    return usb::ReadUsbName(system_.devices(), hub, usb::IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, port);
}

void CUtility::noHostControllerSet() {
    log_.Msg(L"\r\n%S:%d: Enum: SetupDiGetClassDevs Fail , dwErrorCode %d", kEnum, __LINE__, system_.lastError());
}

void CUtility::hostOpened(const common::UsbHostController& host, bool opened) {
    if (opened) return;
    log_.Msg(L"\r\n%S:%d: CreateFile Fail: dwErrorCode = %d, DevicePath:%s", kEnum, __LINE__, system_.lastError(),
             host.path);
}

std::optional<std::wstring> CUtility::rootHubName(os::DeviceHandle host, const common::UsbHostController& controller) {
    const std::wstring driverKey = GetHCDDriverKeyName(host);
    const std::wstring rootHub = GetRootHubName(host);
    log_.Msg(L"\r\n%S:%d: EnumerateHostController: [%d] DriverKeyName[%s] RootHubName[%s]", kEnumerateHostController,
             __LINE__, static_cast<int>(controller.index), driverKey, rootHub);
    if (rootHub.empty()) return std::nullopt;
    return rootHub;
}

void CUtility::hostFailed(const common::UsbHostController&) {
    log_.Msg(L"\r\n%S:%d: EnumerateHostController: dwErrorCode %d", kEnumerateHostController, __LINE__,
             system_.lastError());
}

void CUtility::hubNotWalked(common::UsbHubFailure failure, const std::wstring& name, const std::wstring&) {
    switch (failure) {
    case common::UsbHubFailure::RootHubNotOpened:
        log_.Msg(L"\r\n%S:%d:  CreateFile[%s] fail , dwErrorCode : %d", kEnumerateHostController, __LINE__, name,
                 system_.lastError());
        break;
    case common::UsbHubFailure::RootHubNodeInformation:
        log_.Msg(L"\r\n%S:%d: EnumerateHostController: IOCTL_USB_GET_NODE_INFORMATION fail , dwErrorCode : %d",
                 kEnumerateHostController, __LINE__, system_.lastError());
        break;
    case common::UsbHubFailure::HubNotOpened:
    case common::UsbHubFailure::HubNodeInformation:
        log_.Msg(L"\r\n%S:%d:  CreateFile[%s] or IOCTL_USB_GET_NODE_INFORMATION fail , dwErrorCode : %d", kGetPortData,
                 __LINE__, name, system_.lastError());
        break;
    }
}

common::UsbPortStep CUtility::port(const common::UsbPortVisit& visit) {
    const std::uint32_t status = visit.read ? visit.connection.connectionStatus : usb::DeviceGeneralFailure;
    if (DEV_ENTRY* entry = current()) {
        entry->m_dwConfigurationValue = visit.connection.currentConfigurationValue;
        entry->m_dwConnectionStatus = status;
    }
    strHubName = visit.hubName;
    if (status == usb::DeviceConnected && visit.connection.deviceIsHub) {
        const std::wstring name = GetExternalHubName(visit.hub, visit.port);
        if (name.empty()) {
            log_.Msg(L"\r\n%S:%d: GetPortData: no name of the hub on port %d of [%s]", kGetPortData, __LINE__, visit.port,
                     visit.hubName);
            return common::UsbPortStep::next();
        }
        return common::UsbPortStep::below(name);
    }
    if (status == usb::DeviceConnected) {
        vReadPortDevice(visit.hub, visit.port, visit.depth, static_cast<int>(visit.host->index),
                        visit.connection.deviceDescriptor);
    } else if (status == usb::DeviceFailedEnumeration || status == usb::NoDeviceConnected) {
        strDriverKeyName = GetDriverKeyName(visit.hub, visit.port);
        strDeviceDesc = DriverNameToDeviceDesc(strDriverKeyName);
        log_.Msg(status == usb::NoDeviceConnected
                     ? L"\r\n%S:%d: GetPortData: NoDeviceConnected , ulPortIndex %d , [%s] [%s]"
                     : L"\r\n%S:%d: GetPortData: DeviceFailedEnumeration , ulPortIndex %d , [%s] [%s]",
                 kGetPortData, __LINE__, visit.port, strDriverKeyName, strDeviceDesc);
    }
    return common::UsbPortStep::next();
}

bool CUtility::portFailed(const common::UsbPortVisit& visit, bool) {
    log_.Msg(L"\r\n%S:%d: GetPortData: ulPortIndex %d , dwErrorCode %d", kGetPortData, __LINE__, visit.port,
             system_.lastError());
    return true;
}

void CUtility::vReadPortDevice(os::DeviceHandle hub, std::uint32_t port, int depth, int hostIndex,
                               const usb::DeviceDescriptor& deviceDescriptor) {
    strDriverKeyName = GetDriverKeyName(hub, port);
    strDeviceDesc = DriverNameToDeviceDesc(strDriverKeyName);
    const std::uint16_t language = GetDeviceDescriptor(hub, port, deviceDescriptor);
    if (strSerialNumber.empty()) {
        log_.Msg(L"\r\n%S:%d: GetPortData: Invalid GetDeviceDescriptor , ulPortIndex %d , strVID[%s] strPID[%s]",
                 kGetPortData, __LINE__, port, strVID, strPID);
        return;
    }
    const std::wstring keyClass = strDriverKeyName.substr(0, kClassGuidChars);
    if (common::EqualsNoCase(keyClass, common::usb::GUID_DEVCLASS_DISKDRIVE)) {
        log_.Msg(L"\r\n%S:%d: GetPortData: ucPhysicalAddress [%d] Fail, strDriverKeyNaemLimit:%s", kGetPortData, __LINE__,
                 kNotFound, keyClass);
        return;
    }
    ucPortCode = static_cast<std::uint8_t>(port + 10 * depth + 100 * hostIndex);
    DEV_ENTRY* entry = current();
    if (entry == nullptr) {
        log_.Msg(L"\r\n%S:%d: GetPortData: the device list is full , ulPortIndex %d , strSerialNumber[%s]", kGetPortData,
                 __LINE__, port, strSerialNumber);
        return;
    }
    std::uint8_t physicalAddress = entry->m_ucPhysicalAddress;
    if (m_bListAll) {
        physicalAddress = ucGetPhysicalAddressFromSN(strSerialNumber, kSearchDisk);
        if (physicalAddress != kNotFound) {
            // A record once filled for a CD-ROM bridge may now hold a disk bridge.
            entry->m_bCDROM = 0;
        } else {
            physicalAddress = ucGetPhysicalAddressFromSN(strSerialNumber, kSearchCdRom);
            if (physicalAddress != kNotFound) entry->m_bCDROM = 1;
        }
    }
    entry->m_ucIndex = m_ucDevCount;
    const std::uint16_t storageLanguage = GetConfigurationDescriptor(hub, port, language);
    log_.Msg(L"\r\n%S:%d: GetPortData: ulPortIndex %d , ucPortCode %d , GetConfigurationDescriptor %d", kGetPortData,
             __LINE__, port, ucPortCode, storageLanguage);
    if (physicalAddress == kNotFound) {
        log_.Msg(L"\r\n%S:%d: GetPortData: Invalid MASS_STORAGE_DRIVER_KEY , ulPortIndex %d , strSerialNumber[%s]",
                 kGetPortData, __LINE__, port, strSerialNumber);
        return;
    }
    const std::wstring path =
        common::FormatWide(L"\\\\.\\%s%d", entry->m_bCDROM ? L"CDROM" : L"PHYSICALDRIVE", physicalAddress);
    if (!vTestHandleFromPhysicalAddress(path)) {
        log_.Msg(L"\r\n%S:%d: GetPortData: vTestHandleFromPhysicalAddress Fail , [%s]", kGetPortData, __LINE__, path);
    }
}

std::wstring CUtility::DriverNameToDeviceDesc(const std::wstring& driverKeyName) {
    if (driverKeyName.empty()) return {};
    auto set = system_.pnp().classDevices(nullptr, L"", os::kDigcfPresent | os::kDigcfAllClasses);
    if (!set) return {};
    os::DeviceInfoElement device;
    for (std::uint32_t i = 0; set->enumDevice(i, device); ++i) {
        std::uint32_t type = 0, required = 0;
        os::Bytes data;
        if (!set->registryProperty(device, os::kSpdrpDriver, type, data, 1024, required)) continue;
        if (!common::EqualsNoCase(common::FromUtf16Le(data.data(), data.size()), driverKeyName)) continue;
        if (!set->registryProperty(device, os::kSpdrpDeviceDesc, type, data, 1024, required)) return {};
        return common::FromUtf16Le(data.data(), data.size());
    }
    return {};
}

// --- descriptors ---

std::uint16_t CUtility::GetDeviceDescriptor(os::DeviceHandle hub, std::uint32_t port, const usb::DeviceDescriptor& d) {
    strVID = common::FormatWide(L"%4.4x", d.idVendor);
    strPID = common::FormatWide(L"%4.4x", d.idProduct);
    strDeviceID = common::FormatWide(L"%4.4x", d.bcdDevice);
    std::uint16_t language = 0;
    auto text = [&](std::uint8_t index) {
        return index == 0 ? std::wstring() : common::Trim(GetStringDescriptor(hub, port, language, index));
    };
    strIManufacture = text(d.iManufacturer);
    strIProduct = text(d.iProduct);
    strSerialNumber = text(d.iSerialNumber);
    return language;
}

std::wstring CUtility::GetStringDescriptor(os::DeviceHandle hub, std::uint32_t port, std::uint16_t& language,
                                           std::uint8_t index) {
    constexpr char kFunction[] = "CUtility::GetStringDescriptor";
    const usb::StringRead read =
        usb::ReadStringDescriptor(system_.devices(), hub, port, index, language, usb::ReplyBytes::Returned);
    switch (read.step) {
    case usb::StringStep::Languages:
        log_.Msg(L"\r\n%S:%d: GetStringDescriptor : IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION Get uspLanguageID Fail "
                 L", dwErrorCode %d",
                 kFunction, __LINE__, system_.lastError());
        break;
    case usb::StringStep::String:
        log_.Msg(L"\r\n%S:%d: GetStringDescriptor : IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION Fail , dwErrorCode %d",
                 kFunction, __LINE__, system_.lastError());
        break;
    case usb::StringStep::Done:
        break;
    }
    return read.text;
}

std::uint16_t CUtility::GetConfigurationDescriptor(os::DeviceHandle hub, std::uint32_t port, std::uint16_t language) {
    const os::Bytes request = usb::DescriptorRequest(port, usb::USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                                                     kConfigurationLength, kDescriptorDataBytes);
    os::Bytes reply = request;
    const os::IoControlResult result =
        system_.devices().ioControl(hub, usb::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request, reply);
    if (!Completed(result)) return kNotBulkOnlyStorage;
    const os::Bytes data = usb::DescriptorData(reply, result.bytesReturned);
    for (std::size_t i = 0; i + 1 < data.size() && data[i] >= 2; i += data[i]) {
        if (data[i + 1] != usb::USB_INTERFACE_DESCRIPTOR_TYPE || i + 8 > data.size()) continue;
        if (data[i + 5] != usb::kMassStorageClass || data[i + 7] != kBulkOnlyProtocol) return kNotBulkOnlyStorage;
    }
    return language;
}

}  // namespace storflash
