#include "common/usb_walk.h"

#include <exception>
#include <new>

#include "common/device_properties.h"
#include "common/usb_name.h"
#include "common/wide_text.h"
#include "common/wformat.h"
#include "os/guid.h"

namespace common {
namespace {

// Host controllers and hubs are opened for writing, shared for writing, as the USB stack allows.
constexpr os::DeviceOpenMode kUsbOpenMode{os::kGenericWrite, os::kShareWrite, false};
// The connection information block: the _EX structure with room for 30 pipe entries.
constexpr std::size_t kConnectionInfoBlock = 365;
// A descriptor request carries 2048 bytes of answer.
constexpr std::size_t kDescriptorData = 2048;
constexpr std::uint16_t kLanguageListLength = 4;
constexpr std::uint16_t kStringLength = 255;
// The language identifier GetPortStatus takes for a device whose descriptors could not be read.
constexpr std::uint16_t kFailedLanguage = 0x00FF;

template <class T>
std::wstring Hex4(T value) {
    return FormatWide(L"%4.4x", static_cast<unsigned>(value));
}

}  // namespace

UsbWalk::UsbWalk(os::System& system, DebugLog& log, SystemHelpers& helpers, std::string owner, UsbWalkForm form)
    : system_(system), log_(log), helpers_(helpers), owner_(std::move(owner)), form_(form) {}

os::ScopedDevice UsbWalk::openUsbDevice(const std::wstring& path) {
    return os::ScopedDevice::open(system_.devices(), path, kUsbOpenMode);
}

std::wstring UsbWalk::hubPath(const std::wstring& hubName) const {
    return FormatWide(form_.nameUpToBrace ? L"\\\\?\\%s" : L"\\\\.\\%s", hubName);
}

int UsbWalk::GetDeviceList() {
    const std::string fn = name("GetDeviceList");
    try {
        const os::Guid hostClass = os::GuidOf(usb::GUID_DEVINTERFACE_USB_HOST_CONTROLLER);
        std::unique_ptr<os::DeviceInfoSet> set =
            system_.pnp().classDevices(&hostClass, L"", os::kDigcfPresent | os::kDigcfDeviceInterface);
        if (!set) return 0;
        os::DeviceInterfaceElement iface;
        if (!set->enumInterface(hostClass, 0, iface)) return 0;

        for (std::uint32_t index = 0; set->enumInterface(hostClass, index, iface); ++index) {
            std::wstring path;
            os::DeviceInfoElement device;
            if (!set->interfaceDetail(iface, path, device)) return 0;
            std::wstring strDeviceName;
            if (!ReadDevicePropertyText(system_, *set, device, os::kSpdrpDeviceDesc, strDeviceName)) return 0;
            log_.Msg(L"\r\n%S:%d: Found xHCI , strDeviceName=%s", fn, __LINE__, strDeviceName);

            os::ScopedDevice host = openUsbDevice(path);
            if (!host.valid()) {
                log_.Msg(L"\r\n%S:%d: Enum: strHostControllerName : %s ,", fn, __LINE__, path);
                continue;
            }
            const std::size_t at = UpperCase(path).find(kMakerPciVendorId);
            const std::uint8_t maker = at != std::wstring::npos && (form_.makerIdAnywhere || at > 0) ? 1 : 0;
            log_.Msg(L"\r\n%S:%d: Enum: strHostControllerName : %s ,", fn, __LINE__, path);
            hostControllerPath_ = path;
            EnumerateHost(host.get(), strDeviceName, maker);
        }
        return 1;
    } catch (const std::bad_alloc&) {
        log_.Err(L"\r\n%S:%d: Insufficient memory.", fn, __LINE__);
        onListingOutOfMemory();
        return 0;
    }
}

std::uint32_t UsbWalk::EnumerateHost(os::DeviceHandle host, const std::wstring& strHostControllerName,
                                     std::uint8_t bMakerHostController) {
    const std::string fn = name("EnumerateHost");
    try {
        if (!GetRootHubName(host)) {
            const std::uint32_t error = system_.lastError();
            log_.Err(L"\r\n%S:%d: GetRootHubName Fail , dwErrorCode : %d", fn, __LINE__, error);
            return error;
        }
        log_.Msg(L"\r\n%S:%d:  Root hub name is %s", fn, __LINE__, strRootHubName);
        const std::wstring rootPath = FormatWide(L"\\\\.\\%s", strRootHubName);
        os::ScopedDevice root = openUsbDevice(rootPath);
        if (!root.valid()) {
            const std::uint32_t error = system_.lastError();
            log_.Err(L"\r\n%S:%d:  CreateFile[%s] fail , dwErrorCode : %d", fn, __LINE__, rootPath, error);
            return error;
        }
        usb::NodeInformation node;
        if (!nodeInformation(root.get(), node)) {
            const std::uint32_t error = system_.lastError();
            root.reset();
            log_.Err(L"\r\n%S:%d: EnumerateHostController: IOCTL_USB_GET_NODE_INFORMATION fail , dwErrorCode : %d", fn,
                     __LINE__, error);
            return error;
        }
        portChain_.clear();
        GetHubPort(root.get(), node.bNumberOfPorts, 0, strRootHubName, strHostControllerName, bMakerHostController);
        return 0;
    } catch (const std::exception&) {
        const std::uint32_t error = system_.lastError();
        log_.Err(L"\r\n%S:%d: EnumerateHostController: dwErrorCode %d", fn, __LINE__, error);
        return error;
    }
}

bool UsbWalk::GetRootHubName(os::DeviceHandle host) {
    const std::string fn = name("GetRootHubName");
    try {
        const usb::NameRead read =
            usb::ReadNameStructure(system_.devices(), host, usb::IOCTL_USB_GET_ROOT_HUB_NAME, std::nullopt);
        switch (read.step) {
        case usb::NameStep::Probe:
            log_.Err(L"\r\n%S:%d: GetRootHubName: Get ActualLength Fail , dwErrorCode %d", fn, __LINE__,
                     system_.lastError());
            return false;
        case usb::NameStep::TooLong:
            system_.setLastError(os::kErrorNotEnoughMemory);
            [[fallthrough]];
        case usb::NameStep::TooShort:
            log_.Err(L"\r\n%S:%d: GetRootHubName: Malloc ActualLength[%u] Fail , dwErrorCode %d", fn, __LINE__,
                     read.actualLength, system_.lastError());
            return false;
        case usb::NameStep::Read:
            log_.Err(L"\r\n%S:%d: GetRootHubName: Get Root Hub Name Fail , dwErrorCode %d", fn, __LINE__,
                     system_.lastError());
            return false;
        case usb::NameStep::Done:
            break;
        }
        strRootHubName = helpers_.WideStrToMultiStr(read.name);
        return true;
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: GetRootHubName: dwErrorCode %d", fn, __LINE__, system_.lastError());
        return false;
    }
}

bool UsbWalk::nodeInformation(os::DeviceHandle hub, usb::NodeInformation& out) {
    os::Bytes info = usb::NodeInformationBuffer();
    const os::IoControlResult result = system_.devices().ioControl(hub, usb::IOCTL_USB_GET_NODE_INFORMATION, info, info);
    if (result.status != os::IoControlResult::Status::Completed) return false;
    out = usb::ParseNodeInformation(info);
    return true;
}

bool UsbWalk::connectionInformation(os::DeviceHandle hub, std::uint32_t port, usb::ConnectionInformation& out) {
    os::Bytes block = usb::ConnectionInformationBuffer(port, kConnectionInfoBlock);
    if (system_.devices().ioControl(hub, usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, block, block).status ==
        os::IoControlResult::Status::Completed) {
        out = usb::ParseConnectionInformation(block);
        return true;
    }
    os::Bytes plain = usb::ConnectionInformationBuffer(port, kConnectionInfoBlock);
    if (system_.devices().ioControl(hub, usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, plain, plain).status !=
        os::IoControlResult::Status::Completed) {
        return false;
    }
    out = usb::ParseConnectionInformation(plain);
    out.speed = 0;  // the plain form's byte there is LowSpeed, not a speed
    return true;
}

void UsbWalk::GetHubPort(os::DeviceHandle hub, std::uint32_t ulPortCount, int iHubDepth, const std::wstring& strHubName,
                         const std::wstring& strHostControllerName, std::uint8_t bMakerHostController) {
    const std::string fn = name("GetHubPort");
    log_.Msg(L"\r\n%S:%d: GetPortData: In GetPortData with fHubHandle = %x, ulPortCount = %x, iHubDepth = %x", fn,
             __LINE__, static_cast<std::uint32_t>(hub), ulPortCount, iHubDepth);
    try {
        for (std::uint32_t port = 1; port <= ulPortCount; ++port) {
            usb::ConnectionInformation connection;
            try {
                if (!connectionInformation(hub, port, connection)) continue;
            } catch (const std::bad_alloc&) {
                log_.Err(L"\r\n%S:%d: connectionInfoEx=NULL, nBytesEx=%d\n", fn, __LINE__,
                         static_cast<int>(kConnectionInfoBlock));
                return;
            }
            // Only hubs are of interest.
            if (connection.connectionStatus != usb::DeviceConnected || !connection.deviceIsHub) continue;

            UsbHubOnPort found;
            found.strDeviceDesc = kGenericHubDescription;
            GetDeviceDescriptor(connection.deviceDescriptor, hub, port, 0);

            log_.Msg(L"\r\n%S:%d: ready to get ExternalHubName, strHubName=%s, ulPortIndex=%d", fn, __LINE__, strHubName,
                     port);
            found.strDeviceName = strGetExternalHubName(hub, port);
            if (found.strDeviceName.empty()) {
                log_.Msg(L"\r\n%S:%d:  strGetExternalHubName failed, strHubName=%s, ulPortIndex=%d", fn, __LINE__,
                         strHubName, port);
                if (form_.nameUpToBrace) bScanForHardwaeChanges();
                continue;
            }
            log_.Msg(L"\r\n%S:%d:  get ExternalHubName, strHubName=%s, ulPortIndex=%d", fn, __LINE__, strHubName, port);

            found.strParentHubName = strHubName;
            found.strHostControllerName = strHostControllerName;
            found.bMakerHostController = bMakerHostController;
            found.ulPortIndex = port;
            found.iHubDepth = iHubDepth;
            found.ulPortCount = ulPortCount;
            found.strHostControllerPath = hostControllerPath_;
            found.portChain = portChain_;
            found.portChain.push_back(port);
            if (!bHubOnPort(found)) return;

            // On below this hub, whether or not it was taken.
            const std::wstring path = hubPath(found.strDeviceName);
            os::ScopedDevice below = openUsbDevice(path);
            if (!below.valid()) {
                log_.Err(L"\r\n%S:%d:  CreateFile[%s] fail , dwErrorCode : %d", fn, __LINE__, path, system_.lastError());
                continue;
            }
            usb::NodeInformation node;
            if (!nodeInformation(below.get(), node)) {
                log_.Err(L"\r\n%S:%d:  IOCTL_USB_GET_NODE_INFORMATION (%s) Fail , dwErrorCode %d", fn, __LINE__,
                         found.strDeviceName, system_.lastError());
                continue;
            }
            portChain_.push_back(port);
            GetHubPort(below.get(), node.bNumberOfPorts, iHubDepth + 1, found.strDeviceName, strHostControllerName,
                       bMakerHostController);
            portChain_.pop_back();
        }
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: dwErrorCode %d", fn, __LINE__, system_.lastError());
    }
}

std::wstring UsbWalk::strGetExternalHubName(os::DeviceHandle hub, std::uint32_t ulPortIndex) {
    const std::string fn = name("strGetExternalHubName");
    if (hub == 0) return {};
    constexpr int kAttempt = 0;  // one attempt; the log lines keep their attempt number
    const usb::NameRead read =
        usb::ReadNameStructure(system_.devices(), hub, usb::IOCTL_USB_GET_NODE_CONNECTION_NAME, ulPortIndex);
    std::wstring result;
    switch (read.step) {
    case usb::NameStep::Probe:
        log_.Msg(L"\r\n%S:%d: IOCTL_USB_GET_NODE_CONNECTION_NAME, Retry[%d],   dwErrorCode %d", fn, __LINE__, kAttempt,
                 system_.lastError());
        break;
    case usb::NameStep::TooShort:
        log_.Err(L"\r\n%S:%d: Retry[%d], Allocate space to hold the external hub name Fail nBytes=%x, dwErrorCode %d", fn,
                 __LINE__, kAttempt, read.actualLength, system_.lastError());
        break;
    case usb::NameStep::TooLong:
        log_.Err(L"\r\n%S:%d:  malloc extHubNameW Fail dwRet=%x, dwErrorCode %d", fn, __LINE__, read.actualLength,
                 system_.lastError());
        break;
    case usb::NameStep::Read:
        log_.Err(L"\r\n%S:%d: IOCTL_USB_GET_NODE_CONNECTION_NAME Fail , dwErrorCode %d", fn, __LINE__, system_.lastError());
        break;
    case usb::NameStep::Done:
        result = helpers_.WideStrToMultiStr(read.name);
        if (form_.nameUpToBrace) {
            const std::size_t brace = result.find(L'}');
            result = brace == std::wstring::npos ? std::wstring() : result.substr(0, brace + 1);
        }
        break;
    }
    if (result.empty() && form_.nameUpToBrace) bScanForHardwaeChanges();
    return result;
}

std::wstring UsbWalk::strGetDriverKeyName(os::DeviceHandle hub, std::uint32_t ulPortIndex) {
    if (hub == 0) return {};
    const usb::NameRead read =
        usb::ReadNameStructure(system_.devices(), hub, usb::IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, ulPortIndex);
    return read.step == usb::NameStep::Done ? helpers_.WideStrToMultiStr(read.name) : std::wstring();
}

std::uint16_t UsbWalk::GetDeviceDescriptor(const usb::DeviceDescriptor& d, os::DeviceHandle hub,
                                           std::uint32_t ulPortIndex, std::uint16_t uspLanguageID) {
    const std::string fn = name("GetDeviceDescriptor");
    try {
        strVID = UpperCase(Hex4(d.idVendor));
        strPID = UpperCase(Hex4(d.idProduct));
        strBcdUSB = Hex4(d.bcdUSB);
        strBcdDevice = Hex4(d.bcdDevice);
        strIManufacture.clear();
        strIProduct.clear();
        strISerialNumber.clear();
        if (!form_.readStrings) return uspLanguageID;
        if (d.iManufacturer != 0) strIManufacture = Trim(GetStringDescriptor(hub, ulPortIndex, uspLanguageID, d.iManufacturer));
        if (d.iProduct != 0) strIProduct = Trim(GetStringDescriptor(hub, ulPortIndex, uspLanguageID, d.iProduct));
        if (d.iSerialNumber != 0) {
            strISerialNumber = UpperCase(Trim(GetStringDescriptor(hub, ulPortIndex, uspLanguageID, d.iSerialNumber)));
        }

        std::wstring dump = L"Device Descriptor\r\n";
        dump += FormatWide(L"bLength %2.2x\r\n", d.bLength);
        dump += FormatWide(L"bDescriptorType %2.2x\r\n", d.bDescriptorType);
        dump += FormatWide(L"bcdUSB %s\r\n", strBcdUSB);
        dump += FormatWide(L"bDeviceClass %2.2x\r\n", d.bDeviceClass);
        dump += FormatWide(L"bDeviceSubClass %2.2x\r\n", d.bDeviceSubClass);
        dump += FormatWide(L"bDeviceProtocol %2.2x\r\n", d.bDeviceProtocol);
        dump += FormatWide(L"bMaxEP0Size %2.2x\r\n", d.bMaxPacketSize0);
        dump += FormatWide(L"wVendorID %s [%2.2x]\r\n", strVID, d.idVendor & 0xFF);
        dump += FormatWide(L"wProductID %s [%2.2x]\r\n", strPID, d.idProduct & 0xFF);
        dump += FormatWide(L"wDeviceID %s [%2.2x]\r\n", strBcdDevice, d.bcdDevice & 0xFF);
        dump += FormatWide(L"Tmp %2.2x\r\n", d.iManufacturer);
        dump += FormatWide(L"iManufacturer %s\r\n", strIManufacture);
        dump += FormatWide(L"Tmp %2.2x\r\n", d.iProduct);
        dump += FormatWide(L"iProduct %s\r\n", strIProduct);
        dump += FormatWide(L"Tmp %2.2x\r\n", d.iSerialNumber);
        dump += FormatWide(L"iSerialNumber %s\r\n", strISerialNumber);
        dump += FormatWide(L"bNumConfigurations %2.2x", d.bNumConfigurations);
        log_.Msg(L"\r\n%S:%d: GetDeviceDescriptor:\r\n%s", fn, __LINE__, dump);
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: GetDeviceDescriptor , dwErrorCode %d", fn, __LINE__, system_.lastError());
    }
    return uspLanguageID;
}

std::wstring UsbWalk::GetStringDescriptor(os::DeviceHandle hub, std::uint32_t ulPortIndex,
                                          std::uint16_t& uspLanguageID, std::uint8_t ucIndex) {
    const std::string fn = name("GetStringDescriptor");
    log_.Msg(L"\r\n%S:%d: GetStringDescriptor : ulPortIndex : %d , uspLanguageID : %d , ucIndex : %d", fn, __LINE__,
             ulPortIndex, uspLanguageID, ucIndex);
    try {
        os::Bytes languages =
            usb::DescriptorRequest(ulPortIndex, usb::USB_STRING_DESCRIPTOR_TYPE, 0, 0, kLanguageListLength, kDescriptorData);
        if (system_.devices().ioControl(hub, usb::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, languages, languages)
                .status != os::IoControlResult::Status::Completed) {
            log_.Err(L"\r\n%S:%d: GetStringDescriptor : IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION Get uspLanguageID Fail "
                     L", dwErrorCode %d",
                     fn, __LINE__, system_.lastError());
            return {};
        }
        uspLanguageID = usb::DescriptorRequestFirstLanguage(languages);

        os::Bytes text = usb::DescriptorRequest(ulPortIndex, usb::USB_STRING_DESCRIPTOR_TYPE, ucIndex, uspLanguageID,
                                                kStringLength, kDescriptorData);
        if (system_.devices().ioControl(hub, usb::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, text, text).status !=
            os::IoControlResult::Status::Completed) {
            log_.Err(L"\r\n%S:%d: GetStringDescriptor : IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION Fail , dwErrorCode %d",
                     fn, __LINE__, system_.lastError());
            return {};
        }
        return usb::DescriptorRequestLowByteText(text);
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: GetStringDescriptor : ulPortIndex : %d , uspLanguageID : %d , ucIndex : %d , dwErrorCode %d",
                 fn, __LINE__, ulPortIndex, uspLanguageID, ucIndex, system_.lastError());
        return {};
    }
}

