/*
 * Simulates a USB host controller with its tree of hubs and devices, as Plug and Play and the I/O
 * controls of the USB stack show it. Starting it builds one node for each configured port, present
 * or not; after that, nodes are not created or destroyed but arrive and leave. An arrival adds a
 * device node to the PnP manager, tells the device and then brings on the ports below, while a
 * departure takes the subtree away from the bottom up. Bus changes, restarts and rescans all end
 * in these two steps. Requests to a hub are answered mostly from the view of each device taken
 * when it arrived.
 */
#include "sim/devices/usb_tree.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "common/byte_order.h"
#include "common/usb_contract.h"
#include "common/wide_text.h"
#include "os/pnp.h"
#include "sim/machine/machine.h"
#include "sim/machine/saved_values.h"
#include "sim/scenarios/scenario.h"

namespace sim {

namespace usb = common::usb;

namespace {

// The host controller's and the hubs' answers take this long.
constexpr Nanos kHubRequestTime = kMillisecond;

const os::Guid kUsbClass = os::GuidOf(usb::GUID_DEVCLASS_USB);
const os::Guid kHubInterface = os::GuidOf(usb::GUID_DEVINTERFACE_USB_HUB);
const os::Guid kDeviceInterface = os::GuidOf(usb::GUID_DEVINTERFACE_USB_DEVICE);
const os::Guid kHostControllerInterface = os::GuidOf(usb::GUID_DEVINTERFACE_USB_HOST_CONTROLLER);

// The 32-bit FNV-1a hash, taken over whole 16-bit units instead of bytes and over the upper-case
// text, so names that differ in case alone hash alike. It depends on nothing but the text, which
// keeps the instance ids made from it equal from run to run.
std::uint32_t Fnv1a(const std::wstring& text) {
    std::uint32_t h = 2166136261u;
    for (wchar_t c : common::UpperCase(text)) {
        h ^= static_cast<std::uint32_t>(c) & 0xFFFF;
        h *= 16777619u;
    }
    return h;
}

// `digits` is the least width, filled with zeros, and not a limit: Hex(3, 2) gives 03, but
// Hex(0x123, 2) gives 123. The buffer has room for the eight digits a 32-bit value can need.
std::wstring Hex(std::uint32_t value, int digits, bool upper = true) {
    wchar_t text[16];
    std::swprintf(text, 16, upper ? L"%0*X" : L"%0*x", digits, value);
    return text;
}

// A name structure (USB_ROOT_HUB_NAME, USB_NODE_CONNECTION_NAME ...): `header` bytes before the name.
// Too small a buffer gets the length it needs and no name, as the USB stack answers.
os::IoControlResult NameReply(const std::wstring& name, std::uint32_t header, std::uint32_t lengthAt, os::Bytes& reply) {
    const os::Bytes units = common::ToUtf16Le(name);
    // The length counts the header, the UTF-16 text and its two-byte terminator: a name of 10
    // characters after a header of 4 bytes makes 4 + 20 + 2 = 26.
    const std::uint32_t actual = header + static_cast<std::uint32_t>(units.size()) + 2;
    if (reply.size() < header + 2) return Failed(os::kErrorInsufficientBuffer);
    common::PutLe32(&reply[lengthAt], actual);
    // This still completes with success, so the caller can read the needed length from the reply
    // and ask again with a larger buffer.
    if (reply.size() < actual) {
        reply[header] = reply[header + 1] = 0;
        return Completed(header + 2);
    }
    std::copy(units.begin(), units.end(), reply.begin() + header);
    reply[header + units.size()] = reply[header + units.size() + 1] = 0;
    return Completed(actual);
}

// A device that the scenario describes in place: another maker's hub or a plain device. It is always on
// the bus.
class PlainUsbDevice : public UsbDevice {
public:
    explicit PlainUsbDevice(const UsbNodeConfig& config) : config_(config) {}

    bool onBus(int) override { return true; }

    UsbDeviceView view(int) override {
        const bool hub = config_.kind == UsbNodeConfig::Kind::Hub;
        UsbDeviceView v;
        v.deviceDescriptor = UsbDeviceDescriptor(config_.bcdUSB, hub ? usb::kHubClass : config_.deviceClass, hub ? 1 : 0,
                                                 config_.vendorId, config_.productId, config_.bcdDevice, config_.strings);
        const std::uint8_t interfaceClass = hub ? usb::kHubClass : config_.deviceClass;
        // A 9-byte configuration descriptor followed by a 9-byte interface descriptor without
        // endpoints. The two zeros at offset 2 are the total length, filled in below once it is
        // known.
        v.configurationDescriptor = {9, 2, 0, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, interfaceClass, 0, 0, 0};
        if (hub) {
            // Offset 13 is the endpoint count of the interface descriptor, which starts at 9. It
            // must agree with the endpoint descriptor appended here, which the pipe list of a
            // connection request is built from.
            v.configurationDescriptor[13] = 1;  // one endpoint: the hub's status change
            const std::uint8_t endpoint[] = {7, 5, 0x81, 3, 1, 0, 12};
            v.configurationDescriptor.insert(v.configurationDescriptor.end(), std::begin(endpoint), std::end(endpoint));
        }
        // Comes after the endpoint is appended, so that the length covers it: 18 bytes for a plain
        // device, 25 for a hub.
        common::PutLe16(&v.configurationDescriptor[2], static_cast<std::uint32_t>(v.configurationDescriptor.size()));
        // Two speeds are told apart here: a device with bcdUSB 0x0210 or 0x0110 counts as high
        // speed alike.
        v.speed = config_.bcdUSB >= 0x0300 ? usb::UsbSuperSpeed : usb::UsbHighSpeed;
        v.isHub = hub;
        v.portCount = hub ? config_.ports : 0;
        v.description = !config_.description.empty() ? config_.description
                        : hub                        ? L"Generic USB Hub"
                                                     : L"USB Composite Device";
        v.service = hub ? L"usbhub" : L"usbccgp";
        const std::wstring cls = Hex(interfaceClass, 2);
        v.compatibleIds = {L"USB\\Class_" + cls + L"&SubClass_00&Prot_00", L"USB\\Class_" + cls + L"&SubClass_00",
                           L"USB\\Class_" + cls};
        return v;
    }

