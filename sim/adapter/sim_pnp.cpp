// The simulated process's view of Plug and Play: SetupAPI device-information sets over the machine's
// device tree, and the configuration manager library.
#include <algorithm>

#include "sim/adapter/sim_process.h"

namespace sim {
namespace {

// How long the class installer takes to stop and start a device's driver stack.
constexpr Nanos kClassInstallerRestartTime = 200 * kMillisecond;

// A set holds the devices (and their interfaces) that matched when it was built; their properties are read
// live, so a device that has left since answers CR_NO_SUCH_DEVINST.
class SimDeviceInfoSet : public os::DeviceInfoSet {
public:
    struct Interface {
        os::Guid interfaceClass;
        std::wstring path;
        std::uint32_t devInst;
    };

    SimDeviceInfoSet(SimProcess& process, std::vector<std::uint32_t> devices, std::vector<Interface> interfaces,
                     os::Guid setClass)
        : p_(process), devices_(std::move(devices)), interfaces_(std::move(interfaces)), setClass_(setClass) {}

    // Counts only the interfaces of the asked class, while reserved records the position among all
    // of them, plus one. With classes A, B, A in the set, index 1 of A passes i = 0, skips i = 1
    // and returns i = 2 with reserved = 3. An index past the last match ends the walk with
    // kErrorNoMoreItems.
    bool enumInterface(const os::Guid& interfaceClass, std::uint32_t index, os::DeviceInterfaceElement& out) override {
        std::uint32_t seen = 0;
        for (std::size_t i = 0; i < interfaces_.size(); ++i) {
            if (!(interfaces_[i].interfaceClass == interfaceClass)) continue;
            if (seen++ == index) {
                out.interfaceClass = interfaceClass;
                out.flags = 1;  // SPINT_ACTIVE
                out.reserved = i + 1;
                return ok();
            }
        }
        return fail(os::kErrorNoMoreItems);
    }

    bool interfaceDetail(const os::DeviceInterfaceElement& iface, std::wstring& devicePath,
                         os::DeviceInfoElement& device) override {
        // reserved is the one-based position that enumInterface sets, so 0 cannot have come from
        // it, and the upper bound keeps the index below inside interfaces_.
        if (iface.reserved == 0 || iface.reserved > interfaces_.size()) return fail(os::kErrorInvalidParameter);
        const Interface& i = interfaces_[iface.reserved - 1];
        devicePath = i.path;
        return element(i.devInst, device);
    }

    bool enumDevice(std::uint32_t index, os::DeviceInfoElement& out) override {
        if (index >= devices_.size()) return fail(os::kErrorNoMoreItems);
        return element(devices_[index], out);
    }

    bool registryProperty(const os::DeviceInfoElement& device, std::uint32_t property, std::uint32_t& type,
                          os::Bytes& data, std::uint32_t capacity, std::uint32_t& required) override {
        const DevNode* node = live(device);
        // Cleared first so that the failures below that have no size to give report 0.
        required = 0;
        if (!node) return fail(kErrorNoSuchDevinst);
        const std::optional<os::Bytes> found = propertyOf(*node, property, type);
        if (!found) return fail(os::kErrorInvalidData);
        const os::Bytes& value = *found;
        required = static_cast<std::uint32_t>(value.size());
        // A buffer that is too small leaves data alone, but required and type are already set, so
        // a caller can ask with capacity 0 and then again with the size. A description of "AB"
        // needs 2 * 2 + 2 = 6 bytes.
        if (value.size() > capacity) return fail(os::kErrorInsufficientBuffer);
        data = value;
        return ok();
    }

    bool instanceId(const os::DeviceInfoElement& device, std::wstring& out) override {
        const DevNode* node = live(device);
        if (!node) return fail(kErrorNoSuchDevinst);
        out = node->spec.instanceId;
        return ok();
    }

    // The class is the one classDevices was asked for, or a default GUID for a set of all classes;
    // the machine name is emptied because the devices belong to this machine.
    bool listDetail(os::Guid& classGuid, std::wstring& remoteMachine) override {
        classGuid = setClass_;
        remoteMachine.clear();
        return ok();
    }

