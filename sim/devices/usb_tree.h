// A USB host controller of the simulated PC with the tree of hubs and devices behind it.
//
// The model
// ---------
// Host controller. A PCI device (instance id "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssssss&REV_rr\3&hhhhhhhh&0&ss")
// of the USB setup class with one interface of the host-controller class; opening that interface answers
// IOCTL_USB_GET_ROOT_HUB_NAME and IOCTL_USB_GET_HCD_DRIVERKEY_NAME. Its description and PCI ids come from
// the scenario; the interface path can be given outright (to model odd paths).
//
// USB stack. The host controller's driver names the devices below it with one enumerator: "USB" for
// Windows' own stack, another maker's ("IUSB3", "AMDUSB30", "NUSB3" ...) for theirs. A stack that names
// hubs by bare GUIDs gives every hub a physical device object "\Device\{G}" (G a new GUID each time it
// arrives) and answers the hub's connection name as "{G'}", where G' is G with its first field plus one
// (wrapping from FFFFFFFF to 00000000); the hub's objects are published under both names.
//
// Root hub. "<enumerator>\ROOT_HUB30\4&hhhhhhhh&0&0" (ROOT_HUB20 for a USB 2.0 controller), a hub with the
// configured number of ports.
//
// Devices on ports. A port holds a hub controller's side, another maker's hub, a plain device, or any
// model that sits on USB (a storage bridge). A device's instance id is "<enumerator>\VID_vvvv&PID_pppp\"
// followed by its serial number (when the scenario says Windows uses it) or by a generated text
// "<level>&<hash of the parent's instance id>&0&<port>" (level 5 below the root hub, 6 one hub further
// down ...); the instance id, and so the driver key, stay the same whenever the device comes back to the
// same port. Every device gets a new physical device object name on every arrival. Hubs answer the hub
// I/O controls of common/usb_contract.h from the tree: node information, connection information of each
// port (and its _EX form), descriptors through a port, the connection name and driver key name of the
// device on a port.
//
// Time. At power-on everything present is there at once. Afterwards a device arrives the enumeration time
// after its port's hub has arrived or after it came back on the bus itself; a device that leaves the bus
// takes everything behind it along (their devices keep running but lose their link: an open flash
// download of a hub controller ends). A restart of the host controller (the class installer's property
// change on its PCI device) removes the whole tree at once and brings the root hub back after the restart
// time; a restart of a USB device's stack removes its children and brings them back after the enumeration
// time, while the device keeps its physical device object. A port can be set to show its device only after
// a hardware rescan.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/guid.h"
#include "sim/machine/device_model.h"
#include "sim/adapter/pnp_manager.h"
#include "sim/machine/scheduler.h"

namespace sim {

class UsbHubObject;
class UsbHostControllerObject;

// What hangs on a port, as the scenario describes it.
struct UsbNodeConfig {
    enum class Kind { Model, Hub, Device };
    Kind kind = Kind::Device;
    // Model: a model of the machine by id, and which of its functions sits here.
    std::string modelId;
    int function = 0;
    // Hub and Device: the device itself.
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdUSB = 0x0200;
    std::uint16_t bcdDevice = 0x0100;
    std::uint8_t deviceClass = 0;
    std::uint8_t ports = 4;  // Hub
    std::map<int, std::wstring> strings;
    std::wstring description;
    // Below a hub (a Hub, or a model that is a hub): port number -> what hangs there.
    std::map<int, UsbNodeConfig> children;
    // How Windows treats it.
    bool serialInstance = false;            // the serial number is the instance text
    std::optional<std::wstring> nodeName;   // the connection name its hub answers instead of the real one
    bool appearsAfterRescan = false;        // detected only by a hardware rescan
    std::optional<os::Guid> braceGuid;      // the first GUID a brace-naming stack gives this hub
};

struct UsbHostControllerConfig {
    std::string id = "usb";
    std::wstring description = L"USB xHCI Compliant Host Controller";
    std::uint16_t pciVendor = 0x8086;
    std::uint16_t pciDevice = 0x1E31;
    std::uint8_t revision = 0x04;
    std::uint32_t subsystem = 0;
    std::uint8_t slot = 0xA0;
    std::wstring interfacePath;  // empty: formed from the instance id
    std::wstring enumerator = L"USB";
    bool braceHubNames = false;
    bool usb3 = true;
    std::uint8_t rootPorts = 4;
    std::map<int, UsbNodeConfig> ports;
    Nanos restartTime = 1000 * kMillisecond;
    Nanos enumerationTime = 100 * kMillisecond;
};

class UsbHostController : public DeviceModel, public DevNodeOwner, public UsbDevice::Listener {
public:
    static constexpr const char* kKind = "usb_host_controllers";

    UsbHostController(Machine& machine, UsbHostControllerConfig config);
    ~UsbHostController() override;

    // --- DeviceModel ---
    std::string kind() const override { return kKind; }
    std::string id() const override { return config_.id; }
    void start(Machine& machine) override;
    nlohmann::json configJson() const override;
    nlohmann::json stateJson(Blobs& blobs) override;
    void restoreState(const nlohmann::json& state, const Blobs& blobs) override;
    std::string describe() override;
    nlohmann::json report() override;

    // --- DevNodeOwner ---
    void restartDevice(std::uint32_t devInst) override;
    void rescan(std::uint32_t devInst) override;

    // --- UsbDevice::Listener ---
    void busChanged(UsbDevice& device) override;

    const UsbHostControllerConfig& config() const { return config_; }
    std::uint32_t restarts() const { return restarts_; }

    // A node of the tree while the machine runs (the root hub has no config).
    struct Node;
    // Where a model's function sits: depth (1 on a root-hub port), port and the parent's port count, and
    // the hub function above it (none on a root-hub port); none when this tree does not hold it.
    struct Place {
        int depth = 0;
        int port = 0;
        int parentPorts = 0;
        bool present = false;
        UsbDevice* above = nullptr;
        int aboveFunction = 0;
    };
    std::optional<Place> placeOf(const DeviceModel& model, int function) const;

    // The answers of the host controller's and the hubs' device objects.
    os::IoControlResult hostControllerRequest(std::uint32_t code, const os::Bytes& request, os::Bytes& reply);
    os::IoControlResult hubRequest(Node& hub, std::uint32_t code, const os::Bytes& request, os::Bytes& reply);

private:
    friend class UsbPortContextImpl;
    void buildNodes();
    void arriveController();
    void arrive(Node& node);
    void scheduleArrival(Node& node, Nanos after);
    void scheduleChildren(Node& node, std::optional<Nanos> after);
    void leave(Node& node);
    void cancelPending(Node& node);
    std::wstring instanceIdOf(const Node& node) const;
    std::wstring hubLinkName(const Node& node) const;
    Node* nodeByDevInst(std::uint32_t devInst);
    void forEach(Node& node, const std::function<void(Node&)>& visit);
    void describeNode(const Node& node, int indent, std::string& out) const;
    nlohmann::json reportNode(const Node& node) const;

    Machine& machine_;
    UsbHostControllerConfig config_;
    std::unique_ptr<Node> root_;
    std::uint32_t pciDevInst_ = 0;
    std::shared_ptr<UsbHostControllerObject> controllerObject_;
    std::uint32_t restarts_ = 0;
    std::optional<Nanos> backAt_;  // restarting: when the root hub returns
    std::optional<Scheduler::EventId> backEvent_;
    std::uint32_t braceSerial_ = 0;
    bool started_ = false;
    bool poweringOn_ = false;  // while the machine starts: everything on the bus is there at once
};

}  // namespace sim