std::uint8_t UsbWalk::GetPortStatus(const std::wstring& strHubName, std::uint8_t ucPortMask) {
    const std::string fn = name("GetPortStatus");
    os::ScopedDevice hub = openUsbDevice(FormatWide(L"\\\\?\\%s", strHubName));
    usb::NodeInformation node;
    if (!hub.valid() || !nodeInformation(hub.get(), node)) {
        log_.Wrn(L"\r\n%S:%d: GetPortData: IOCTL_USB_GET_NODE_INFORMATION (ConnectedHubHandle) Fail , dwErrorCode %d", fn,
                 __LINE__, system_.lastError());
        return 0;
    }
    std::uint8_t result = 0;
    for (std::uint32_t port = 1; port <= node.bNumberOfPorts; ++port) {
        const bool selected = port <= 8 && (ucPortMask & (1u << (port - 1))) != 0;
        if (!selected) {
            log_.Msg(L"\r\n%S:%d: This Port[%d] is disabel, do not check[%x] , continue....\n", fn, __LINE__, port,
                     ucPortMask);
            continue;
        }
        os::Bytes block;
        try {
            block = usb::ConnectionInformationBuffer(port, kConnectionInfoBlock);
        } catch (const std::bad_alloc&) {
            log_.Err(L"\r\n%S:%d: connectionInfoEx memory alloc fail, nBytesEx=%d\n", fn, __LINE__,
                     static_cast<int>(kConnectionInfoBlock));
            continue;
        }
        system_.devices().ioControl(hub.get(), usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, block, block);
        const usb::ConnectionInformation connection = usb::ParseConnectionInformation(block);
        if (connection.connectionStatus != usb::DeviceConnected) {
            log_.Err(L"\r\n%S:%d: port termination is failed!!, connectionInfoEx->ConnectionStatus=%x, \n", fn, __LINE__,
                     connection.connectionStatus);
            continue;
        }
        if (GetDeviceDescriptor(connection.deviceDescriptor, hub.get(), port, 0) == kFailedLanguage) {
            log_.Err(L"\r\n%S:%d: port GetDeviceDescriptor is failed!!, ulPortIndex=%d, connectionInfoEx->ConnectionStatus=%x\n",
                     fn, __LINE__, port, connection.connectionStatus);
            continue;
        }
        result |= port <= 4 ? static_cast<std::uint8_t>(1u << (port - 1)) : 1;
    }
    return result;
}

}  // namespace common
