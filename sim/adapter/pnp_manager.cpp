/*
 * Turns the descriptions that hardware models hand to add() into DevNode records, registry entries
 * and openable objects, and takes the objects back in remove(). nodes_ keeps a record after its
 * device has left, with present cleared, while arrivalOrder_ holds just the devices that are here,
 * so listings and the child search run over arrivalOrder_ and look the records up. Both add() and
 * remove() bring this state up to date before calling announce(), because listeners run inside
 * that call and may ask about the tree. Restart and rescan requests change nothing here
 * themselves; they go on to the node's owner.
 */
#include "sim/adapter/pnp_manager.h"

#include <algorithm>
#include <cstdio>

#include "common/wide_text.h"
#include "os/registry.h"
#include "sim/machine/machine.h"
#include "sim/adapter/registry_store.h"

namespace sim {
namespace {

const wchar_t kEnumRoot[] = L"SYSTEM\\CurrentControlSet\\Enum\\";
const wchar_t kClassRoot[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\";

// Converts just the letters A to Z, whatever the locale; other characters pass unchanged.
std::wstring LowerCase(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

// An id without a backslash comes back whole, because find() then gives npos and substr() takes
// everything.
std::wstring Enumerator(const std::wstring& instanceId) { return instanceId.substr(0, instanceId.find(L'\\')); }

}  // namespace

PnpManager::PnpManager(Machine& machine) : machine_(machine) {}

std::wstring PnpManager::SymbolicLinkName(const std::wstring& instanceId, const os::Guid& interfaceClass) {
    std::wstring name = instanceId;
    std::replace(name.begin(), name.end(), L'\\', L'#');
    return name + L"#" + interfaceClass.text(false);
}

std::wstring PnpManager::InterfacePath(const std::wstring& instanceId, const os::Guid& interfaceClass) {
    return L"\\\\?\\" + LowerCase(SymbolicLinkName(instanceId, interfaceClass));
}

// A device with a stored Driver value gets that key again; otherwise the lowest number whose class
// key does not exist is chosen. With 0000 and 0002 taken, the result ends in 0001. The number is
// not reserved here.
std::wstring PnpManager::driverKeyFor(const DevNodeSpec& spec) {
    RegistryStore& registry = machine_.registry();
    const std::wstring enumKey = kEnumRoot + spec.instanceId;
    RegistryValue stored;
    if (registry.query(enumKey, L"Driver", stored) == 0 && stored.type == os::kRegSz) {
        return common::FromUtf16Le(stored.data.data(), stored.data.size());
    }
    // The first free instance number of the class.
    const std::wstring classText = spec.setupClass.text();
    for (unsigned n = 0; n < 10000; ++n) {
        wchar_t number[8];
        std::swprintf(number, 8, L"%04u", n);
        const std::wstring key = classText + L"\\" + number;
        if (!registry.keyExists(kClassRoot + key)) return key;
    }
    return classText + L"\\9999";
}

void PnpManager::writeEnumKey(const DevNode& node) {
    RegistryStore& registry = machine_.registry();
    const std::wstring key = kEnumRoot + node.spec.instanceId;
    registry.createKey(key + L"\\Device Parameters");
    // Marks the number from driverKeyFor() as taken; without this key the next new device of the
    // class would be given the same one.
    registry.createKey(kClassRoot + node.driverKey);
    registry.set(key, L"DeviceDesc", os::kRegSz, RegistryStore::Text(node.spec.description));
    registry.set(key, L"HardwareID", os::kRegMultiSz, RegistryStore::MultiText(node.spec.hardwareIds));
    if (!node.spec.compatibleIds.empty()) {
        registry.set(key, L"CompatibleIDs", os::kRegMultiSz, RegistryStore::MultiText(node.spec.compatibleIds));
    }
    if (!node.spec.service.empty()) registry.set(key, L"Service", os::kRegSz, RegistryStore::Text(node.spec.service));
    registry.set(key, L"ClassGUID", os::kRegSz, RegistryStore::Text(LowerCase(node.spec.setupClass.text())));
    registry.set(key, L"Driver", os::kRegSz, RegistryStore::Text(node.driverKey));
}

std::uint32_t PnpManager::add(DevNodeSpec spec) {
    DevNode node;
    node.devInst = counters_.nextDevInst++;
    node.enumerator = Enumerator(spec.instanceId);
    // A name supplied by the model uses up no counter. With nextPciPdo at 7, a PCI device becomes
    // \Device\NTPNP_PCI0007; any other enumerator gets the USBPDO form.
    if (!spec.pdoName.empty()) {
        node.pdoName = spec.pdoName;
    } else if (common::EqualsNoCase(node.enumerator, L"PCI")) {
        wchar_t name[40];
        std::swprintf(name, 40, L"\\Device\\NTPNP_PCI%04u", counters_.nextPciPdo++);
        node.pdoName = name;
    } else {
        node.pdoName = L"\\Device\\USBPDO-" + std::to_wstring(counters_.nextUsbPdo++);
    }
    // The enumerator and object name had to be read before this move; later steps use node.spec.
    node.spec = std::move(spec);
    node.driverKey = driverKeyFor(node.spec);
    for (const DevNodeInterface& iface : node.spec.interfaces) {
        const std::wstring path =
            iface.path.empty() ? InterfacePath(node.spec.instanceId, iface.interfaceClass) : iface.path;
        node.interfacePaths.push_back(path);
        // An interface without an object still has its path listed and its arrival announced, but
        // there is nothing to open or to withdraw later.
        if (iface.device) {
            machine_.addDevice(path, iface.device);
            node.interfaceNames.push_back(path);
        }
    }
    writeEnumKey(node);
    const std::uint32_t devInst = node.devInst;
    arrivalOrder_.push_back(devInst);
    // Inserting into a std::map leaves references valid, so stored survives a listener that adds
    // further devices during announce().
    const DevNode& stored = nodes_[devInst] = std::move(node);
    announce(stored, os::kDbtDeviceArrival);
    return devInst;
}

void PnpManager::publish(std::uint32_t devInst, const std::wstring& name, std::shared_ptr<Device> device) {
    auto it = nodes_.find(devInst);
    if (it == nodes_.end() || !it->second.present) return;
    machine_.addDevice(name, std::move(device));
    it->second.publishedNames.push_back(name);
}

// Does not test present, because remove() has already cleared that flag when it calls this.
// Emptying the list makes a repeated call harmless.
void PnpManager::withdrawPublished(std::uint32_t devInst) {
    auto it = nodes_.find(devInst);
    if (it == nodes_.end()) return;
    for (const std::wstring& name : it->second.publishedNames) machine_.removeDevice(name);
    it->second.publishedNames.clear();
}

// An unknown or departed device is ignored, so a second call announces nothing. children() returns
// its own list, which lets the recursion shorten arrivalOrder_ during the loop. For device 2 with
// child 3 and grandchild 4, the order is 4, 3, 2.
void PnpManager::remove(std::uint32_t devInst) {
    auto it = nodes_.find(devInst);
    if (it == nodes_.end() || !it->second.present) return;
    // Children leave first, deepest first, as the bus drivers report them.
    for (std::uint32_t child : children(devInst)) remove(child);
    DevNode& node = it->second;
    node.present = false;
    for (const std::wstring& name : node.interfaceNames) machine_.removeDevice(name);
    node.interfaceNames.clear();
    withdrawPublished(devInst);
    arrivalOrder_.erase(std::remove(arrivalOrder_.begin(), arrivalOrder_.end(), devInst), arrivalOrder_.end());
    announce(node, os::kDbtDeviceRemoveComplete);
}

// Also finds devices that have left, so callers must check present; null means the handle was
// never given out.
const DevNode* PnpManager::node(std::uint32_t devInst) const {
    auto it = nodes_.find(devInst);
    return it == nodes_.end() ? nullptr : &it->second;
}

std::vector<const DevNode*> PnpManager::presentNodes() const {
    std::vector<const DevNode*> out;
    for (std::uint32_t devInst : arrivalOrder_) out.push_back(&nodes_.at(devInst));
    return out;
}

std::vector<std::uint32_t> PnpManager::children(std::uint32_t devInst) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t id : arrivalOrder_) {
        if (nodes_.at(id).spec.parent == devInst) out.push_back(id);
    }
    return out;
}

void PnpManager::restartDevice(std::uint32_t devInst) {
    const DevNode* n = node(devInst);
    if (n && n->present && n->spec.owner) n->spec.owner->restartDevice(devInst);
}

void PnpManager::rescan(std::uint32_t devInst) {
    // A rescan of a node reaches every device below it.
    std::vector<std::uint32_t> reached;
    // The root has no DevNode, and devices directly below it may carry parent 0, which
    // children(kRootDevInst) would not match. The whole arrival list is taken instead.
    if (devInst == kRootDevInst) {
        reached = arrivalOrder_;
    } else {
        // Collects the node and its descendants before any owner is called, since owners may add
        // or remove devices while rescanning.
        std::vector<std::uint32_t> pending{devInst};
        while (!pending.empty()) {
            const std::uint32_t id = pending.back();
            pending.pop_back();
            reached.push_back(id);
            for (std::uint32_t child : children(id)) pending.push_back(child);
        }
    }
    for (std::uint32_t id : reached) {
        // Looked up afresh, because an earlier owner's rescan may have removed this device.
        const DevNode* n = node(id);
        if (n && n->present && n->spec.owner) n->spec.owner->rescan(id);
    }
}

void PnpManager::subscribe(std::uint32_t owner, const os::Guid& interfaceClass, Listener listener) {
    subscriptions_.push_back(Subscription{owner, interfaceClass, std::move(listener)});
}

void PnpManager::subscribeTreeChanges(std::uint32_t owner, Listener listener) {
    subscriptions_.push_back(Subscription{owner, std::nullopt, std::move(listener)});
}

// Drops both the interface and the tree subscriptions of the owner.
void PnpManager::unsubscribe(std::uint32_t owner) {
    subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                                        [owner](const Subscription& s) { return s.owner == owner; }),
                         subscriptions_.end());
}

void PnpManager::announce(const DevNode& node, std::uint32_t event) {
    // A listener may subscribe or unsubscribe while it is told; tell a copy.
    const std::vector<Subscription> subscriptions = subscriptions_;
    for (std::size_t i = 0; i < node.spec.interfaces.size(); ++i) {
        const os::Guid& cls = node.spec.interfaces[i].interfaceClass;
        for (const Subscription& s : subscriptions) {
            if (s.interfaceClass && *s.interfaceClass == cls) {
                // The broadcast names the interface by its symbolic link, in the instance id's case.
                const std::wstring name = L"\\\\?\\" + SymbolicLinkName(node.spec.instanceId, cls);
                s.listener(os::DeviceChange{event, os::kDbtDevTypDeviceInterface, cls, name});
            }
        }
    }
    // Tree listeners are told once per arrival or removal, after the interface listeners, even
    // when the device has no interfaces or several.
    for (const Subscription& s : subscriptions) {
        if (!s.interfaceClass) s.listener(os::DeviceChange{os::kDbtDevNodesChanged, 0, {}, {}});
    }
}

}  // namespace sim
