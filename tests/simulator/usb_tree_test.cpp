// The simulated PC's USB tree as a program sees it through the seam: the walk with the USB I/O controls,
// Plug and Play's sets and names, restarts and rescans, device-change notifications, and waits that end
// when a device comes back or a run is stopped.
#include "sim/devices/usb_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "common/debug_log.h"
#include "common/usb_ioctl.h"
#include "common/wide_text.h"
#include "hubflash/vlmrfilter.h"
#include "sim/devices/hub_controller.h"
#include "sim/machine/machine.h"
#include "sim/scenarios/scenario.h"
#include "sim/adapter/sim_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/usb_machine.h"

namespace {

namespace usb = common::usb;
using nlohmann::json;

// Checks the simulated USB tree from inside programs that run on a simulated machine. A test loads
// a JSON scenario through the fixture and passes a body to Run, which executes it there and leaves
// its results in the test's own variables for the checks that follow. Walker flattens the tree
// into a list by opening hubs and sending control requests, while the Plug and Play helpers list
// devices by instance id, so both views can be compared. Time comes from the machine's scheduler,
// which is why delays are compared exactly and long waits can be written out in full.
const os::Guid kHostControllerClass = os::GuidOf(usb::GUID_DEVINTERFACE_USB_HOST_CONTROLLER);
const os::Guid kHubClass = os::GuidOf(usb::GUID_DEVINTERFACE_USB_HUB);
constexpr os::DeviceOpenMode kUsbMode{os::kGenericWrite, os::kShareWrite, false};

// hub1's USB 3.0 side on root port 1 with another maker's hub on its port 2 and hub2's USB 3.0 side
// below that (three levels); a mouse on root port 2; the USB 2.0 sides on root port 3 and its port 1.
json ThreeLevels() {
    // Each hub controller stands in the tree twice, once per side, so a full walk finds six
    // devices: five hubs and the mouse. Tests patch the result by position, taking
    // hub_controllers[1] as hub2 and usb_host_controllers[0] as the host controller, so reordering
    // the arrays would move their changes to something else.
    return json::parse(R"json({
      "hub_controllers": [
        {"id": "hub1", "strings": {"1": "Velmora", "2": "USB3.0 Hub", "3": "000000000001"}},
        {"id": "hub2", "strings": {"1": "Velmora", "2": "USB3.0 Hub", "3": "000000000002"}}],
      "usb_host_controllers": [
        {"id": "xhci", "description": "USB xHCI Compliant Host Controller",
         "pci": {"vendor_id": "8086", "device_id": "1E31"},
         "root_hub": {"ports": 4},
         "ports": {
           "1": {"hub_controller": "hub1", "side": "usb3",
                 "ports": {"2": {"hub": {"vendor_id": "05E3", "product_id": "0620", "bcd_usb": "0300", "ports": 4},
                                 "ports": {"3": {"hub_controller": "hub2", "side": "usb3"}}}}},
           "2": {"device": {"vendor_id": "046D", "product_id": "C52B", "class": "03",
                            "strings": {"1": "Logi", "2": "Receiver"}}},
           "3": {"hub_controller": "hub1", "side": "usb2", "ports": {"1": {"hub_controller": "hub2", "side": "usb2"}}}}}]
    })json");
}

// One device met by a walk of the tree.
struct Walked {
    // Levels below the root hub: walkHub gets 0 for the root hub and records depth + 1, so a
    // device on a root port has depth 1.
    int depth = 0;
    int port = 0;
    std::wstring parent;  // the hub's name, as the walk opened it
    std::wstring name;    // a hub's connection name
    std::uint16_t vendorId = 0, productId = 0;
    bool hub = false;
    std::uint8_t speed = 0;
    std::wstring product, serial;

    // Gives a line such as "1.1 7408:3473 hub USB3.0 Hub": depth, port, both ids in four hex
    // digits, the hub mark and the product. Without a product string no trailing space is added,
    // as in "2.2 05E3:0620 hub". The product is appended outside the fixed buffer, so a long one
    // is not cut.
    std::string text() const {
        char line[96];
        std::snprintf(line, sizeof line, "%d.%d %04X:%04X%s", depth, port, vendorId, productId, hub ? " hub" : "");
        return line + (product.empty() ? "" : " " + common::ToLatin1(product));
    }
};

// A program's walk of every host controller's tree, as the walks of the programs go: root hub name, node
// information, each port's connection information, string descriptors, the names of hubs below.
class Walker {
public:
    explicit Walker(os::System& system) : s_(system) {}

    // Takes the interfaces of the host controller class one by one, asks each controller for its
    // root hub's name and hands that hub to walkHub, which fills devices_ by recursion. A
    // controller that does not open or gives no name is passed over, so a walk during a restart
    // yields a shorter list instead of a failure.
    std::vector<Walked> walk() {
        devices_.clear();
        auto set = s_.pnp().classDevices(&kHostControllerClass, L"", os::kDigcfPresent | os::kDigcfDeviceInterface);
        if (!set) return devices_;
        for (std::uint32_t i = 0;; ++i) {
            os::DeviceInterfaceElement iface;
            if (!set->enumInterface(kHostControllerClass, i, iface)) {
                // The loop ends on a failing call, so the last error is checked to keep some other
                // failure from passing as the normal end of the list.
                EXPECT_EQ(s_.lastError(), os::kErrorNoMoreItems);
                break;
            }
            std::wstring path;
            os::DeviceInfoElement device;
            EXPECT_TRUE(set->interfaceDetail(iface, path, device));
            os::ScopedDevice host = os::ScopedDevice::open(s_.devices(), path, kUsbMode);
            if (!host.valid()) continue;
            // The port is only a filler here: name() does not use it for the root hub request.
            const std::wstring root = name(host.get(), usb::IOCTL_USB_GET_ROOT_HUB_NAME, 0);
            if (root.empty()) continue;  // the controller is restarting
            rootHubs.push_back(root);
            walkHub(L"\\\\.\\" + root, 0);
        }
        return devices_;
    }