    // Index 0 asks for the list of languages and not for a text. The requested language is
    // ignored: the scenario has one text per index.
    std::optional<os::Bytes> stringDescriptor(int, std::uint8_t index, std::uint16_t) override {
        if (index == 0) return UsbLanguageList();
        auto it = config_.strings.find(index);
        if (it == config_.strings.end()) return std::nullopt;
        return UsbStringDescriptor(it->second);
    }

private:
    // Refers into the controller's own configuration, so the port maps there must not change while
    // the nodes exist.
    const UsbNodeConfig& config_;
};

}  // namespace

// --- the tree's nodes and their device objects ---

class UsbPortContextImpl;

// One port's place in the tree. Nodes keep their address for the life of the tree, which the
// parent pointers, the hub objects, the port contexts and the scheduled arrivals rely on.
struct UsbHostController::Node {
    const UsbNodeConfig* config = nullptr;  // null: the root hub
    Node* parent = nullptr;
    int port = 0;
    int depth = 0;  // 0 for the root hub
    std::map<int, std::unique_ptr<Node>> children;
    UsbDevice* device = nullptr;  // null for the root hub
    int function = 0;
    std::unique_ptr<UsbDevice> plain;  // the device when the scenario describes it in place
    // While it is there:
    bool present = false;
    // Keeps its old value after the node has left, so it means something only together with
    // `present`.
    std::uint32_t devInst = 0;
    std::wstring instanceId;
    std::wstring linkName;  // a hub's name as its parent answers it
    // Taken when the node is built and again at each arrival. What changes in the device in
    // between, such as its configuration value, shows in the tree only once it has left and
    // arrived again.
    UsbDeviceView view;
    std::uint16_t address = 0;
    std::shared_ptr<UsbHubObject> hubObject;
    std::unique_ptr<UsbPortContextImpl> context;
    // Waiting to arrive:
    std::optional<Scheduler::EventId> pending;
    // Set when an arrival was held back because the scenario wants a rescan first; `rescanned`
    // then lets the next attempt through, until the node leaves.
    bool waitingForRescan = false;
    bool rescanned = false;