    // First half of a device-state change: it only stores the request under the device, replacing
    // an earlier one, and callClassInstaller carries it out. The kind of change is not judged here
    // but there.
    bool setPropertyChangeParams(const os::DeviceInfoElement& device, std::uint32_t stateChange, std::uint32_t scope,
                                 std::uint32_t hwProfile) override {
        if (!live(device)) return fail(kErrorNoSuchDevinst);
        if (scope != os::kDicsFlagGlobal && scope != os::kDicsFlagConfigSpecific) return fail(os::kErrorInvalidParameter);
        params_[device.devInst] = Params{stateChange, scope, hwProfile};
        return ok();
    }

    // Second half of the change. The checks run from the function code to the device, its stored
    // parameters, the program's bitness and the kind of change, and the first that fails sets the
    // last error. The stored parameters stay after a restart, so a further call repeats it.
    bool callClassInstaller(std::uint32_t installFunction, const os::DeviceInfoElement& device) override {
        if (installFunction != os::kDifPropertyChange) return fail(os::kErrorInvalidParameter);
        if (!live(device)) return fail(kErrorNoSuchDevinst);
        auto params = params_.find(device.devInst);
        if (params == params_.end()) return fail(os::kErrorInvalidParameter);
        // The device-state change of a 64-bit system's drivers is refused to 32-bit programs.
        if (p_.machine().os().wow64 && !p_.program().bits64) return fail(kErrorInWow64);
        // Only restarts are modelled: nothing in this system disables or enables a device.
        if (params->second.stateChange != os::kDicsPropChange) return fail(os::kErrorNotSupported);
        p_.machine().scheduler().sleep(kClassInstallerRestartTime);
        p_.machine().pnp().restartDevice(device.devInst);
        return ok();
    }

private:
    struct Params {
        std::uint32_t stateChange, scope, hwProfile;
    };

    // The node of a device that is known to the tree, present and a member of this set; otherwise
    // null. The lookup is repeated on each call because a device may leave between two calls.
    const DevNode* live(const os::DeviceInfoElement& device) const {
        const DevNode* node = p_.machine().pnp().node(device.devInst);
        if (!node || !node->present) return nullptr;
        if (std::find(devices_.begin(), devices_.end(), device.devInst) == devices_.end()) return nullptr;
        return node;
    }
    // Unlike live, this asks only that the tree still knows the device, not that it is present, so
    // enumeration can name a device whose properties can no longer be read.
    bool element(std::uint32_t devInst, os::DeviceInfoElement& out) {
        const DevNode* node = p_.machine().pnp().node(devInst);
        if (!node) return fail(kErrorNoSuchDevinst);
        out.classGuid = node->spec.setupClass;
        out.devInst = devInst;
        return ok();
    }
    // A property's registry type and data; nothing for a property the device does not have.
    static std::optional<os::Bytes> propertyOf(const DevNode& node, std::uint32_t property, std::uint32_t& type) {
        // An empty text counts as a property the device lacks, and type is written only when there
        // is data to go with it.
        auto text = [&](const std::wstring& value) -> std::optional<os::Bytes> {
            if (value.empty()) return std::nullopt;
            type = os::kRegSz;
            return RegistryStore::Text(value);
        };
        auto texts = [&](const std::vector<std::wstring>& values) -> std::optional<os::Bytes> {
            if (values.empty()) return std::nullopt;
            type = os::kRegMultiSz;
            return RegistryStore::MultiText(values);
        };
        switch (property) {
            case os::kSpdrpDeviceDesc: return text(node.spec.description);
            case os::kSpdrpHardwareId: return texts(node.spec.hardwareIds);
            case os::kSpdrpCompatibleIds: return texts(node.spec.compatibleIds);
            case os::kSpdrpService: return text(node.spec.service);
            case os::kSpdrpClassGuid: return text(node.spec.setupClass.text(false));
            case os::kSpdrpDriver: return text(node.driverKey);
            case os::kSpdrpPhysicalDeviceObjectName: return text(node.pdoName);
            case os::kSpdrpEnumeratorName: return text(node.enumerator);
            default: return std::nullopt;
        }
    }
    bool ok() {
        p_.setLastError(0);
        return true;
    }
    bool fail(std::uint32_t error) {
        p_.setLastError(error);
        return false;
    }

