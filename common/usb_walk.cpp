/*
 * Finds the hubs on the ports of every listed host controller and passes each to the owner's
 * hubOnPort callback. GetDeviceList starts the shared tree walk with this object as its visitor,
 * so the other steps come back as calls: the controller is described, its root hub named, and each
 * port looked at. GetDeviceDescriptor leaves the texts of the last device read in current_, which
 * port copies into its report. GetPortStatus works apart from the walk, on one named hub, but
 * fills the same current_. Failures are mostly logged and turned into empty or zero results.
 */
#include "common/usb_walk.h"

#include <exception>
#include <new>

#include "common/device_properties.h"
#include "common/usb_name.h"
#include "common/usb_string_descriptor.h"
#include "common/wide_text.h"
#include "common/wformat.h"
#include "os/devices.h"
#include "os/pnp.h"

namespace common {
namespace {

// The connection information block: the _EX structure with room for 30 pipe entries.
constexpr std::size_t kConnectionInfoBlock = 365;
// The language identifier GetPortStatus takes for a device whose descriptors could not be read.
constexpr std::uint16_t kFailedLanguage = 0x00FF;

// Four lowercase digits with leading zeros: 0x5E3 gives "05e3". The cast gives the format the
// unsigned int that %x expects.
template <class T>
std::wstring Hex4(T value) {
    return FormatWide(L"%4.4x", static_cast<unsigned>(value));
}

}  // namespace

// The tree form is filled by position, so its order must follow the fields of UsbTreeForm: no
// limit on controllers, each walked as soon as it is opened, an unreadable path ending the walk,
// and the _EX request tried first. nameUpToBrace also picks the prefix under which hubs on ports
// are opened.
UsbWalk::UsbWalk(os::System& system, DebugLog& log, SystemHelpers& helpers, std::string owner, UsbWalkForm form,
                 UsbWalkEvents events)
    : system_(system),
      log_(log),
      helpers_(helpers),
      owner_(std::move(owner)),
      form_(form),
      events_(std::move(events)),
      tree_(system, UsbTreeForm{kUsbHubOpenMode, SIZE_MAX, false, true, true, kConnectionInfoBlock,
                                form.nameUpToBrace ? L"\\\\?\\%s" : L"\\\\.\\%s"}) {}

os::ScopedDevice UsbWalk::openUsbDevice(const std::wstring& path) {
    return os::ScopedDevice::open(system_.devices(), path, kUsbHubOpenMode);
}

// Gives 1 when at least one controller was listed and the listing ran to its end, even if none
// could be opened. Controllers are walked while the listing goes on, so hubs may already have been
// reported when this gives 0.
int UsbWalk::GetDeviceList() { return tree_.walk(*this) ? 1 : 0; }

void UsbWalk::bScanForHardwaeChanges() {
    if (events_.scanForHardwareChanges) events_.scanForHardwareChanges();
}

// A description that cannot be read returns false, which ends the whole walk and not just this
// controller.
bool UsbWalk::hostListed(os::DeviceInfoSet& set, const os::DeviceInfoElement& device, UsbHostController& host) {
    const std::string fn = name("GetDeviceList");
    if (!ReadDevicePropertyText(system_, set, device, os::kSpdrpDeviceDesc, host.description)) return false;
    log_.Msg(L"\r\n%S:%d: Found xHCI , strDeviceName=%s", fn, __LINE__, host.description);
    // The path is put in upper case for the search only; host.path keeps its own spelling. A match
    // at position 0 counts only with makerIdAnywhere, while one at position 4 counts either way.
    const std::size_t at = UpperCase(host.path).find(kMakerPciVendorId);
    host.bMakersOwn = at != std::wstring::npos && (form_.makerIdAnywhere || at > 0) ? 1 : 0;
    return true;
}

// The line is logged whether or not the controller could be opened, as the second argument is not
// used.
void UsbWalk::hostOpened(const UsbHostController& host, bool) {
    log_.Msg(L"\r\n%S:%d: Enum: strHostControllerName : %s ,", name("GetDeviceList"), __LINE__, host.path);
}

// True tells the tree walk that the failure has been dealt with, so it is not thrown on and
// GetDeviceList gives 0.
bool UsbWalk::listingOutOfMemory() {
    log_.Err(L"\r\n%S:%d: Insufficient memory.", name("GetDeviceList"), __LINE__);
    if (events_.listingOutOfMemory) events_.listingOutOfMemory();
    return true;
}

// Relies on GetRootHubName to put the name in strRootHubName; that member is read only after it
// succeeded, since a failure leaves the previous controller's name there. An empty result makes
// the walk pass this controller over.
std::optional<std::wstring> UsbWalk::rootHubName(os::DeviceHandle host, const UsbHostController&) {
    const std::string fn = name("EnumerateHost");
    if (!GetRootHubName(host)) {
        log_.Err(L"\r\n%S:%d: GetRootHubName Fail , dwErrorCode : %d", fn, __LINE__, system_.lastError());
        return std::nullopt;
    }
    log_.Msg(L"\r\n%S:%d:  Root hub name is %s", fn, __LINE__, strRootHubName);
    return strRootHubName;
}

void UsbWalk::hostFailed(const UsbHostController&) {
    log_.Err(L"\r\n%S:%d: EnumerateHostController: dwErrorCode %d", name("EnumerateHost"), __LINE__,
             system_.lastError());
}

void UsbWalk::hubNotWalked(UsbHubFailure failure, const std::wstring& hubName, const std::wstring& path) {
    // Read before anything else, because building and writing the log line could change the last
    // error.
    const std::uint32_t error = system_.lastError();
    switch (failure) {
    case UsbHubFailure::RootHubNotOpened:
        log_.Err(L"\r\n%S:%d:  CreateFile[%s] fail , dwErrorCode : %d", name("EnumerateHost"), __LINE__, path, error);
        break;
    case UsbHubFailure::RootHubNodeInformation:
        log_.Err(L"\r\n%S:%d: EnumerateHostController: IOCTL_USB_GET_NODE_INFORMATION fail , dwErrorCode : %d",
                 name("EnumerateHost"), __LINE__, error);
        break;
    case UsbHubFailure::HubNotOpened:
        log_.Err(L"\r\n%S:%d:  CreateFile[%s] fail , dwErrorCode : %d", name("GetHubPort"), __LINE__, path, error);
        break;
    case UsbHubFailure::HubNodeInformation:
        log_.Err(L"\r\n%S:%d:  IOCTL_USB_GET_NODE_INFORMATION (%s) Fail , dwErrorCode %d", name("GetHubPort"), __LINE__,
                 hubName, error);
        break;
    }
}

void UsbWalk::hubEntered(os::DeviceHandle hub, std::uint32_t ulPortCount, int iHubDepth) {
    // The cast logs only the low 32 bits of the handle.
    log_.Msg(L"\r\n%S:%d: GetPortData: In GetPortData with fHubHandle = %x, ulPortCount = %x, iHubDepth = %x",
             name("GetHubPort"), __LINE__, static_cast<std::uint32_t>(hub), ulPortCount, iHubDepth);
}

// Reports a hub found on this port and chooses how the walk goes on. The steps depend on each
// other: the descriptor is read first to fill current_, then the hub's name is fetched, as nothing
// can be reported or opened below without it.
UsbPortStep UsbWalk::port(const UsbPortVisit& visit) {
    const std::string fn = name("GetHubPort");
    // Only hubs are of interest.
    if (!visit.read || visit.connection.connectionStatus != usb::DeviceConnected || !visit.connection.deviceIsHub) {
        return UsbPortStep::next();
    }
    UsbHubOnPort found;
    found.strDeviceDesc = kGenericHubDescription;
    // Called for what it leaves in current_; the language it returns is not needed here. Language
    // 0 is only a starting value, replaced when a language list is read.
    GetDeviceDescriptor(visit.connection.deviceDescriptor, visit.hub, visit.port, 0);

    log_.Msg(L"\r\n%S:%d: ready to get ExternalHubName, strHubName=%s, ulPortIndex=%d", fn, __LINE__, visit.hubName,
             visit.port);
    found.strDeviceName = strGetExternalHubName(visit.hub, visit.port);
    // Without a name the hub is neither reported nor walked, but the remaining ports of its parent
    // still are.
    if (found.strDeviceName.empty()) {
        log_.Msg(L"\r\n%S:%d:  strGetExternalHubName failed, strHubName=%s, ulPortIndex=%d", fn, __LINE__, visit.hubName,
                 visit.port);
        if (form_.nameUpToBrace) bScanForHardwaeChanges();
        return UsbPortStep::next();
    }
    log_.Msg(L"\r\n%S:%d:  get ExternalHubName, strHubName=%s, ulPortIndex=%d", fn, __LINE__, visit.hubName, visit.port);

    found.strParentHubName = visit.hubName;
    found.strHostControllerName = visit.host->description;
    found.bMakerHostController = visit.host->bMakersOwn;
    found.ulPortIndex = visit.port;
    found.iHubDepth = visit.depth;
    found.ulPortCount = visit.portCount;
    found.strHostControllerPath = visit.host->path;
    found.portChain = visit.portChain;
    // A copy, because the next descriptor read overwrites current_.
    found.texts = current_;
    // hubOnPort must be set: unlike the other callbacks it is not tested before the call. When it
    // returns false, the remaining ports of this hub are dropped along with everything below the
    // hub just found, while the hubs above go on with their next ports.
    if (!events_.hubOnPort(found)) return UsbPortStep::endHub();
    // On below this hub, whether or not it was taken.
    return UsbPortStep::below(found.strDeviceName);
}

bool UsbWalk::portFailed(const UsbPortVisit&, bool connectionBlock) {
    if (connectionBlock) {
        log_.Err(L"\r\n%S:%d: connectionInfoEx=NULL, nBytesEx=%d\n", name("GetHubPort"), __LINE__,
                 static_cast<int>(kConnectionInfoBlock));
    } else {
        log_.Err(L"\r\n%S:%d: dwErrorCode %d", name("GetHubPort"), __LINE__, system_.lastError());
    }
    // Leaves the hub, where the visitor's default would go on with its next port.
    return false;
}

// Stores the controller's root hub name in strRootHubName and returns whether that worked; each
// failed step of the name read is logged and gives false.
bool UsbWalk::GetRootHubName(os::DeviceHandle host) {
    const std::string fn = name("GetRootHubName");
    try {
        // No port number is passed, since this request is made to the controller itself and not to
        // a port of a hub.
        const usb::NameRead read =
            usb::ReadNameStructure(system_.devices(), host, usb::IOCTL_USB_GET_ROOT_HUB_NAME, std::nullopt);
        switch (read.step) {
        case usb::NameStep::Probe:
            log_.Err(L"\r\n%S:%d: GetRootHubName: Get ActualLength Fail , dwErrorCode %d", fn, __LINE__,
                     system_.lastError());
            return false;
        case usb::NameStep::TooLong:
            // The length was refused without a failing system call, so the last error is set here
            // for the log line below, which this case shares with TooShort.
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

// Returns the name of the hub on a port, or an empty string when any step fails. Callers need to
// test only for empty, as the reason goes to the log.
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
            // Keeps everything up to and including the first closing brace: "hub#{12}tail" has it
            // at position 7, so the first 8 characters, "hub#{12}", remain. A name without a brace
            // becomes empty and so counts as a failure.
            const std::size_t brace = result.find(L'}');
            result = brace == std::wstring::npos ? std::wstring() : result.substr(0, brace + 1);
        }
        break;
    }
    // Reached both by a failed read and by a name without a brace, as both leave the result empty.
    if (result.empty() && form_.nameUpToBrace) bScanForHardwaeChanges();
    return result;
}

// Every failed step gives the same empty string, and nothing is logged.
std::wstring UsbWalk::strGetDriverKeyName(os::DeviceHandle hub, std::uint32_t ulPortIndex) {
    if (hub == 0) return {};
    const usb::NameRead read =
        usb::ReadNameStructure(system_.devices(), hub, usb::IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, ulPortIndex);
    return read.step == usb::NameStep::Done ? helpers_.WideStrToMultiStr(read.name) : std::wstring();
}

// Fills current_ from the descriptor and, when the form asks for strings, reads those from the
// device. uspLanguageID is a local copy that each GetStringDescriptor call may replace, so the
// value returned is the language last read, or the one passed in when none was. An error midway is
// logged and leaves the texts filled so far.
std::uint16_t UsbWalk::GetDeviceDescriptor(const usb::DeviceDescriptor& d, os::DeviceHandle hub,
                                           std::uint32_t ulPortIndex, std::uint16_t uspLanguageID) {
    const std::string fn = name("GetDeviceDescriptor");
    try {
        current_.strVID = UpperCase(Hex4(d.idVendor));
        current_.strPID = UpperCase(Hex4(d.idProduct));
        current_.strBcdUSB = Hex4(d.bcdUSB);
        current_.strBcdDevice = Hex4(d.bcdDevice);
        // current_ is reused from device to device, so these are cleared first; otherwise a device
        // without strings would show those of the one before.
        current_.strIManufacture.clear();
        current_.strIProduct.clear();
        current_.strISerialNumber.clear();
        if (!form_.readStrings) return uspLanguageID;
        // In USB, string index 0 means that the device has no such string, so no request is sent
        // for it.
        if (d.iManufacturer != 0) {
            current_.strIManufacture = Trim(GetStringDescriptor(hub, ulPortIndex, uspLanguageID, d.iManufacturer));
        }
        if (d.iProduct != 0) {
            current_.strIProduct = Trim(GetStringDescriptor(hub, ulPortIndex, uspLanguageID, d.iProduct));
        }
        if (d.iSerialNumber != 0) {
            current_.strISerialNumber =
                UpperCase(Trim(GetStringDescriptor(hub, ulPortIndex, uspLanguageID, d.iSerialNumber)));
        }

        std::wstring dump = L"Device Descriptor\r\n";
        dump += FormatWide(L"bLength %2.2x\r\n", d.bLength);
        dump += FormatWide(L"bDescriptorType %2.2x\r\n", d.bDescriptorType);
        dump += FormatWide(L"bcdUSB %s\r\n", current_.strBcdUSB);
        dump += FormatWide(L"bDeviceClass %2.2x\r\n", d.bDeviceClass);
        dump += FormatWide(L"bDeviceSubClass %2.2x\r\n", d.bDeviceSubClass);
        dump += FormatWide(L"bDeviceProtocol %2.2x\r\n", d.bDeviceProtocol);
        dump += FormatWide(L"bMaxEP0Size %2.2x\r\n", d.bMaxPacketSize0);
        // The brackets repeat the low byte of the number: a vendor of 0x05E3 is written as "05E3
        // [e3]". The product and device lines do the same.
        dump += FormatWide(L"wVendorID %s [%2.2x]\r\n", current_.strVID, d.idVendor & 0xFF);
        dump += FormatWide(L"wProductID %s [%2.2x]\r\n", current_.strPID, d.idProduct & 0xFF);
        dump += FormatWide(L"wDeviceID %s [%2.2x]\r\n", current_.strBcdDevice, d.bcdDevice & 0xFF);
        dump += FormatWide(L"Tmp %2.2x\r\n", d.iManufacturer);
        dump += FormatWide(L"iManufacturer %s\r\n", current_.strIManufacture);
        dump += FormatWide(L"Tmp %2.2x\r\n", d.iProduct);
        dump += FormatWide(L"iProduct %s\r\n", current_.strIProduct);
        dump += FormatWide(L"Tmp %2.2x\r\n", d.iSerialNumber);
        dump += FormatWide(L"iSerialNumber %s\r\n", current_.strISerialNumber);
        dump += FormatWide(L"bNumConfigurations %2.2x", d.bNumConfigurations);
        log_.Msg(L"\r\n%S:%d: GetDeviceDescriptor:\r\n%s", fn, __LINE__, dump);
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: GetDeviceDescriptor , dwErrorCode %d", fn, __LINE__, system_.lastError());
    }
    return uspLanguageID;
}

// Reads one string of the device on a port. uspLanguageID is an output: it is replaced as soon as
// the language list has been read, even if the string request then fails, and its value on entry
// is only logged.
std::wstring UsbWalk::GetStringDescriptor(os::DeviceHandle hub, std::uint32_t ulPortIndex,
                                          std::uint16_t& uspLanguageID, std::uint8_t ucIndex) {
    const std::string fn = name("GetStringDescriptor");
    log_.Msg(L"\r\n%S:%d: GetStringDescriptor : ulPortIndex : %d , uspLanguageID : %d , ucIndex : %d", fn, __LINE__,
             ulPortIndex, uspLanguageID, ucIndex);
    try {
        const usb::StringRead read = usb::ReadStringDescriptor(system_.devices(), hub, ulPortIndex, ucIndex,
                                                               uspLanguageID, usb::ReplyBytes::WholeBuffer);
        switch (read.step) {
        case usb::StringStep::Languages:
            log_.Err(L"\r\n%S:%d: GetStringDescriptor : IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION Get uspLanguageID Fail "
                     L", dwErrorCode %d",
                     fn, __LINE__, system_.lastError());
            break;
        case usb::StringStep::String:
            log_.Err(L"\r\n%S:%d: GetStringDescriptor : IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION Fail , dwErrorCode %d",
                     fn, __LINE__, system_.lastError());
            break;
        case usb::StringStep::Done:
            break;
        }
        // The text is filled only when the read got to Done, so both failures above return an
        // empty string.
        return read.text;
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: GetStringDescriptor : ulPortIndex : %d , uspLanguageID : %d , ucIndex : %d , dwErrorCode %d",
                 fn, __LINE__, ulPortIndex, uspLanguageID, ucIndex, system_.lastError());
        return {};
    }
}