    // Reads a string descriptor through the hub the device hangs on, in two requests. The first
    // asks for descriptor 0, the list of languages, and the second for the wanted string in the
    // first language listed. Index 0 in a device descriptor means that there is no such string, so
    // it returns empty without a request.
    std::wstring stringOf(os::DeviceHandle hub, std::uint32_t port, std::uint8_t index) {
        if (index == 0) return {};
        os::Bytes request = usb::DescriptorRequest(port, usb::USB_STRING_DESCRIPTOR_TYPE, 0, 0, 4, 2048);
        auto result = s_.devices().ioControl(hub, usb::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request, request);
        const os::Bytes languages = usb::DescriptorData(request, result.bytesReturned);
        // Four bytes are the length, the type and one language id; with fewer there is no language
        // to ask in.
        if (languages.size() < 4) return {};
        // Bytes 2 and 3 are the language id, low byte first: 09 04 becomes 0x0409.
        request = usb::DescriptorRequest(port, usb::USB_STRING_DESCRIPTOR_TYPE, index,
                                         static_cast<std::uint16_t>(languages[2] | (languages[3] << 8)), 255, 2048);
        result = s_.devices().ioControl(hub, usb::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request, request);
        const os::Bytes text = usb::DescriptorData(request, result.bytesReturned);
        // The text follows the descriptor's length and type bytes; a descriptor of two bytes or
        // fewer carries none.
        return text.size() > 2 ? common::FromUtf16Le(text.data() + 2, text.size() - 2) : std::wstring();
    }

    std::vector<std::wstring> rootHubs;

private:
    // A name structure asked for twice: first for its length, then whole.
    std::wstring name(os::DeviceHandle handle, std::uint32_t code, std::uint32_t port) {
        const bool connection = code != usb::IOCTL_USB_GET_ROOT_HUB_NAME;
        // Both probes hold the structure's fixed part and one wide character: 4 + 4 + 2 bytes for
        // a connection name, which starts with the port, and 4 + 2 for a root hub name.
        os::Bytes probe = connection ? usb::ConnectionNameBuffer(port, 10) : usb::RootHubNameBuffer(6);
        if (s_.devices().ioControl(handle, code, probe, probe).status != os::IoControlResult::Status::Completed) return {};
        const std::uint32_t actual = connection ? usb::ConnectionNameActualLength(probe) : usb::RootHubNameActualLength(probe);
        // The length reported in the probe is used as the size of the whole second buffer, header
        // included.
        os::Bytes whole = connection ? usb::ConnectionNameBuffer(port, actual) : usb::RootHubNameBuffer(actual);
        if (s_.devices().ioControl(handle, code, whole, whole).status != os::IoControlResult::Status::Completed) return {};
        return connection ? usb::ConnectionNameText(whole) : usb::RootHubNameText(whole);
    }

    // Visits the ports in ascending order and goes into a hub as soon as it is recorded, so a hub
    // comes directly before what hangs below it. A failed assertion leaves only this call; the
    // callers go on with their next port or controller.
    void walkHub(const std::wstring& path, int depth) {
        os::ScopedDevice hub = os::ScopedDevice::open(s_.devices(), path, kUsbMode);
        ASSERT_TRUE(hub.valid()) << common::ToLatin1(path);
        os::Bytes info = usb::NodeInformationBuffer();
        ASSERT_EQ(s_.devices().ioControl(hub.get(), usb::IOCTL_USB_GET_NODE_INFORMATION, info, info).status,
                  os::IoControlResult::Status::Completed);
        const int ports = usb::ParseNodeInformation(info).bNumberOfPorts;
        for (int port = 1; port <= ports; ++port) {
            // The port number is written into the request and counts from 1, hence the loop's
            // bounds.
            os::Bytes connection = usb::ConnectionInformationBuffer(port, 365);
            s_.devices().ioControl(hub.get(), usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, connection, connection);
            const usb::ConnectionInformation c = usb::ParseConnectionInformation(connection);
            // Ports without a working device add nothing to the list, so gaps show only in the
            // port numbers.
            if (c.connectionStatus != usb::DeviceConnected) continue;
            Walked w;
            w.depth = depth + 1;
            w.port = port;
            w.parent = path;
            w.vendorId = c.deviceDescriptor.idVendor;
            w.productId = c.deviceDescriptor.idProduct;
            w.hub = c.deviceIsHub;
            w.speed = c.speed;
            w.product = stringOf(hub.get(), port, c.deviceDescriptor.iProduct);
            w.serial = stringOf(hub.get(), port, c.deviceDescriptor.iSerialNumber);
            if (w.hub) w.name = name(hub.get(), usb::IOCTL_USB_GET_NODE_CONNECTION_NAME, port);
            // Recorded before the recursion, which appends to the same list; the order the tests
            // expect depends on it.
            devices_.push_back(w);
            // The name is cut after its first closing brace, which keeps both forms whole:
            // "USB#...#{class}" and a bare "{guid}". With no brace, npos + 1 is 0, the path is the
            // bare prefix, and the assertion on opening the hub reports it.
            if (w.hub) walkHub(L"\\\\?\\" + w.name.substr(0, w.name.find(L'}') + 1), depth + 1);
        }
    }