    bool isHub() const { return !config || view.isHub; }
    int portCount() const;
};

// The device behind a hub's names. Each arrival of the hub makes a new one, and a handle may
// outlive it: once disconnected, it fails its requests instead of reaching a node that has left,
// and it does not revive when the hub comes back.
class UsbHubObject : public Device {
public:
    UsbHubObject(UsbHostController& controller, UsbHostController::Node& node) : controller_(controller), node_(node) {}
    os::IoControlResult ioControl(Scheduler& scheduler, std::uint32_t code, const os::Bytes& request,
                                  os::Bytes& reply) override {
        // The time passes before the check, because the hub can leave while the caller sleeps.
        scheduler.sleep(kHubRequestTime);
        if (!connected_) return Failed(os::kErrorDeviceNotConnected);
        return controller_.hubRequest(node_, code, request, reply);
    }
    bool present() const override { return connected_; }
    void disconnect() { connected_ = false; }

private:
    UsbHostController& controller_;
    UsbHostController::Node& node_;
    bool connected_ = true;
};

// Made once, at the controller's first arrival, and kept through restarts. It therefore goes on
// answering while the root hub is away, and each request decides for itself what it can still
// tell.
class UsbHostControllerObject : public Device {
public:
    explicit UsbHostControllerObject(UsbHostController& controller) : controller_(controller) {}
    os::IoControlResult ioControl(Scheduler& scheduler, std::uint32_t code, const os::Bytes& request,
                                  os::Bytes& reply) override {
        scheduler.sleep(kHubRequestTime);
        return controller_.hostControllerRequest(code, request, reply);
    }

private:
    UsbHostController& controller_;
};

// What a device may do with its place in the tree while it is there. It reads the node at each
// call and is destroyed right after the device's departed(), so a device must not use it beyond
// that.
class UsbPortContextImpl : public UsbPortContext {
public:
    UsbPortContextImpl(UsbHostController& controller, UsbHostController::Node& node)
        : controller_(controller), node_(node) {}
    Machine& machine() override { return controller_.machine_; }
    std::uint32_t devInst() const override { return node_.devInst; }
    std::wstring pdoName() const override {
        const DevNode* n = controller_.machine_.pnp().node(node_.devInst);
        return n ? n->pdoName : std::wstring();
    }
    void publish(const std::wstring& name, std::shared_ptr<Device> device) override {
        controller_.machine_.pnp().publish(node_.devInst, name, std::move(device));
    }
    std::uint32_t addChild(DevNodeSpec spec) override {
        // Replaces whatever parent the device filled in: a child made through this context hangs
        // below the device's own node.
        spec.parent = node_.devInst;
        return controller_.machine_.pnp().add(std::move(spec));
    }
    std::uint32_t hostControllerRestarts() const override { return controller_.restarts_; }

private:
    UsbHostController& controller_;
    UsbHostController::Node& node_;
};

int UsbHostController::Node::portCount() const { return view.portCount; }

// --- life ---

UsbHostController::UsbHostController(Machine& machine, UsbHostControllerConfig config)
    : machine_(machine), config_(std::move(config)) {}

UsbHostController::~UsbHostController() {
    if (!root_) return;
    forEach(*root_, [this](Node& n) {
        // Scheduled arrivals hold references to this controller and its nodes, so none may fire
        // once they are gone.
        if (n.pending) machine_.scheduler().cancel(*n.pending);
        // The devices named by model belong to the machine and can outlive the tree; they must not
        // report bus changes to it any more.
        if (n.device) n.device->removeListener(this);
    });
    if (backEvent_) machine_.scheduler().cancel(*backEvent_);
}

// Visits a node before its children, in port order. The visitor must not add or remove children,
// as the walk is inside their maps.
void UsbHostController::forEach(Node& node, const std::function<void(Node&)>& visit) {
    visit(node);
    for (auto& [port, child] : node.children) forEach(*child, visit);
}

void UsbHostController::buildNodes() {
    root_ = std::make_unique<Node>();
    // The root hub has no device to ask for a view, so its view is filled in by hand, and here
    // alone.
    root_->view.isHub = true;
    root_->view.portCount = config_.rootPorts;
    root_->view.speed = config_.usb3 ? usb::UsbSuperSpeed : usb::UsbHighSpeed;
    std::function<void(Node&, const std::map<int, UsbNodeConfig>&)> build = [&](Node& parent,
                                                                                  const std::map<int, UsbNodeConfig>& ports) {
        for (const auto& [port, cfg] : ports) {
            auto node = std::make_unique<Node>();
            node->config = &cfg;
            node->parent = &parent;
            node->port = port;
            node->depth = parent.depth + 1;
            if (cfg.kind == UsbNodeConfig::Kind::Model) {
                auto model = machine_.model<DeviceModel>(cfg.modelId);
                // A model is a USB device if it also derives from UsbDevice, hence the cast
                // across. The node keeps the bare pointer after the shared one goes out of scope,
                // so the machine must hold the model for as long as the tree uses it.
                node->device = dynamic_cast<UsbDevice*>(model.get());
                if (!node->device) {
                    throw std::runtime_error("usb host controller " + config_.id + ": port " + std::to_string(port) +
                                             " names \"" + cfg.modelId + "\", which is no USB device of the machine");
                }
                node->function = cfg.function;
            } else {
                node->plain = std::make_unique<PlainUsbDevice>(cfg);
                node->device = node->plain.get();
            }
            node->device->addListener(this);
            // An early view, so that port counts and hub flags are known for nodes that have not
            // arrived yet.
            node->view = node->device->view(node->function);
            build(*node, cfg.children);
            // Moving the owning pointer does not move the node, so the parent pointers its
            // children took a moment ago stay right.
            parent.children[port] = std::move(node);
        }
    };
    build(*root_, config_.ports);
}

void UsbHostController::start(Machine&) {
    // A second start would rebuild the tree under the pointers and events that refer to the first
    // one.
    if (started_) return;
    started_ = true;
    buildNodes();
    // Raises the flag for the rest of this call and lowers it on each way out, exceptions
    // included. While it is up, scheduleChildren brings the whole tree on at once instead of one
    // level per enumeration time.
    struct PowerOn {
        bool& flag;
        explicit PowerOn(bool& f) : flag(f) { flag = true; }
        ~PowerOn() { flag = false; }
    } powerOn(poweringOn_);
    // restoreState set this time. When the event runs, the power-on flag is down again, so the
    // devices then follow the root hub step by step, as after any restart.
    if (backAt_) {
        // Saved while restarting: the root hub returns when it was due.
        backEvent_ = machine_.scheduler().schedule(*backAt_, [this] { arriveController(); },
                                                   "usb " + config_.id + ": host controller back");
        return;
    }
    arriveController();
}

void UsbHostController::arriveController() {
    backEvent_.reset();
    backAt_.reset();
    // The PCI device node is added once and stays through restarts, which take away just the root
    // hub and what is below it. A pciDevInst_ of 0 means that it has not been added yet.
    const bool firstTime = pciDevInst_ == 0;
    if (firstTime) {
        const std::wstring ven = L"VEN_" + Hex(config_.pciVendor, 4) + L"&DEV_" + Hex(config_.pciDevice, 4);
        const std::wstring full = L"PCI\\" + ven + L"&SUBSYS_" + Hex(config_.subsystem, 8) + L"&REV_" + Hex(config_.revision, 2);
        DevNodeSpec spec;
        // The hash of the configured id keeps two controllers of the same make apart and gives the
        // same instance id in each run.
        spec.instanceId = full + L"\\3&" + Hex(Fnv1a(Widen(config_.id)), 8, false) + L"&0&" + Hex(config_.slot, 2);
        spec.setupClass = kUsbClass;
        spec.description = config_.description;
        spec.hardwareIds = {full, L"PCI\\" + ven + L"&SUBSYS_" + Hex(config_.subsystem, 8), L"PCI\\" + ven};
        spec.compatibleIds = {config_.usb3 ? L"PCI\\CC_0C0330" : L"PCI\\CC_0C0320", L"PCI\\CC_0C03"};
        spec.service = config_.usb3 ? L"USBXHCI" : L"usbehci";
        controllerObject_ = std::make_shared<UsbHostControllerObject>(*this);
        spec.interfaces.push_back(DevNodeInterface{kHostControllerInterface, controllerObject_, config_.interfacePath});
        spec.owner = this;
        pciDevInst_ = machine_.pnp().add(std::move(spec));
    }
    arrive(*root_);
}

// Needs the node's current view and, for a device without a usable serial number, the parent's
// instance id, so it is called after the view is refreshed and while the parent is there.
std::wstring UsbHostController::instanceIdOf(const Node& node) const {
    if (!node.config) {
        return config_.enumerator + (config_.usb3 ? L"\\ROOT_HUB30\\4&" : L"\\ROOT_HUB20\\4&") +
               Hex(Fnv1a(Widen(config_.id)), 8, false) + L"&0&0";
    }
    // Offsets in the standard device descriptor: vendor id at 8, product id at 10, and at 16 the
    // index of the serial number string, where 0 means none.
    const os::Bytes& d = node.view.deviceDescriptor;
    const std::wstring device = L"VID_" + Hex(common::GetLe16(&d[8]), 4) + L"&PID_" + Hex(common::GetLe16(&d[10]), 4);
    std::wstring instance;
    if (node.config->serialInstance && d[16] != 0) {
        // The text starts after the descriptor's length and type bytes, so one of 2 bytes holds no
        // serial number and the made-up instance below is used.
        if (auto s = node.device->stringDescriptor(node.function, d[16], 0x0409); s && s->size() > 2) {
            instance = common::UpperCase(common::FromUtf16Le(s->data() + 2, s->size() - 2));
        }
    }
    if (instance.empty()) {
        // The place makes the instance: port 3 of the root hub, at depth 1, gives 5&, the hash of
        // the hub's instance id, then &0&3. Such a device gets another instance id on another
        // port, while one with a serial number keeps its own.
        instance = std::to_wstring(node.depth + 4) + L"&" + Hex(Fnv1a(node.parent->instanceId), 8, false) + L"&0&" +
                   std::to_wstring(node.port);
    }
    return config_.enumerator + L"\\" + device + L"\\" + instance;
}

void UsbHostController::arrive(Node& node) {
    // Cleared before the checks, so that a node which stays away after them is not taken for one
    // still on its way.
    node.pending.reset();
    if (node.present) return;
    // A node cannot arrive below an absent hub, nor the root hub before its PCI device exists.
    // Nothing is lost by returning: the parent schedules its children when it arrives itself.
    if (node.parent ? !node.parent->present : pciDevInst_ == 0) return;
    // A device that is off the bus gets its next chance when it reports a bus change.
    if (node.device && !node.device->onBus(node.function)) return;
    if (node.config && node.config->appearsAfterRescan && !node.rescanned) {
        node.waitingForRescan = true;
        return;
    }
    node.waitingForRescan = false;
    // Must come before the instance id and the device node are made, since both read the view.
    if (node.device) node.view = node.device->view(node.function);
    node.instanceId = instanceIdOf(node);

    DevNodeSpec spec;
    spec.instanceId = node.instanceId;
    spec.parent = node.parent ? node.parent->devInst : pciDevInst_;
    spec.setupClass = kUsbClass;
    spec.owner = this;
    std::optional<os::Guid> brace;
    if (!node.config) {
        const std::wstring rootId = config_.usb3 ? L"ROOT_HUB30" : L"ROOT_HUB20";
        spec.description = config_.usb3 ? L"USB Root Hub (USB 3.0)" : L"USB Root Hub";
        spec.hardwareIds = {config_.enumerator + L"\\" + rootId + L"&VID" + Hex(config_.pciVendor, 4) + L"&PID" +
                                Hex(config_.pciDevice, 4) + L"&REV" + Hex(config_.revision, 4),
                            config_.enumerator + L"\\" + rootId};
        spec.service = config_.usb3 ? L"USBHUB3" : L"usbhub";
    } else {
        const os::Bytes& d = node.view.deviceDescriptor;
        const std::wstring device = config_.enumerator + L"\\VID_" + Hex(common::GetLe16(&d[8]), 4) + L"&PID_" +
                                    Hex(common::GetLe16(&d[10]), 4);
        spec.description = node.view.description;
        spec.hardwareIds = {device + L"&REV_" + Hex(common::GetLe16(&d[12]), 4), device};
        spec.compatibleIds = node.view.compatibleIds;
        spec.service = node.view.service;
        spec.interfaces.push_back(DevNodeInterface{kDeviceInterface, nullptr, {}});
        if (node.isHub() && config_.braceHubNames) {
            // A new GUID for every arrival of the hub.
            brace = node.config->braceGuid.value_or(os::Guid{});
            // Without a GUID in the scenario one is derived from the instance id and the
            // controller's id, so a repeated run gives the same names.
            if (!node.config->braceGuid) {
                brace->data1 = Fnv1a(node.instanceId);
                brace->data2 = static_cast<std::uint16_t>(Fnv1a(Widen(config_.id)));
                brace->data3 = 0x4D4E;
                brace->data4 = {0x9E, 0x41, 0x0C, 0x3B, 0x1F, 0x5A, 0x2B, 0x77};
            }
            // The count runs over all hubs of this controller: a hub starting from 0x10 gets 0x10
            // with a count of 0, and 0x11 if it is the next to arrive.
            brace->data1 += braceSerial_++;
            spec.pdoName = L"\\Device\\" + brace->text();
        }
    }
    if (node.isHub()) {
        // Made before the device node is added, because the hub interface in the specification
        // carries this object.
        node.hubObject = std::make_shared<UsbHubObject>(*this, node);
        spec.interfaces.push_back(DevNodeInterface{kHubInterface, node.hubObject, {}});
    }
    node.devInst = machine_.pnp().add(std::move(spec));
    // Set as soon as the device node exists and before the device hears of its arrival, because
    // children can arrive only below a present parent.
    node.present = true;
    // Made from the place alone, so it is the same at each arrival: depth 2, port 3 gives 35.
    node.address = static_cast<std::uint16_t>(node.depth * 16 + node.port);
    if (node.isHub()) {
        if (brace) {
            // Differs from the GUID of the device name by one in its first field, so the hub's
            // link and its device object have different names.
            os::Guid link = *brace;
            link.data1 += 1;
            node.linkName = link.text();
            machine_.pnp().publish(node.devInst, node.linkName, node.hubObject);
        } else {
            node.linkName = PnpManager::SymbolicLinkName(node.instanceId, kHubInterface);
        }
    }
    if (node.device) {
        // The context has to exist first: in arrived() the device can already publish names and
        // add children through it.
        node.context = std::make_unique<UsbPortContextImpl>(*this, node);
        node.device->arrived(node.function, *node.context);
    }
    scheduleChildren(node, config_.enumerationTime);
}

// Replaces an arrival already waiting, so a node has at most one. The event's text names the depth
// of the hub that has the port, which is one less than the node's.
void UsbHostController::scheduleArrival(Node& node, Nanos after) {
    if (node.pending) machine_.scheduler().cancel(*node.pending);
    node.pending = machine_.scheduler().schedule(machine_.scheduler().now() + after, [this, &node] { arrive(node); },
                                                 "usb " + config_.id + ": a device arrives at port " +
                                                     std::to_string(node.port) + " of depth " +
                                                     std::to_string(node.depth - 1));
}

// With a delay each level waits for the one above: with an enumeration time of T, a device on the
// root hub comes T after it and one behind a further hub 2T. At power-on, or without a delay,
// arrive() calls itself down the whole subtree before this returns.
void UsbHostController::scheduleChildren(Node& node, std::optional<Nanos> after) {
    for (auto& [port, child] : node.children) {
        // At power-on everything is there at once.
        if (poweringOn_ || !after) {
            arrive(*child);
        } else {
            scheduleArrival(*child, *after);
        }
    }
}

// For subtrees that are not there: it stops arrivals under way and forgets held-back ones, but
// tells neither PnP nor the devices, which have nothing to undo.
void UsbHostController::cancelPending(Node& node) {
    forEach(node, [this](Node& n) {
        if (n.pending) machine_.scheduler().cancel(*n.pending);
        n.pending.reset();
        n.waitingForRescan = false;
    });
}

void UsbHostController::leave(Node& node) {
    if (node.pending) machine_.scheduler().cancel(*node.pending);
    node.pending.reset();
    node.waitingForRescan = false;
    // An absent node has no device object to remove, but arrivals below it may still be scheduled
    // and must not fire.
    if (!node.present) {
        for (auto& [port, child] : node.children) cancelPending(*child);
        return;
    }
    // Children go first, so that none is left in PnP below a parent that has been removed.
    for (auto& [port, child] : node.children) leave(*child);
    node.present = false;
    // The next arrival of a device that appears after a rescan needs a new rescan.
    node.rescanned = false;
    machine_.pnp().remove(node.devInst);
    // Handles and PnP may still share this object, so dropping the node's own pointer would not be
    // enough to stop requests through it.
    if (node.hubObject) node.hubObject->disconnect();
    node.hubObject.reset();
    // The device hears of it while its context still exists; the context goes only afterwards.
    if (node.device) node.device->departed(node.function);
    node.context.reset();
    node.linkName.clear();
}

UsbHostController::Node* UsbHostController::nodeByDevInst(std::uint32_t devInst) {
    Node* found = nullptr;
    if (root_) {
        forEach(*root_, [&](Node& n) {
            if (n.present && n.devInst == devInst) found = &n;
        });
    }
    return found;
}

// --- what Plug and Play and the devices ask of the tree ---

void UsbHostController::restartDevice(std::uint32_t devInst) {
    // Restarting the controller itself empties the whole tree for the configured time. Restarting
    // any other device, further down, keeps its node and happens at once.
    if (devInst == pciDevInst_) {
        ++restarts_;
        leave(*root_);
        // Kept beside the event because stateJson saves this time, from which start() can schedule
        // the return again.
        backAt_ = machine_.scheduler().now() + config_.restartTime;
        // A restart during a restart counts too and puts the return off to its own full restart
        // time.
        if (backEvent_) machine_.scheduler().cancel(*backEvent_);
        backEvent_ = machine_.scheduler().schedule(*backAt_, [this] { arriveController(); },
                                                   "usb " + config_.id + ": host controller back");
        return;
    }
    Node* node = nodeByDevInst(devInst);
    if (!node) return;
    // The stack restarts: the children go, the device keeps its physical device object, its filters are
    // loaded anew.
    for (auto& [port, child] : node->children) leave(*child);
    // The names go before the device is told, as it publishes them afresh in arrived() below; this
    // way none is there twice.
    machine_.pnp().withdrawPublished(devInst);
    if (node->device) {
        // The device sees a departure and an arrival, but its device node, instance id, address
        // and context stay the same. The view is not taken again either.
        node->device->departed(node->function);
        node->device->arrived(node->function, *node->context);
    }
    // withdrawPublished also took the link that arrive() had published for such a hub. The hub
    // object is the same one and was not disconnected, so open handles go on working.
    if (node->hubObject && config_.braceHubNames && node->config) {
        machine_.pnp().publish(devInst, node->linkName, node->hubObject);
    }
    scheduleChildren(*node, config_.enumerationTime);
}

void UsbHostController::rescan(std::uint32_t devInst) {
    // A rescan of the controller means the ports of its root hub. Just the ports directly below
    // the given device are looked at, not those of hubs further down.
    Node* node = devInst == pciDevInst_ ? root_.get() : nodeByDevInst(devInst);
    if (!node) return;
    for (auto& [port, child] : node->children) {
        if (child->waitingForRescan) {
            child->waitingForRescan = false;
            // Lets the arrival pass the check that held it back; without it, arrive() would only
            // set the node waiting again.
            child->rescanned = true;
            scheduleArrival(*child, config_.enumerationTime);
        }
    }
}

void UsbHostController::busChanged(UsbDevice& device) {
    if (!root_) return;
    // One device can sit in the tree with several functions, each with its own node. They are
    // collected first, so that the tree is not changed during the walk.
    std::vector<Node*> nodes;
    forEach(*root_, [&](Node& n) {
        if (n.device == &device) nodes.push_back(&n);
    });
    for (Node* n : nodes) {
        const bool on = device.onBus(n->function);
        // A device still on its way counts as well: leave() cancels its arrival.
        if (!on && (n->present || n->pending)) leave(*n);
        // Nothing is done below an absent parent, whose own arrival will look at this port. A node
        // already present or on its way is not scheduled twice.
        if (on && !n->present && !n->pending && n->parent && n->parent->present) {
            scheduleArrival(*n, config_.enumerationTime);
        }
    }
}

// Finds the node of one function of a model, whether it is present or not; the place says which.
// There is none for a model that is no USB device, or before the tree has been built.
std::optional<UsbHostController::Place> UsbHostController::placeOf(const DeviceModel& model, int function) const {
    const UsbDevice* device = dynamic_cast<const UsbDevice*>(&model);
    if (!device || !root_) return std::nullopt;
    std::optional<Place> place;
    std::function<void(const Node&)> find = [&](const Node& n) {
        if (n.device == device && n.function == function) {
            place = Place{n.depth, n.port, n.parent ? n.parent->portCount() : 0, n.present,
                          n.parent ? n.parent->device : nullptr, n.parent ? n.parent->function : 0};
        }
        for (const auto& [port, child] : n.children) find(*child);
    };
    find(*root_);
    return place;
}

// --- the I/O controls ---

os::IoControlResult UsbHostController::hostControllerRequest(std::uint32_t code, const os::Bytes& request,
                                                             os::Bytes& reply) {
    (void)request;
    switch (code) {
        case usb::IOCTL_USB_GET_ROOT_HUB_NAME:
            // The case during a restart, when the controller still takes requests but its root hub
            // is away. The driver key below stays available, because the PCI device node remains.
            if (!root_->present) return Failed(os::kErrorDeviceNotConnected);
            return NameReply(root_->linkName, usb::kRootHubNameText, 0, reply);
        case usb::IOCTL_USB_GET_HCD_DRIVERKEY_NAME: {
            const DevNode* n = machine_.pnp().node(pciDevInst_);
            return NameReply(n ? n->driverKey : std::wstring(), usb::kRootHubNameText, 0, reply);
        }
        default:
            return Failed(os::kErrorInvalidFunction);
    }
}

os::IoControlResult UsbHostController::hubRequest(Node& hub, std::uint32_t code, const os::Bytes& request,
                                                  os::Bytes& reply) {
    // Concerns the hub as a whole, so it is answered before the port number is looked for.
    if (code == usb::IOCTL_USB_GET_NODE_INFORMATION) {
        if (reply.size() < usb::kNodeInformationSize) return Failed(os::kErrorInsufficientBuffer);
        std::fill_n(reply.begin(), usb::kNodeInformationSize, 0);
        const bool superSpeed = hub.view.speed == usb::UsbSuperSpeed;
        reply[usb::kNodeType] = 0;  // UsbHub
        // Length and type of the hub descriptor, which differ between a SuperSpeed hub and an
        // older one.
        reply[usb::kNodeHubDescriptor] = superSpeed ? 12 : 9;
        reply[usb::kNodeHubDescriptor + 1] = superSpeed ? 0x2A : 0x29;
        reply[usb::kNodeNumberOfPorts] = static_cast<std::uint8_t>(hub.portCount());
        common::PutLe16(&reply[usb::kNodeHubCharacteristics], 0x0009);  // per-port power and over-current
        reply[usb::kNodeHubCharacteristics + 2] = 50;                   // power-on to power-good, 2 ms units
        return Completed(usb::kNodeInformationSize);
    }
    const bool connectionRequest = code == usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION ||
                                   code == usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX ||
                                   code == usb::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION ||
                                   code == usb::IOCTL_USB_GET_NODE_CONNECTION_NAME ||
                                   code == usb::IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME;
    if (!connectionRequest) return Failed(os::kErrorInvalidFunction);
    if (request.size() < 4) return Failed(os::kErrorInvalidParameter);
    const std::uint32_t index = common::GetLe32(&request[usb::kConnectionIndex]);
    // Ports count from 1: a hub with 4 ports takes 1 to 4 and refuses 0 and 5.
    if (index < 1 || index > static_cast<std::uint32_t>(hub.portCount())) return Failed(os::kErrorInvalidParameter);
    auto it = hub.children.find(static_cast<int>(index));
    // A port without a configured device and one whose device is away look the same from here on.
    Node* child = it != hub.children.end() && it->second->present ? it->second.get() : nullptr;

    switch (code) {
        case usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION:
        case usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX: {
            if (reply.size() < usb::kConnectionInfoHeaderSize) return Failed(os::kErrorInsufficientBuffer);
            std::fill(reply.begin(), reply.end(), 0);
            common::PutLe32(&reply[usb::kConnectionIndex], index);
            // An empty port is no error: the request succeeds with the header alone, and its
            // status says that nothing is connected.
            if (!child) {
                common::PutLe32(&reply[usb::kConnectionStatus], usb::NoDeviceConnected);
                return Completed(usb::kConnectionInfoHeaderSize);
            }
            std::copy(child->view.deviceDescriptor.begin(), child->view.deviceDescriptor.end(),
                      reply.begin() + usb::kConnectionDeviceDescriptor);
            reply[usb::kConnectionConfigurationValue] = child->view.configurationValue;
            // The same byte has two meanings: the extended request gives the speed code, the plain
            // one just whether the device is low speed.
            reply[usb::kConnectionSpeed] = code == usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX
                                               ? child->view.speed
                                               : static_cast<std::uint8_t>(child->view.speed == usb::UsbLowSpeed);
            reply[usb::kConnectionDeviceIsHub] = child->view.isHub ? 1 : 0;
            common::PutLe16(&reply[usb::kConnectionDeviceAddress], child->address);
            common::PutLe32(&reply[usb::kConnectionStatus], usb::DeviceConnected);
            // The open pipes: the endpoints of the configuration, as many as fit.
            std::size_t at = usb::kConnectionPipeList;
            std::uint32_t pipes = 0;
            const os::Bytes& cfg = child->view.configurationDescriptor;
            // Steps from descriptor to descriptor by the length in each one's first byte; a length
            // of 0 ends the walk, which would otherwise not advance. For a hub described in place
            // it stops at 0, 9 and 18 and finds one endpoint at 18.
            for (std::size_t i = 0; i + 1 < cfg.size() && cfg[i] > 0; i += cfg[i]) {
                if (cfg[i + 1] != 5 || i + 7 > cfg.size()) continue;
                // The pipe count covers just the entries copied, so it agrees with the length
                // returned even if the buffer is too short for all of them.
                if (at + usb::kPipeInfoSize > reply.size()) break;
                std::copy_n(cfg.begin() + static_cast<std::ptrdiff_t>(i), 7, reply.begin() + static_cast<std::ptrdiff_t>(at));
                at += usb::kPipeInfoSize;
                ++pipes;
            }
            common::PutLe32(&reply[usb::kConnectionNumberOfOpenPipes], pipes);
            return Completed(at);
        }
        case usb::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION: {
            if (request.size() < usb::kDescriptorRequestHeaderSize || reply.size() < usb::kDescriptorRequestHeaderSize) {
                return Failed(os::kErrorInsufficientBuffer);
            }
            if (!child) return Failed(os::kErrorDeviceNotConnected);
            if (request[usb::kSetupBmRequest] != usb::kRequestTypeDeviceToHost ||
                request[usb::kSetupBRequest] != usb::USB_REQUEST_GET_DESCRIPTOR) {
                return Failed(os::kErrorInvalidParameter);
            }
            // The high byte is the descriptor type and the low byte the index: 0x0302 asks for
            // string 2.
            const std::uint16_t value = common::GetLe16(&request[usb::kSetupWValue]);
            const std::uint16_t language = common::GetLe16(&request[usb::kSetupWIndex]);
            const std::uint16_t length = common::GetLe16(&request[usb::kSetupWLength]);
            std::optional<os::Bytes> descriptor;
            switch (value >> 8) {
                case usb::USB_DEVICE_DESCRIPTOR_TYPE: descriptor = child->view.deviceDescriptor; break;
                case usb::USB_CONFIGURATION_DESCRIPTOR_TYPE: descriptor = child->view.configurationDescriptor; break;
                case usb::USB_STRING_DESCRIPTOR_TYPE:
                    // Strings are not part of the view, so the device itself is asked, at the time
                    // of the request.
                    descriptor = child->device->stringDescriptor(child->function, static_cast<std::uint8_t>(value), language);
                    break;
                default: break;
            }
            if (!descriptor) return Failed(os::kErrorGenFailure);  // the device stalls
            // The reply repeats the request's header before the data, as in the shared buffer of
            // this I/O control.
            std::copy(request.begin(), request.begin() + usb::kDescriptorRequestHeaderSize, reply.begin());
            // The least of what was asked for, what there is and what fits: 255 bytes asked of an
            // 18-byte descriptor give 18, and 9 asked of a longer configuration descriptor give
            // its first 9, which hold the total length.
            const std::size_t n = std::min({static_cast<std::size_t>(length), descriptor->size(),
                                            reply.size() - usb::kDescriptorRequestHeaderSize});
            std::copy_n(descriptor->begin(), n, reply.begin() + usb::kDescriptorRequestData);
            return Completed(usb::kDescriptorRequestHeaderSize + n);
        }
        case usb::IOCTL_USB_GET_NODE_CONNECTION_NAME: {
            if (reply.size() < usb::kConnectionNameSize) return Failed(os::kErrorInsufficientBuffer);
            // Written here because NameReply fills in just the length and the name.
            common::PutLe32(&reply[usb::kConnectionNameIndex], index);
            std::wstring name;
            // An empty port or a device that is no hub leaves the name empty, and the request
            // still succeeds. A name given in the scenario goes before the one made at arrival.
            if (child && child->view.isHub) name = child->config && child->config->nodeName ? *child->config->nodeName : child->linkName;
            return NameReply(name, usb::kConnectionNameText, usb::kConnectionNameActualLength, reply);
        }
        case usb::IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME: {
            if (reply.size() < usb::kConnectionNameSize) return Failed(os::kErrorInsufficientBuffer);
            // Unlike the name request above, this one fails for an empty port.
            if (!child) return Failed(os::kErrorDeviceNotConnected);
            common::PutLe32(&reply[usb::kConnectionNameIndex], index);
            const DevNode* n = machine_.pnp().node(child->devInst);
            return NameReply(n ? n->driverKey : std::wstring(), usb::kConnectionNameText,
                             usb::kConnectionNameActualLength, reply);
        }
    }
    return Failed(os::kErrorInvalidFunction);
}

// --- reports ---

void UsbHostController::describeNode(const Node& node, int indent, std::string& out) const {
    out += std::string(indent, ' ');
    if (!node.config) {
        out += "root hub";
    } else {
        out += "port " + std::to_string(node.port) + ": ";
        switch (node.config->kind) {
            case UsbNodeConfig::Kind::Model:
                out += node.config->modelId + (node.view.isHub || node.config->children.size() ? " side " : " function ") +
                       std::to_string(node.function);
                break;
            case UsbNodeConfig::Kind::Hub: out += "hub"; break;
            case UsbNodeConfig::Kind::Device: out += "device"; break;
        }
    }
    if (node.present) {
        out += ", " + common::ToLatin1(node.instanceId);
        const DevNode* n = machine_.pnp().node(node.devInst);
        if (n) out += ", " + common::ToLatin1(n->pdoName);
    } else {
        // A node neither scheduled nor held back may be off the bus itself or below a hub that is
        // away.
        out += node.pending ? ", arriving" : node.waitingForRescan ? ", waiting for a rescan" : ", not there";
    }
    out += "\n";
    for (const auto& [port, child] : node.children) describeNode(*child, indent + 2, out);
}

std::string UsbHostController::describe() {
    std::string out = "usb host controller " + config_.id + " (" + common::ToLatin1(config_.description) + ")";
    if (backAt_) out += ", restarting";
    out += ", restarts " + std::to_string(restarts_) + "\n";
    if (root_) describeNode(*root_, 2, out);
    return out;
}

// Builds the report from the node downwards. Absent nodes are listed too, but without an instance
// id, since the one they may still hold is from their last stay.
nlohmann::json UsbHostController::reportNode(const Node& node) const {
    nlohmann::json j = {{"present", node.present}};
    if (node.config) {
        j["port"] = node.port;
        j["depth"] = node.depth;
        if (node.config->kind == UsbNodeConfig::Kind::Model) {
            j["model"] = node.config->modelId;
            j["function"] = node.function;
        }
    }
    if (node.present) {
        j["instance_id"] = Narrow(node.instanceId);
        if (const DevNode* n = machine_.pnp().node(node.devInst)) j["pdo_name"] = Narrow(n->pdoName);
    }
    nlohmann::json children = nlohmann::json::array();
    for (const auto& [port, child] : node.children) children.push_back(reportNode(*child));
    if (!children.empty()) j["ports"] = children;
    return j;
}

nlohmann::json UsbHostController::report() {
    nlohmann::json j = {{"id", config_.id}, {"restarts", restarts_}};
    // Before start() there is no tree, and the report has no root hub.
    if (root_) j["root_hub"] = reportNode(*root_);
    return j;
}

// The tree itself is not saved: start() builds it from the configuration and asks each device
// whether it is on the bus. What cannot be found that way is the number of restarts and the time a
// running one ends.
nlohmann::json UsbHostController::stateJson(Blobs&) {
    return {{"restarts", restarts_}, {"back_at_ns", backAt_ ? nlohmann::json(*backAt_) : nlohmann::json(nullptr)}};
}

// Has to run before start(), which looks at backAt_ to decide whether the root hub arrives at once
// or later.
void UsbHostController::restoreState(const nlohmann::json& state, const Blobs&) {
    const std::string where = "usb host controller " + config_.id;
    if (!state.is_object() || !state.contains("restarts")) throw std::runtime_error(where + ": restarts: expected a whole number");
    restarts_ = saved::Count<std::uint32_t>(state.at("restarts"), where + ": restarts");
    // A state without this key is read like one with null, the value saved when no restart was
    // under way.
    backAt_ = saved::OptionalTime(state.value("back_at_ns", nlohmann::json(nullptr)), where + ": back_at_ns");
}

}  // namespace sim