// Checks the ports picked by ucPortMask on the named hub and returns a mask of those with a device
// connected. A hub that cannot be opened or queried gives 0, the same as one with nothing
// connected. Every connected port that is checked also replaces the texts in current_.
std::uint8_t UsbWalk::GetPortStatus(const std::wstring& strHubName, std::uint8_t ucPortMask) {
    const std::string fn = name("GetPortStatus");
    os::ScopedDevice hub = openUsbDevice(FormatWide(L"\\\\?\\%s", strHubName));
    usb::NodeInformation node;
    if (!hub.valid() || !ReadNodeInformation(system_.devices(), hub.get(), node)) {
        log_.Wrn(L"\r\n%S:%d: GetPortData: IOCTL_USB_GET_NODE_INFORMATION (ConnectedHubHandle) Fail , dwErrorCode %d", fn,
                 __LINE__, system_.lastError());
        return 0;
    }
    std::uint8_t result = 0;
    for (std::uint32_t port = 1; port <= node.bNumberOfPorts; ++port) {
        // Bit 0 stands for port 1, so a mask of 0x05 picks ports 1 and 3. The limit of 8 is tested
        // first because the mask has no bits for higher ports, which are therefore never checked.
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
            // Lack of memory for one block costs only this port; its bit stays clear and the loop
            // goes on.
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
        // Ports 1 to 4 set their own bit, while 5 to 8 all set bit 0: port 3 adds 0x04 and port 6
        // adds 0x01.
        result |= port <= 4 ? static_cast<std::uint8_t>(1u << (port - 1)) : 1;
    }
    return result;
}

}  // namespace common