    os::System& s_;
    std::vector<Walked> devices_;
};

std::vector<std::string> Texts(const std::vector<Walked>& walked) {
    std::vector<std::string> out;
    for (const auto& w : walked) out.push_back(w.text());
    return out;
}

// Interface paths of the present hubs, as SetupAPI lists them.
std::vector<std::wstring> HubInterfaces(os::System& s) {
    std::vector<std::wstring> out;
    auto set = s.pnp().classDevices(&kHubClass, L"", os::kDigcfPresent | os::kDigcfDeviceInterface);
    os::DeviceInterfaceElement iface;
    // Any failing call ends the list, the normal end included; the error code is not looked at.
    for (std::uint32_t i = 0; set->enumInterface(kHubClass, i, iface); ++i) {
        std::wstring path;
        os::DeviceInfoElement device;
        set->interfaceDetail(iface, path, device);
        out.push_back(path);
    }
    return out;
}

// The physical device object names of every present device.
std::map<std::wstring, std::wstring> PdoNames(os::System& s) {
    std::map<std::wstring, std::wstring> out;
    // With all classes asked for, no class is given, and the set covers host controllers, hubs and
    // other devices alike.
    auto set = s.pnp().classDevices(nullptr, L"", os::kDigcfPresent | os::kDigcfAllClasses);
    os::DeviceInfoElement device;
    for (std::uint32_t i = 0; set->enumDevice(i, device); ++i) {
        std::wstring id;
        set->instanceId(device, id);
        std::uint32_t type = 0, required = 0;
        os::Bytes data;
        // A device whose property cannot be read is left out of the map instead of getting an
        // empty name.
        if (set->registryProperty(device, os::kSpdrpPhysicalDeviceObjectName, type, data, 4096, required)) {
            out[id] = common::FromUtf16Le(data.data(), data.size());
        }
    }
    return out;
}

// Restarts the device whose instance id begins with `prefix` through the class installer.
bool Restart(os::System& s, const std::wstring& enumerator, const std::wstring& prefix) {
    // The enumerator narrows the set, for example to PCI, before the instance ids are compared.
    auto set = s.pnp().classDevices(nullptr, enumerator, os::kDigcfPresent | os::kDigcfAllClasses);
    os::DeviceInfoElement device;
    for (std::uint32_t i = 0; set->enumDevice(i, device); ++i) {
        std::wstring id;
        set->instanceId(device, id);
        // rfind with position 0 can match only at the start, so this tests for a prefix. The first
        // device that matches is the one restarted, and later ones are not tried.
        if (id.rfind(prefix, 0) != 0) continue;
        // The parameters must be set on the device before the installer is called, since the
        // property change request reads them. If setting them fails, the installer is not called,
        // and the last error is still that of the failed step.
        return set->setPropertyChangeParams(device, os::kDicsPropChange, os::kDicsFlagGlobal, 0) &&
               set->callClassInstaller(os::kDifPropertyChange, device);
    }
    return false;
}

// Holds one simulated PC per test. A test that changes machine.os() does so before it loads a
// scenario or runs a program.
class UsbTreeTest : public ::testing::Test {
protected:
    // Installs the filter driver and then builds the devices; tests that open a hub's filter
    // object rely on both.
    void Load(const json& scenario) {
        tests::InstallFilterDriver(machine);
        sim::LoadScenario(machine, scenario);
    }
    std::shared_ptr<sim::HubController> Hub(const std::string& id) { return machine.model<sim::HubController>(id); }

    // Runs the body as one program and expects it to finish. The body writes to the test's
    // variables by reference, and these are read once this returns. An ASSERT inside a body leaves
    // only the body, so the checks after Run still execute; variables therefore tend to start with
    // a value that those checks reject.
    sim::Machine::RunResult Run(std::function<void(os::System&)> body) {
        const auto result = machine.runFunction(L"Test", [&](os::System& s) {
            body(s);
            return 0;
        });
        EXPECT_FALSE(result.hung);
        return result;
    }

    // Must stay above machine: members are built in the order of declaration, and machine takes
    // its folder from the sandbox.
    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};
};