    SimProcess& p_;
    std::vector<std::uint32_t> devices_;
    std::vector<Interface> interfaces_;
    os::Guid setClass_;
    std::map<std::uint32_t, Params> params_;
};

// Results come back as CR codes and the thread's last error is left alone, unlike in the
// device-information set.
class SimConfigManager : public os::ConfigManager {
public:
    explicit SimConfigManager(SimProcess& process) : p_(process) {}

    // An empty id names the root of the tree. Otherwise only present devices are searched,
    // ignoring case, and devInst keeps its value when none matches.
    std::optional<std::uint32_t> locateDevNode(std::uint32_t& devInst, const std::wstring& deviceId,
                                               std::uint32_t /*flags*/) override {
        if (deviceId.empty()) {
            devInst = PnpManager::kRootDevInst;
            return os::kCrSuccess;
        }
        for (const DevNode* node : p_.machine().pnp().presentNodes()) {
            if (common::EqualsNoCase(node->spec.instanceId, deviceId)) {
                devInst = node->devInst;
                return os::kCrSuccess;
            }
        }
        return os::kCrNoSuchDevnode;
    }

    std::optional<std::uint32_t> reenumerateDevNode(std::uint32_t devInst, std::uint32_t /*flags*/) override {
        const DevNode* node = p_.machine().pnp().node(devInst);
        // The root is let through without a look at its node; other devices must be present to be
        // rescanned.
        if (devInst != PnpManager::kRootDevInst && (!node || !node->present)) return os::kCrNoSuchDevnode;
        p_.machine().pnp().rescan(devInst);
        return os::kCrSuccess;
    }

private:
    SimProcess& p_;
};

}  // namespace

// Builds a set in one pass over the present devices. Without kDigcfDeviceInterface the class is
// compared with the device's setup class, with it the class is compared with those of its
// interfaces; kDigcfAllClasses accepts either kind whatever classGuid says.
std::unique_ptr<os::DeviceInfoSet> SimPlugAndPlay::classDevices(const os::Guid* classGuid, const std::wstring& enumerator,
                                                                 std::uint32_t flags) {
    const bool interfaces = (flags & os::kDigcfDeviceInterface) != 0;
    const bool allClasses = (flags & os::kDigcfAllClasses) != 0;
    if (!classGuid && !allClasses) {
        p_.setLastError(os::kErrorInvalidParameter);
        return nullptr;
    }
    // Only present devices are kept in the simulated tree, so every set holds present devices alone.
    std::vector<std::uint32_t> devices;
    std::vector<SimDeviceInfoSet::Interface> found;
    for (const DevNode* node : p_.machine().pnp().presentNodes()) {
        if (!enumerator.empty() && !common::EqualsNoCase(node->enumerator, enumerator)) continue;
        bool take = false;
        for (std::size_t i = 0; i < node->spec.interfaces.size(); ++i) {
            const os::Guid& cls = node->spec.interfaces[i].interfaceClass;
            if (interfaces && (allClasses || (classGuid && cls == *classGuid))) {
                // interfacePaths runs parallel to spec.interfaces, so index i must be valid in
                // both. A device with two matching interfaces adds two entries here but, through
                // take, is listed once in devices.
                found.push_back({cls, node->interfacePaths[i], node->devInst});
                take = true;
            }
        }
        if (!interfaces) take = allClasses || (classGuid && node->spec.setupClass == *classGuid);
        if (take) devices.push_back(node->devInst);
    }
    p_.setLastError(0);
    return std::make_unique<SimDeviceInfoSet>(p_, std::move(devices), std::move(found),
                                              classGuid && !allClasses ? *classGuid : os::Guid{});
}

// Models loading the library: a machine set up without it gives null and the module-not-found
// error.
std::unique_ptr<os::ConfigManager> SimPlugAndPlay::loadConfigManager() {
    if (!p_.machine().os().configManagerLibrary) {
        p_.setLastError(os::kErrorModNotFound);
        return nullptr;
    }
    return std::make_unique<SimConfigManager>(p_);
}

}  // namespace sim
