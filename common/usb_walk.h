// The walk of the USB topology with the host-controller and hub I/O controls: every present USB host
// controller, its root hub, and every hub below it, however deep. For each hub met on a port the walk
// reads its descriptors and hands the whole record of the hub, texts included, to the program's callback,
// which decides what to do with it (HubFlash registers its target hubs; HubSetup only switches power
// saving off); the walk then goes on below that hub whatever the program decided. A program holds the
// walk as a member.
//
// The walk itself is the one every program shares (common/usb_tree_walk.h); this is HubFlash's and
// HubSetup's use of it, in their words. The two differ in a few points, which a UsbWalkForm states: which
// host controllers count as the maker's own, whether the string descriptors are read and the descriptor
// dump written, and how a hub's name is taken and opened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/system_helpers.h"
#include "common/usb_ioctl.h"
#include "common/usb_tree_walk.h"
#include "os/devices.h"
#include "os/pnp.h"
#include "os/system.h"

namespace common {

// What a program's walk does its own way.
struct UsbWalkForm {
    // true: a host controller is the maker's own when its upper-cased interface path contains the PCI
    // vendor id anywhere; false: only at a position after the first character.
    bool makerIdAnywhere = false;
    // Read the manufacturer, product and serial number strings of each hub and write the descriptor dump.
    bool readStrings = true;
    // true: a hub's name is kept up to its first "}" (a name without one counts as no name, and the
    // hardware is rescanned), and the hub is opened as "\\?\" + name. false: the name as the hub answers
    // it, opened as "\\.\" + name.
    bool nameUpToBrace = true;
};

// The PCI vendor id of the maker's own USB host controllers.
constexpr wchar_t kMakerPciVendorId[] = L"8540";
// The USB vendor id of the maker's hubs, as the walk's vendor-id text shows it.
constexpr wchar_t kMakerUsbVendorId[] = L"7408";
// The description every hub found on a port is given.
constexpr wchar_t kGenericHubDescription[] = L"Generic USB Hub";

// What a device's descriptors say, as texts: the ids in hexadecimal (vendor and product upper-cased) and
// the manufacturer, product and serial number strings (empty when the form reads no strings).
struct UsbDeviceTexts {
    std::wstring strVID;
    std::wstring strPID;
    std::wstring strBcdUSB;
    std::wstring strBcdDevice;
    std::wstring strIManufacture;
    std::wstring strIProduct;
    std::wstring strISerialNumber;
};

// One hub found on a port, with where the walk met it and what its descriptors say.
struct UsbHubOnPort {
    std::wstring strDeviceName;          // the hub's device name (no "\\?\" prefix)
    std::wstring strDeviceDesc;          // "Generic USB Hub"
    std::wstring strParentHubName;       // the hub (or root hub) whose port it is on
    std::wstring strHostControllerName;  // description of the host controller at the root
    std::uint8_t bMakerHostController = 0;
    std::uint32_t ulPortIndex = 0;  // 1-based port of the parent
    int iHubDepth = 0;              // depth of the parent: 0 for a root hub
    std::uint32_t ulPortCount = 0;  // ports of the parent
    // The hub's whole place, which no other hub shares and a restart of the hub does not change: the
    // interface path of the host controller at the root, and the ports from its root hub down to the hub
    // (this hub's port last).
    std::wstring strHostControllerPath;
    std::vector<std::uint32_t> portChain;
    UsbDeviceTexts texts;
};

// What the program that holds a walk is told.
struct UsbWalkEvents {
    // A hub found on a port. False ends the walk of the hub whose port it is on (its remaining ports are
    // not visited).
    std::function<bool(const UsbHubOnPort& hub)> hubOnPort;
    // Asks Plug and Play to look for hardware changes (a walk that cuts names at their brace asks when a
    // hub has no name); none: nothing is asked.
    std::function<void()> scanForHardwareChanges;
    // An allocation failed while the host controllers were listed; the walk ends after it (logged already).
    std::function<void()> listingOutOfMemory;
};

class UsbWalk : private UsbTreeVisitor {
public:
    // `owner` names the class in log lines ("Utility" gives "Utility::GetDeviceList"; empty: the
    // operation's name alone).
    UsbWalk(os::System& system, DebugLog& log, SystemHelpers& helpers, std::string owner, UsbWalkForm form,
            UsbWalkEvents events);
    UsbWalk(const UsbWalk&) = delete;
    UsbWalk& operator=(const UsbWalk&) = delete;

    // Walks every present host controller: 1 after the walk, 0 when there is none or an early step of the
    // listing fails.
    int GetDeviceList();
    // The device name of the hub on the port, up to its first "}"; empty when it has none (the hardware is
    // then rescanned).
    std::wstring strGetExternalHubName(os::DeviceHandle hub, std::uint32_t ulPortIndex);
    // The driver key name of the device on the port ("{class GUID}\nnnn"); empty when it cannot be had.
    std::wstring strGetDriverKeyName(os::DeviceHandle hub, std::uint32_t ulPortIndex);
    // Bit mask of the ports selected by `ucPortMask` (bit 0 = port 1) that hold a working device: ports 1
    // to 4 set bits 0 to 3, every higher port sets bit 0.
    std::uint8_t GetPortStatus(const std::wstring& strHubName, std::uint8_t ucPortMask);

private:
    // Sets strRootHubName from the host controller.
    bool GetRootHubName(os::DeviceHandle host);
    // Sets the current-device texts from the descriptor and the device's strings; returns the language
    // identifier finally used.
    std::uint16_t GetDeviceDescriptor(const usb::DeviceDescriptor& descriptor, os::DeviceHandle hub,
                                      std::uint32_t ulPortIndex, std::uint16_t uspLanguageID);
    // The string through the port as the low bytes of its code units; `uspLanguageID` becomes the
    // device's first language. Empty on failure.
    std::wstring GetStringDescriptor(os::DeviceHandle hub, std::uint32_t ulPortIndex, std::uint16_t& uspLanguageID,
                                     std::uint8_t ucIndex);
    void bScanForHardwaeChanges();
    std::string name(const char* operation) const { return owner_.empty() ? operation : owner_ + "::" + operation; }

    // The shared walk's steps, in this form's words (UsbTreeVisitor): the host controllers listed with their
    // descriptions (one that cannot be read ends the walk), each root hub named, and only the hubs on the
    // ports handed on, each after its descriptors and name are read.
    bool hostListed(os::DeviceInfoSet& set, const os::DeviceInfoElement& device, UsbHostController& host) override;
    void hostOpened(const UsbHostController& host, bool opened) override;
    bool listingOutOfMemory() override;
    std::optional<std::wstring> rootHubName(os::DeviceHandle host, const UsbHostController& controller) override;
    void hostFailed(const UsbHostController& host) override;
    void hubEntered(os::DeviceHandle hub, std::uint32_t ulPortCount, int iHubDepth) override;
    void hubNotWalked(UsbHubFailure failure, const std::wstring& hubName, const std::wstring& path) override;
    UsbPortStep port(const UsbPortVisit& visit) override;
    bool portFailed(const UsbPortVisit& visit, bool connectionBlock) override;
    os::ScopedDevice openUsbDevice(const std::wstring& path);

    os::System& system_;
    DebugLog& log_;
    SystemHelpers& helpers_;
    std::string owner_;
    UsbWalkForm form_;
    UsbWalkEvents events_;
    UsbTreeWalk tree_;
    std::wstring strRootHubName;
    // The device read last.
    UsbDeviceTexts current_;
};

}  // namespace common