// Compares the whole list, then the form of the names, and last the names a walk finds with those
// SetupAPI lists.
TEST_F(UsbTreeTest, AWalkThroughTheSeamMeetsEveryDeviceAtItsPort) {
    Load(ThreeLevels());
    std::vector<Walked> walked;
    std::vector<std::wstring> roots;
    Run([&](os::System& s) {
        Walker walker(s);
        walked = walker.walk();
        roots = walker.rootHubs;
    });
    // The walk goes down before it goes on: root port 1 leads to 2.2 and 3.3 before root port 2 is
    // visited. Root port 4 is empty and has no line. The two sides of one controller differ in
    // product id, 3473 for USB 3.0 and 2473 for USB 2.0.
    EXPECT_EQ(Texts(walked), (std::vector<std::string>{"1.1 7408:3473 hub USB3.0 Hub", "2.2 05E3:0620 hub",
                                                       "3.3 7408:3473 hub USB3.0 Hub", "1.2 046D:C52B Receiver",
                                                       "1.3 7408:2473 hub USB3.0 Hub", "2.1 7408:2473 hub USB3.0 Hub"}));
    ASSERT_EQ(roots.size(), 1u);
    // The eight hex digits are left open; the GUID at the end is the hub interface class.
    EXPECT_TRUE(std::regex_match(common::ToLatin1(roots[0]),
                                 std::regex(R"(USB#ROOT_HUB30#4&[0-9a-f]{8}&0&0#\{f18a0e88-c30c-11d0-8815-00a0c906bed8\})")))
        << common::ToLatin1(roots[0]);
    // A hub's connection name is its interface's symbolic link: the instance id with "#" for "\".
    EXPECT_TRUE(std::regex_match(common::ToLatin1(walked[0].name),
                                 std::regex(R"(USB#VID_7408&PID_3473#5&[0-9a-f]{8}&0&1#\{f18a0e88-c30c-11d0-8815-00a0c906bed8\})")))
        << common::ToLatin1(walked[0].name);
    EXPECT_EQ(walked[2].serial, L"000000000002");
    // Entries 0 and 4 are the two sides of hub1, one controller met at two speeds.
    EXPECT_EQ(walked[0].speed, usb::UsbSuperSpeed);
    EXPECT_EQ(walked[4].speed, usb::UsbHighSpeed);
    // The same names as SetupAPI lists the hub interfaces (it reports them in lower case).
    std::vector<std::wstring> interfaces;
    Run([&](os::System& s) { interfaces = HubInterfaces(s); });
    const std::wstring hub1 = L"\\\\?\\" + walked[0].name;
    // Counts paths that are equal when case is ignored but not equal as written. Exactly one must
    // match, so a missing hub, a duplicate and a path that kept its upper case would each fail.
    EXPECT_EQ(std::count_if(interfaces.begin(), interfaces.end(),
                            [&](const std::wstring& p) { return common::EqualsNoCase(p, hub1) && p != hub1; }),
              1);
}

