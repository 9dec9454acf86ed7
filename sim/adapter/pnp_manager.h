// The simulated PC's Plug and Play manager: the device tree as Windows keeps it. The models of the
// machine's hardware (the USB tree, its host controllers, hubs and devices) report the devices they
// present; the manager gives each its device instance handle, its physical device object name, its
// driver key and its interfaces, publishes the device objects that programs open by name, keeps the
// device's records in the registry, and tells registered dialogs about arrivals and removals.
//
// Names, as Windows forms them
// ----------------------------
//   instance id        "USB\VID_7408&PID_3473\5&2A1F3C4D&0&1" (enumerator \ device id \ instance text)
//   interface path     "\\?\usb#vid_7408&pid_3473#5&2a1f3c4d&0&1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}":
//                      the instance id with "\" turned into "#", then "#" and the interface class GUID, all
//                      in lower case as SetupAPI reports it. The symbolic link a bus driver returns for the
//                      same interface keeps the instance id's case ("USB#VID_7408&PID_3473#5&2A1F3C4D&0&1#
//                      {f18a0e88-...}"). Object names compare without regard to case, and "\\?\" and "\\.\"
//                      reach the same object.
//   physical device    "\Device\USBPDO-<n>" for USB devices (root hubs included), "\Device\NTPNP_PCI<nnnn>"
//   object name        for PCI devices; <n> counts up over the machine's life, so a device that leaves and
//                      comes back has a new one. A model may name its devices' objects itself.
//   driver key         "{class GUID}\<nnnn>": the device's software key below Control\Class, given once per
//                      instance id and kept in the device's Enum key, so it survives re-enumeration.
//
// Registry. Each device that arrives has SYSTEM\CurrentControlSet\Enum\<instance id> with DeviceDesc,
// HardwareID, CompatibleIDs, Service, ClassGUID and Driver, and a "Device Parameters" subkey; its driver
// key exists below SYSTEM\CurrentControlSet\Control\Class\<class GUID>. Nothing is removed on departure.
//
// Life of a device. A device is present from add() to remove(); removing a device removes its children
// first. Its handle (devInst) is never reused; asking a removed device for a property fails with
// CR_NO_SUCH_DEVINST's SetupAPI error. Arrival and removal of each interface reach the dialogs registered
// for its class (DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE with the interface path), and every change of
// the tree reaches every running dialog as DBT_DEVNODES_CHANGED.
//
// Restarts and rescans are the owners' business: the manager passes the class installer's property change
// and a rescan below a node to the model that added the node.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/guid.h"
#include "os/ui.h"
#include "sim/machine/device.h"

namespace sim {

class Machine;

// SetupAPI's error for a device instance handle that no longer names a device (CR_NO_SUCH_DEVINST).
constexpr std::uint32_t kErrorNoSuchDevinst = 0xE000020Bu;
// A 32-bit program on 64-bit Windows asked the class installer to change a device's state.
constexpr std::uint32_t kErrorInWow64 = 0xE0000235u;

// What the manager tells the model behind a device.
class DevNodeOwner {
public:
    virtual ~DevNodeOwner() = default;
    // The class installer's property change: the device's driver stack restarts (the device keeps its
    // physical device object; its children leave and come back).
    virtual void restartDevice(std::uint32_t devInst) = 0;
    // A hardware rescan reached the device: whatever was waiting to be detected below it is detected now.
    virtual void rescan(std::uint32_t /*devInst*/) {}
};

struct DevNodeInterface {
    os::Guid interfaceClass;
    std::shared_ptr<Device> device;  // the object the interface path opens (may be null: not openable)
    std::wstring path;               // empty: formed from the instance id and the class
};

// A device as its model presents it.
struct DevNodeSpec {
    std::wstring instanceId;
    std::uint32_t parent = 0;  // devInst of the parent; 0: below the root of the tree
    os::Guid setupClass;
    std::wstring description;
    std::vector<std::wstring> hardwareIds;
    std::vector<std::wstring> compatibleIds;
    std::wstring service;
    std::wstring pdoName;  // empty: "\Device\USBPDO-<n>" (or NTPNP_PCI for enumerator PCI) is given
    std::vector<DevNodeInterface> interfaces;
    DevNodeOwner* owner = nullptr;
};

struct DevNode {
    std::uint32_t devInst = 0;
    DevNodeSpec spec;
    std::wstring enumerator;  // the instance id's first part
    std::wstring pdoName;
    std::wstring driverKey;
    std::vector<std::wstring> interfacePaths;  // as SetupAPI reports them, one per interface its description names
    std::vector<std::wstring> interfaceNames;  // object names of its interfaces, withdrawn on removal
    std::vector<std::wstring> publishedNames;  // other object names, withdrawn on removal
    bool present = true;
};

class PnpManager {
public:
    explicit PnpManager(Machine& machine);

    // The root of the device tree (CM_Locate_DevNodeW with no device id).
    static constexpr std::uint32_t kRootDevInst = 1;

    // A device arrives: it gets its handle, names and registry records, its interfaces are published and
    // announced. Returns its devInst.
    std::uint32_t add(DevNodeSpec spec);
    // The device and everything below it leave.
    void remove(std::uint32_t devInst);
    // Publishes another object name for a present device (withdrawn when it leaves).
    void publish(std::uint32_t devInst, const std::wstring& name, std::shared_ptr<Device> device);
    // Withdraws the names publish() added (a restart of the device's driver stack); its interfaces stay.
    void withdrawPublished(std::uint32_t devInst);

    const DevNode* node(std::uint32_t devInst) const;
    // Present devices in the order they arrived.
    std::vector<const DevNode*> presentNodes() const;
    std::vector<std::uint32_t> children(std::uint32_t devInst) const;
    // The symbolic link form of an interface path (the instance id's case, "\\?\" removed).
    static std::wstring SymbolicLinkName(const std::wstring& instanceId, const os::Guid& interfaceClass);
    static std::wstring InterfacePath(const std::wstring& instanceId, const os::Guid& interfaceClass);

    // Requests programs make through SetupAPI and the configuration manager.
    void restartDevice(std::uint32_t devInst);
    void rescan(std::uint32_t devInst);

    // --- notifications ---
    using Listener = std::function<void(const os::DeviceChange&)>;
    // Interface arrivals and removals of one class reach `listener`; kept until unsubscribe(owner).
    void subscribe(std::uint32_t owner, const os::Guid& interfaceClass, Listener listener);
    // Every change of the tree (DBT_DEVNODES_CHANGED), as a top-level window receives it.
    void subscribeTreeChanges(std::uint32_t owner, Listener listener);
    void unsubscribe(std::uint32_t owner);

    // --- saving and loading: the counters that keep names unique over the machine's life ---
    struct Counters {
        std::uint32_t nextDevInst = 2;
        std::uint32_t nextUsbPdo = 0;
        std::uint32_t nextPciPdo = 0;
    };
    const Counters& counters() const { return counters_; }
    void restoreCounters(const Counters& counters) { counters_ = counters; }

private:
    std::wstring driverKeyFor(const DevNodeSpec& spec);
    void writeEnumKey(const DevNode& node);
    void announce(const DevNode& node, std::uint32_t event);

    struct Subscription {
        std::uint32_t owner = 0;
        std::optional<os::Guid> interfaceClass;  // none: tree changes
        Listener listener;
    };

    Machine& machine_;
    std::map<std::uint32_t, DevNode> nodes_;  // every device that ever arrived, by devInst
    std::vector<std::uint32_t> arrivalOrder_;
    std::vector<Subscription> subscriptions_;
    Counters counters_;
};

}  // namespace sim