TEST_F(UsbTreeTest, HubRequestsAnswerTheLayoutsByteForByte) {
    Load(ThreeLevels());
    os::Bytes connection, node, shortName, language;
    os::IoControlResult connectionResult, badPort, shortResult;
    Run([&](os::System& s) {
        Walker walker(s);
        // Needed only for its side effect: it fills rootHubs, from which the root hub is opened
        // next.
        walker.walk();
        os::ScopedDevice root = os::ScopedDevice::open(s.devices(), L"\\\\.\\" + walker.rootHubs[0], kUsbMode);
        connection = usb::ConnectionInformationBuffer(1, 365);
        connectionResult = s.devices().ioControl(root.get(), usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
                                                 connection, connection);
        node = usb::NodeInformationBuffer();
        s.devices().ioControl(root.get(), usb::IOCTL_USB_GET_NODE_INFORMATION, node, node);
        // The scenario gives the root hub four ports, so port 9 does not exist.
        os::Bytes port9 = usb::ConnectionInformationBuffer(9, 365);
        badPort = s.devices().ioControl(root.get(), usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, port9, port9);
        shortName = usb::ConnectionNameBuffer(1, 10);
        shortResult = s.devices().ioControl(root.get(), usb::IOCTL_USB_GET_NODE_CONNECTION_NAME, shortName, shortName);
        // Asks for 4 bytes of string descriptor 0 in a buffer with room for 8, to show that
        // nothing is written past the length asked for.
        language = usb::DescriptorRequest(1, 3, 0, 0, 4, 8);
        s.devices().ioControl(root.get(), usb::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, language, language);
    });
    // Port 1: hub1's USB 3.0 side, one interrupt pipe, written out as the structure lays it down.
    const os::Bytes expected = {0x01, 0, 0, 0,  // ConnectionIndex
                                18, 1, 0x00, 0x03, 9, 0, 3, 9, 0x08, 0x74, 0x73, 0x34, 0x00, 0x01, 1, 2, 3, 1,
                                0x01,              // CurrentConfigurationValue
                                0x03,              // SuperSpeed
                                0x01,              // DeviceIsHub
                                0x11, 0x00,        // DeviceAddress
                                0x01, 0, 0, 0,     // NumberOfOpenPipes
                                0x01, 0, 0, 0,     // DeviceConnected
                                7, 5, 0x81, 3, 2, 0, 12, 0, 0, 0, 0};
    // The fixed part is 4 + 18 + 1 + 1 + 1 + 2 + 4 + 4 = 35 bytes and the single pipe adds 7 + 4 =
    // 11, so 46 bytes are reported although the buffer is larger.
    EXPECT_EQ(connectionResult.bytesReturned, expected.size());
    EXPECT_EQ(os::Bytes(connection.begin(), connection.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    // Four zero bytes say that the node is a hub. Its descriptor follows: 12 bytes long, type 0x2A
    // for a USB 3.0 hub, 4 ports as in the scenario, characteristics 0x0009 with the low byte
    // first, and 50 for the power-on delay.
    EXPECT_EQ(os::Bytes(node.begin(), node.begin() + 10), (os::Bytes{0, 0, 0, 0, 12, 0x2A, 4, 0x09, 0x00, 50}));
    EXPECT_EQ(badPort.error, os::kErrorInvalidParameter);
    // A name buffer too small for the name: its length, and no name.
    EXPECT_EQ(shortResult.bytesReturned, 10u);
    EXPECT_GT(usb::ConnectionNameActualLength(shortName), 10u);
    // Offset 8 lies behind the port and the length, where the name would begin.
    EXPECT_EQ(os::Bytes(shortName.begin() + 8, shortName.end()), (os::Bytes{0, 0}));
    // The request's header takes 12 bytes, 4 for the port and 8 for the setup packet. After it
    // come the length 4, type 3 and language 0x0409, then the four untouched bytes.
    EXPECT_EQ(os::Bytes(language.begin() + 12, language.end()), (os::Bytes{4, 3, 0x09, 0x04, 0, 0, 0, 0}));
}

TEST_F(UsbTreeTest, AResetOfADepthOneHubTakesWhatIsBehindItAndBringsItAllBackUnderNewNames) {
    Load(ThreeLevels());
    std::vector<Walked> before, during, after;
    std::map<std::wstring, std::wstring> pdosBefore, pdosAfter;
    // Read before the reset, to show later that hub2's filter object has a new name although only
    // hub1 was reset.
    std::wstring filterBefore = Hub("hub2")->deviceName(sim::HubSide::Usb3), filterAfter;
    Run([&](os::System& s) {
        Walker walker(s);
        before = walker.walk();
        pdosBefore = PdoNames(s);
        common::DebugLog log(s);
        hubflash::CVLMRFILTER0 filter(s, log);
        os::ScopedDevice hub1 = os::ScopedDevice::open(s.devices(), Hub("hub1")->deviceName(sim::HubSide::Usb3),
                                                      hubflash::kFilterDeviceOpenMode);
        EXPECT_EQ(filter.SendCpuResetByFilterDriver(hub1.get(), 0), 0);
        // Walks at once, while hub1 is away. Both of its sides have gone and hub2 hangs below
        // both, so only the mouse is left.
        during = walker.walk();
        // 1810 ms in all; the last 10 ms put the walk behind the arrival of the third level.
        s.threads().sleep(1500 + 3 * 100 + 10);  // the reset, then one enumeration per level
        after = walker.walk();
        pdosAfter = PdoNames(s);
        filterAfter = Hub("hub2")->deviceName(sim::HubSide::Usb3);
    });
    EXPECT_EQ(Texts(during), (std::vector<std::string>{"1.2 046D:C52B Receiver"}));
    EXPECT_EQ(Texts(after), Texts(before)) << "everything is back at its port";
    // Same instance ids (same ports), new physical device objects for everything that left.
    for (const auto& [id, pdo] : pdosAfter) {
        // The loop goes over the later map, so a device that came back under another instance id
        // fails here.
        ASSERT_TRUE(pdosBefore.count(id)) << common::ToLatin1(id);
        const bool left = id.find(L"VID_7408") != std::wstring::npos || id.find(L"VID_05E3") != std::wstring::npos;
        // Checks both directions: what was behind hub1, and hub1 itself, must have a new object,
        // while the host controller, the root hub and the mouse must have kept theirs.
        EXPECT_EQ(pdo != pdosBefore[id], left) << common::ToLatin1(id);
    }
    EXPECT_NE(filterAfter, filterBefore) << "hub2 did not restart, but it arrived anew";
    EXPECT_FALSE(filterAfter.empty());
    EXPECT_EQ(Hub("hub2")->resetCount(), 0u);
    EXPECT_EQ(Hub("hub1")->resetCount(), 1u);
}

TEST_F(UsbTreeTest, AHostControllerRestartReEnumeratesItsWholeTree) {
    json scenario = ThreeLevels();
    // Index 1 is hub2. The fault keeps its filter object from existing until the host controller
    // has been restarted.
    scenario["hub_controllers"][1]["faults"] = {{"filter_needs_host_restart", true}};
    Load(scenario);
    EXPECT_EQ(Hub("hub2")->deviceName(sim::HubSide::Usb3), L"") << "no filter object before the host restarts";
    std::vector<Walked> during, after;
    std::map<std::wstring, std::wstring> before, later;
    bool restarted = false;
    sim::Nanos restartedAt = 0;
    Run([&](os::System& s) {
        before = PdoNames(s);
        restarted = Restart(s, L"PCI", L"PCI\\VEN_8086&DEV_1E31");
        restartedAt = machine.scheduler().now();
        Walker walker(s);
        // The controller gives no root hub to walk while it restarts, so the walk passes it over
        // and finds nothing.
        during = walker.walk();
        // One level more than after a hub's reset, because the root hub leaves and arrives anew as
        // well.
        s.threads().sleep(1000 + 4 * 100 + 10);
        after = walker.walk();
        later = PdoNames(s);
    });
    EXPECT_TRUE(restarted);
    EXPECT_TRUE(during.empty());
    EXPECT_EQ(after.size(), 6u);
    // Only the PCI device keeps its object name. The root hub and everything below it, the mouse
    // included, must have a new one, unlike after the reset of a single hub.
    for (const auto& [id, pdo] : later) {
        if (id.rfind(L"PCI\\", 0) == 0) {
            EXPECT_EQ(pdo, before[id]) << "the controller keeps its object";
        } else {
            EXPECT_NE(pdo, before[id]) << common::ToLatin1(id);
        }
    }
    EXPECT_EQ(machine.model<sim::UsbHostController>("xhci")->restarts(), 1u);
    EXPECT_FALSE(Hub("hub2")->deviceName(sim::HubSide::Usb3).empty()) << "the filter starts after the restart";
}

TEST_F(UsbTreeTest, TheClassInstallerRefusesA32BitProgramOn64BitWindows) {
    machine.os().wow64 = true;
    Load(ThreeLevels());
    std::uint32_t error = 0;
    Run([&](os::System& s) {
        // The prefix takes the first PCI device there is, because the call must be refused
        // whichever it is.
        EXPECT_FALSE(Restart(s, L"PCI", L"PCI\\"));
        // Read straight after the refusal, before another call can replace it.
        error = s.lastError();
    });
    EXPECT_EQ(error, sim::kErrorInWow64);
    EXPECT_EQ(machine.model<sim::UsbHostController>("xhci")->restarts(), 0u);
}

// One pair of GUIDs: pdoGuid goes into the scenario and names the device object, linkGuid is the
// connection name the walk must then find. The name becomes part of the test's name.
struct BraceCase {
    const char* name;
    const char* pdoGuid;
    const char* linkGuid;
};

// UsbTreeTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BraceNamedHubTest : public UsbTreeTest, public ::testing::WithParamInterface<BraceCase> {};

TEST_P(BraceNamedHubTest, AnotherMakersStackNamesTheHubByAGuidOneAboveItsObject) {
    // The GUID is spliced into the JSON text between two raw strings, so it must not contain a
    // quote or a backslash.
    Load(json::parse(R"json({
      "hub_controllers": [{"id": "hub1"}],
      "usb_host_controllers": [
        {"description": "Renesas USB 3.0 eXtensible Host Controller", "pci": {"vendor_id": "1912", "device_id": "0014"},
         "stack": {"enumerator": "NUSB3", "hub_names": "brace"},
         "ports": {"1": {"hub_controller": "hub1", "side": "usb3", "brace_guid": ")json" +
                             std::string(GetParam().pdoGuid) + R"json("}}}]})json"));
    std::vector<Walked> walked;
    std::map<std::wstring, std::wstring> pdos;
    bool filterOpens = false;
    Run([&](os::System& s) {
        walked = Walker(s).walk();
        pdos = PdoNames(s);
        // The filter's object: the physical device object's last part with "_" for "-", then "0001".
        std::wstring object = common::FromLatin1(GetParam().pdoGuid) + L"0001";
        // For the first case this gives {6FB7A4C1_33D2_4D4E_9E41_0C3B1F5A2B77}0001.
        for (wchar_t& c : object) c = c == L'-' ? L'_' : c;
        filterOpens = os::ScopedDevice::open(s.devices(), L"\\\\.\\" + object, hubflash::kFilterDeviceOpenMode).valid();
    });
    ASSERT_EQ(walked.size(), 1u);
    // Only the first field differs, by one: 6FB7A4C1 gives 6FB7A4C2. FFFFFFFF wraps to 00000000
    // with no carry into the next field, which stays 33D2.
    EXPECT_EQ(walked[0].name, common::FromLatin1(GetParam().linkGuid));
    // Without this flag the test would pass when no instance id matched and the comparison in the
    // loop never ran.
    bool found = false;
    for (const auto& [id, pdo] : pdos) {
        if (id.rfind(L"NUSB3\\VID_7408&PID_3473\\", 0) == 0) {
            found = true;
            EXPECT_EQ(pdo, L"\\Device\\" + common::FromLatin1(GetParam().pdoGuid));
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(filterOpens);
}

INSTANTIATE_TEST_SUITE_P(
    Guids, BraceNamedHubTest,
    ::testing::Values(BraceCase{"Plain", "{6FB7A4C1-33D2-4D4E-9E41-0C3B1F5A2B77}", "{6FB7A4C2-33D2-4D4E-9E41-0C3B1F5A2B77}"},
                      BraceCase{"FirstFieldWraps", "{FFFFFFFF-33D2-4D4E-9E41-0C3B1F5A2B77}",
                                "{00000000-33D2-4D4E-9E41-0C3B1F5A2B77}"}),
    [](const auto& info) { return std::string(info.param.name); });

// A dialog that registers for hub interfaces, restarts hub1's processor and records what it hears.
class NotifiedDialog : public os::DialogEvents {
public:
    NotifiedDialog(os::System& s, sim::Machine& machine, std::wstring hub1) : s_(s), machine_(machine), hub1_(std::move(hub1)) {}
    // Registers first, so that the removals caused by the reset are heard too. The time is taken
    // just before the reset and is the zero point of the recorded times. The timer then leaves
    // 5000 ms for the arrivals, the last of which is expected at 1801 ms.
    void onInitDialog() override {
        EXPECT_TRUE(s_.ui().dialog().registerDeviceNotification(kHubClass));
        common::DebugLog log(s_);
        hubflash::CVLMRFILTER0 filter(s_, log);
        os::ScopedDevice hub = os::ScopedDevice::open(s_.devices(), hub1_, hubflash::kFilterDeviceOpenMode);
        resetAt = machine_.scheduler().now();
        filter.SendCpuResetByFilterDriver(hub.get(), 0);
        s_.ui().dialog().setTimer(1, 5000);
    }
    void onCommand(int) override {}
    // Ends the program from within the dialog; nothing else here closes it.
    void onTimer(int) override { s_.exitProcess(0); }
    void onDeviceChange(const os::DeviceChange& change) override {
        events.push_back({machine_.scheduler().now() - resetAt, change.event, change.name});
    }
    bool keepHidden() override { return true; }

    // One notification: the time since resetAt, the event code and the name it carried.
    struct Heard {
        sim::Nanos after;
        std::uint32_t event;
        std::wstring name;
    };
    std::vector<Heard> events;
    sim::Nanos resetAt = 0;

private:
    os::System& s_;
    sim::Machine& machine_;
    std::wstring hub1_;
};

TEST_F(UsbTreeTest, ADeviceBackFromItsResetIsAnnouncedToARegisteredDialogWhenItArrives) {
    Load(ThreeLevels());
    std::vector<NotifiedDialog::Heard> heard;
    std::wstring walkedName;
    // A separate program takes the name while the tree is complete; hub1 is the first entry of the
    // walk.
    Run([&](os::System& s) { walkedName = Walker(s).walk()[0].name; });
    const std::wstring hub1 = Hub("hub1")->deviceName(sim::HubSide::Usb3);
    machine.runFunction(L"Test", [&](os::System& s) {
        NotifiedDialog dialog(s, machine, hub1);
        // Copies the events out in its destructor, so it happens however the body is left, by a
        // return or by unwinding when the program exits. It is declared after the dialog and so is
        // destroyed before it, while the events still exist.
        struct Keep {
            NotifiedDialog& d;
            std::vector<NotifiedDialog::Heard>& out;
            ~Keep() { out = d.events; }
        } keep{dialog, heard};
        s.ui().runDialog(102, dialog);
        return 0;
    });
    std::vector<std::pair<sim::Nanos, std::uint32_t>> hubEvents;
    bool hub1Back = false;
    for (const auto& h : heard) {
        // The general change message comes in addition to the arrivals and removals and would
        // upset the exact list; it is checked on its own at the end.
        if (h.event == os::kDbtDevNodesChanged) continue;
        hubEvents.emplace_back(h.after, h.event);
        // Broadcasts name the interface by its symbolic link.
        if (h.event == os::kDbtDeviceArrival && h.name == L"\\\\?\\" + walkedName) hub1Back = true;
    }
    // Removals at the reset (hub2's side, the other maker's hub, hub1's USB 3.0 side, hub2's USB 2.0 side,
    // hub1's USB 2.0 side: deepest first), arrivals level by level after the reset time.
    const sim::Nanos ms = sim::kMillisecond;
    // The removals come 1 ms after the start. From there 1500 ms of reset and 100 ms per level
    // give 1601, 1701 and 1801: both sides of hub1, then the other maker's hub and hub2's USB 2.0
    // side, then hub2's USB 3.0 side. The order counts as well as the times.
    const std::vector<std::pair<sim::Nanos, std::uint32_t>> expected = {
        {ms, os::kDbtDeviceRemoveComplete},        {ms, os::kDbtDeviceRemoveComplete},
        {ms, os::kDbtDeviceRemoveComplete},        {ms, os::kDbtDeviceRemoveComplete},
        {ms, os::kDbtDeviceRemoveComplete},        {1601 * ms, os::kDbtDeviceArrival},
        {1601 * ms, os::kDbtDeviceArrival},        {1701 * ms, os::kDbtDeviceArrival},
        {1701 * ms, os::kDbtDeviceArrival},        {1801 * ms, os::kDbtDeviceArrival}};
    EXPECT_EQ(hubEvents, expected);
    EXPECT_TRUE(hub1Back);
    EXPECT_GT(std::count_if(heard.begin(), heard.end(), [](const auto& h) { return h.event == os::kDbtDevNodesChanged; }), 0);
}

TEST_F(UsbTreeTest, AWaitOnADeviceEndsWhenTheDeviceComesBack) {
    Load(ThreeLevels());
    auto hub1 = Hub("hub1");
    bool back = false;
    sim::Nanos waited = 0;
    Run([&](os::System& s) {
        common::DebugLog log(s);
        hubflash::CVLMRFILTER0 filter(s, log);
        os::ScopedDevice h = os::ScopedDevice::open(s.devices(), hub1->deviceName(sim::HubSide::Usb3),
                                                   hubflash::kFilterDeviceOpenMode);
        filter.SendCpuResetByFilterDriver(h.get(), 0);
        const sim::Nanos from = machine.scheduler().now();
        // The condition is met long before the limit of 60 seconds, so the measured time shows
        // that the wait ended with the device's return and not with the limit.
        back = machine.scheduler().waitUntil([&] { return hub1->onBus(); }, 60'000 * sim::kMillisecond);
        waited = machine.scheduler().now() - from;
    });
    EXPECT_TRUE(back);
    // Counted from the end of the reset call. hub1 is on the bus 100 ms before its arrival is
    // announced.
    EXPECT_EQ(waited, 1500 * sim::kMillisecond);
}

TEST_F(UsbTreeTest, ADeviceThatWaitsForARescanArrivesOnlyAfterOne) {
    json scenario = ThreeLevels();
    // Marks the mouse on root port 2, the device missing from the first count.
    scenario["usb_host_controllers"][0]["ports"]["2"]["appears_after_rescan"] = true;
    Load(scenario);
    std::size_t before = 0, after = 0;
    Run([&](os::System& s) {
        before = Walker(s).walk().size();
        auto cm = s.pnp().loadConfigManager();
        std::uint32_t root = 0;
        // The rescan starts at the root of the device tree and so takes in the host controller. If
        // either call fails, the body ends and after stays 0, which the last check rejects.
        ASSERT_EQ(cm->locateDevNode(root, L"", os::kCmLocateDevnodeNormal), os::kCrSuccess);
        ASSERT_EQ(cm->reenumerateDevNode(root, os::kCmReenumerateNormal), os::kCrSuccess);
        // Arrival is not immediate, so the second walk waits for it.
        s.threads().sleep(200);
        after = Walker(s).walk().size();
    });
    EXPECT_EQ(before, 5u);
    EXPECT_EQ(after, 6u);
}

TEST_F(UsbTreeTest, AMissingConfigManagerLibraryIsReportedAsSuch) {
    machine.os().configManagerLibrary = false;
    Load(ThreeLevels());
    std::uint32_t error = 0;
    bool loaded = true;
    Run([&](os::System& s) {
        // The error belongs to this call and is read directly after it.
        loaded = s.pnp().loadConfigManager() != nullptr;
        error = s.lastError();
    });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error, os::kErrorModNotFound);
}

TEST_F(UsbTreeTest, AStopSignalEndsALongWaitEarly) {
    bool stopped = false, timedOut = true;
    sim::Nanos stoppedAfter = 0;
    Run([&](os::System& s) {
        // The first argument makes the event manual-reset, the second leaves it unset at the
        // start.
        std::shared_ptr<os::Event> stop = s.threads().createEvent(true, false);
        auto worker = s.threads().startThread(
            [&] {
                const sim::Nanos from = machine.scheduler().now();
                // One hour of simulated time; true means that the signal ended the wait.
                stopped = stop->wait(3'600'000);
                stoppedAfter = machine.scheduler().now() - from;
                return 0u;
            },
            false, "worker");
        s.threads().sleep(5000);
        stop->set();
        // The worker uses this body's variables by reference, so the body must not end before the
        // worker does.
        worker->wait(os::kInfinite);
        // A wait of 0 only polls. The worker's wait has already seen the signal, so this succeeds
        // only if that wait did not reset the event.
        timedOut = !stop->wait(0) ? true : false;
    });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(stoppedAfter, 5000 * sim::kMillisecond);
    EXPECT_FALSE(timedOut) << "a manual-reset event stays set";
}

TEST_F(UsbTreeTest, AnUnsetEventWaitsOutItsTimeOutAndAnAutoResetOneResets) {
    bool first = true, second = true, third = false;
    sim::Nanos waited = 0;
    Run([&](os::System& s) {
        // An auto-reset event this time, also unset at the start.
        auto event = s.threads().createEvent(false, false);
        const sim::Nanos from = machine.scheduler().now();
        first = event->wait(250);
        waited = machine.scheduler().now() - from;
        event->set();
        // The order of these two polls is the point: the first takes the signal, and the second
        // must find none.
        third = event->wait(0);
        second = event->wait(0);
    });
    EXPECT_FALSE(first);
    EXPECT_EQ(waited, 250 * sim::kMillisecond);
    EXPECT_TRUE(third);
    EXPECT_FALSE(second) << "the wait that saw it reset it";
}

TEST_F(UsbTreeTest, OneSetOfAnAutoResetEventWakesOneOfTwoWaiters) {
    int woken = 0;
    sim::Nanos secondWaited = 0;
    Run([&](os::System& s) {
        std::shared_ptr<os::Event> event = s.threads().createEvent(false, false);
        std::vector<std::shared_ptr<os::Thread>> waiters;
        for (const char* name : {"first", "second"}) {
            waiters.push_back(s.threads().startThread(
                [&] {
                    const sim::Nanos from = machine.scheduler().now();
                    // Each waiter measures from its own start, and only the one that times out
                    // records how long it waited.
                    if (event->wait(2000)) {
                        ++woken;
                    } else {
                        secondWaited = machine.scheduler().now() - from;
                    }
                    return 0u;
                },
                false, name));
        }
        // Gives both threads time to be waiting, so the one signal at 500 ms has two candidates.
        // It is also well inside their 2000 ms.
        s.threads().sleep(500);
        event->set();
        for (auto& w : waiters) w->wait(os::kInfinite);
    });
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(secondWaited, 2000 * sim::kMillisecond) << "the waiter left without the signal waits out its time";
}

TEST_F(UsbTreeTest, FileSystemRedirectionIsSwitchedPerThread) {
    machine.os().wow64 = true;
    // Gives the two system folders files of the same name and different content, so what is read
    // tells which folder a path led to. The files are written through the machine itself, outside
    // any program.
    for (const auto& [folder, text] : {std::pair{L"System32", "64"}, std::pair{L"SysWOW64", "32"}}) {
        const std::wstring path = L"C:\\Windows\\" + std::wstring(folder) + L"\\x.dll";
        machine.files().ensureParents(path);
        std::uint32_t error = 0;
        // Copies the two characters without the terminating zero, which the comparisons below do
        // not expect.
        machine.files().write(path, os::Bytes(text, text + 2), false, error);
    }
    os::Bytes mainSees, workerSees;
    Run([&](os::System& s) {
        // Applies to the calling thread alone. The worker started next reads the same System32
        // path and is led to SysWOW64.
        ASSERT_TRUE(s.disableWow64Redirection());
        auto worker = s.threads().startThread(
            [&] {
                s.files().readFile(L"C:\\Windows\\System32\\x.dll", workerSees);
                return 0u;
            },
            false, "worker");
        worker->wait(os::kInfinite);
        s.files().readFile(L"C:\\Windows\\System32\\x.dll", mainSees);
    });
    EXPECT_EQ(mainSees, (os::Bytes{'6', '4'}));
    EXPECT_EQ(workerSees, (os::Bytes{'3', '2'})) << "the worker never switched redirection off";
}

TEST_F(UsbTreeTest, AScenarioTreeThatNamesNoDeviceIsRefused) {
    // Loaded directly and not through Load, since the exception has to be caught around this one
    // call.
    const json bad = json::parse(R"({"usb_host_controllers": [{"ports": {"1": {"hub_controller": "nothere"}}}]})");
    try {
        sim::LoadScenario(machine, bad);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        // The message must quote the unknown id, so that the author of a scenario can find the
        // entry.
        EXPECT_NE(std::string(e.what()).find("\"nothere\""), std::string::npos) << e.what();
    }
}

}  // namespace
