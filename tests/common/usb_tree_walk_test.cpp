// The walk of the USB tree that the programs share, in the simulated PC, with a visitor that writes down
// what it is handed: the host controllers in the form's number and order, each root hub, every port of
// every hub at its place, the form's connection request, a hub walked on below or left by the visitor.
#include "common/usb_tree_walk.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/usb_name.h"
#include "common/wide_text.h"
#include "tests/support/hubflash_run.h"
#include "tests/support/sandbox.h"

namespace {

using nlohmann::json;
namespace usb = common::usb;

// Writes down each step as a line: "open H", "root H", "hub H depth D ports N", "port H CHAIN STATUS [hub]",
// "not walked KIND".
class RecordingVisitor : public common::UsbTreeVisitor {
public:
    explicit RecordingVisitor(os::System& system) : system_(system) {}

    // Belongs to the visitor, so a test copies it out before the visitor goes out of scope at the
    // end of the run.
    std::vector<std::string> events;
    std::string leaveHubAt;  // the port (its chain) after which the visitor leaves the hub
    std::wstring expectedPathPrefix;

    void hostOpened(const common::UsbHostController& host, bool opened) override {
        events.push_back(std::string(opened ? "open " : "not opened ") + std::to_string(host.index));
    }
    // The walk leaves reading the name to the visitor, which asks through the host handle it is
    // given. The event is written first, so it is recorded even if the name cannot be read.
    std::optional<std::wstring> rootHubName(os::DeviceHandle host, const common::UsbHostController& controller) override {
        events.push_back("root " + std::to_string(controller.index));
        return usb::ReadUsbName(system_.devices(), host, usb::IOCTL_USB_GET_ROOT_HUB_NAME, std::nullopt);
    }
    void hubEntered(os::DeviceHandle, std::uint32_t portCount, int depth) override {
        events.push_back("hub depth " + std::to_string(depth) + " ports " + std::to_string(portCount));
    }
    // Compares the path the walk tried with the form's prefix followed by the hub's name, so the
    // event line shows whether hubPathFormat was applied.
    void hubNotWalked(common::UsbHubFailure failure, const std::wstring& name, const std::wstring& path) override {
        events.push_back(std::string("not walked ") +
                         (failure == common::UsbHubFailure::HubNotOpened ? "opening" : "other") +
                         (path == expectedPathPrefix + name ? " by the form's path" : " by another path"));
    }
    // The returned step steers the walk: endHub skips the hub's remaining ports, next goes on to
    // the following port, and below hands over the name of the hub to enter.
    common::UsbPortStep port(const common::UsbPortVisit& visit) override {
        std::string chain;
        // Joins the ports from the root down with dots, so port 2 of the hub on root port 1
        // becomes "1.2".
        for (std::uint32_t p : visit.portChain) chain += (chain.empty() ? "" : ".") + std::to_string(p);
        const bool hub = visit.read && visit.connection.connectionStatus == usb::DeviceConnected &&
                         visit.connection.deviceIsHub;
        events.push_back("port " + std::to_string(visit.host->index) + " " + chain + " " +
                         (visit.read ? std::to_string(visit.connection.connectionStatus) : "unread") +
                         (hub ? " hub" : ""));
        EXPECT_EQ(visit.port, visit.portChain.back());
        // Depth counts hubs from 0 at the root, so a port at depth 1, such as 1.2, has a chain of
        // two.
        EXPECT_EQ(visit.depth + 1, static_cast<int>(visit.portChain.size()));
        // Tested before the hub check, so leaving at a port that holds a hub would also keep the
        // walk from entering it. The empty default matches no port, since a chain has at least one
        // number.
        if (chain == leaveHubAt) return common::UsbPortStep::endHub();
        if (!hub) return common::UsbPortStep::next();
        return common::UsbPortStep::below(
            usb::ReadUsbName(system_.devices(), visit.hub, usb::IOCTL_USB_GET_NODE_CONNECTION_NAME, visit.port));
    }

private:
    // A reference only: the system must outlive the visitor.
    os::System& system_;
};

// Two host controllers: the first with another maker's two-port hub on root port 1 (a mouse on its port 2)
// and a stick on root port 2; the second with a receiver on its only root port.
json TwoHostControllers() {
    const json mouse = {{"device", {{"vendor_id", "046D"}, {"product_id", "C52B"}, {"class", "03"}}}};
    return {{"usb_host_controllers",
             {{{"id", "xhci"},
               {"root_hub", {{"ports", 2}}},
               {"ports",
                {{"1", {{"hub", {{"vendor_id", "05E3"}, {"product_id", "0610"}, {"ports", 2}}}, {"ports", {{"2", mouse}}}}},
                 {"2", {{"device", {{"vendor_id", "0781"}, {"product_id", "5581"}, {"class", "08"}}}}}}}},
              {{"id", "ehci"}, {"root_hub", {{"ports", 1}}}, {"ports", {{"1", mouse}}}}}}};
}

// Depth first: the ports of the hub on root port 1 come before root port 2.
const std::vector<std::string> kFirstHost = {"root 0",         "hub depth 0 ports 2", "port 0 1 1 hub", "hub depth 1 ports 2",
                                             "port 0 1.1 0",   "port 0 1.2 1",        "port 0 2 1"};
const std::vector<std::string> kSecondHost = {"root 1", "hub depth 0 ports 1", "port 1 1 1"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A form, the port to leave at, and the expected result. The two request counts show which
// connection control was used and that each visited port was asked once.
struct WalkCase {
    const char* name;
    common::UsbTreeForm form;
    std::string leaveHubAt;
    bool walked;  // what walk() returns
    std::vector<std::string> events;
    std::uint64_t exRequests, plainRequests;
};

// The base form that the cases vary: no limit on host controllers, the extended connection request
// and a 365-byte block.
const common::UsbTreeForm kEachInTurn{common::kUsbHubOpenMode, SIZE_MAX, false, false, true, 365, L"\\\\?\\%s"};

// Changes a copy, so the base stays the same for the other cases. The plain function pointer
// accepts only lambdas without captures.
common::UsbTreeForm With(void (*change)(common::UsbTreeForm&)) {
    common::UsbTreeForm form = kEachInTurn;
    change(form);
    return form;
}

// These use kEachInTurn and the host event lists while being built, so those must stay defined
// above. The full tree has five ports, four on the first host and one on the second, hence 5
// requests. A hub that cannot be opened loses its two inner ports, leaving 3, and the walk still
// goes on and returns true. Leaving at 1.1 skips only 1.2, leaving 4.
const WalkCase kCases[] = {
    {"EachHostControllerInTurn", kEachInTurn, "", true, Join({{"open 0"}, kFirstHost, {"open 1"}, kSecondHost}), 5, 0},
    {"AllOpenedBeforeTheFirstIsWalked", With([](common::UsbTreeForm& f) { f.openHostControllersFirst = true; }), "",
     true, Join({{"open 0", "open 1"}, kFirstHost, kSecondHost}), 5, 0},
    {"OnlyAsManyAsTheFormTakes", With([](common::UsbTreeForm& f) { f.mostHostControllers = 1; }), "", true,
     Join({{"open 0"}, kFirstHost}), 4, 0},
    {"ThePlainConnectionRequestAlone",
     With([](common::UsbTreeForm& f) {
         // With the extended request off, all five ports must be asked by the plain control and
         // none by the other.
         f.connectionInformationEx = false;
         f.connectionBlock = 388;
     }),
     "", true, Join({{"open 0"}, kFirstHost, {"open 1"}, kSecondHost}), 0, 5},
    {"HubsOpenedAsTheirNamesAre", With([](common::UsbTreeForm& f) { f.hubPathFormat = L"\\\\.\\%s"; }), "", true,
     Join({{"open 0"}, kFirstHost, {"open 1"}, kSecondHost}), 5, 0},
    {"AHubPathThatOpensNothing", With([](common::UsbTreeForm& f) { f.hubPathFormat = L"\\\\?\\nosuch%s"; }), "", true,
     {"open 0", "root 0", "hub depth 0 ports 2", "port 0 1 1 hub", "not walked opening by the form's path",
      "port 0 2 1", "open 1", "root 1", "hub depth 0 ports 1", "port 1 1 1"},
     3, 0},
    {"TheVisitorLeavesAHub", kEachInTurn, "1.1", true,
     {"open 0", "root 0", "hub depth 0 ports 2", "port 0 1 1 hub", "hub depth 1 ports 2", "port 0 1.1 0",
      "port 0 2 1", "open 1", "root 1", "hub depth 0 ports 1", "port 1 1 1"},
     4, 0},
};

class UsbTreeWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(UsbTreeWalkTest, WalksAsTheFormSays) {
    const WalkCase& c = GetParam();
    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};
    tests::LoadHubMachine(machine, TwoHostControllers());
    // Taken after the machine is loaded, so that only requests made from here on are counted.
    const sim::RequestStats before = machine.requestStats();
    std::vector<std::string> events;
    bool walked = false;
    tests::RunHubFlash(machine, [&](hubflash::CMyHubFlashApp& app) {
        RecordingVisitor visitor(app.m_System);
        visitor.leaveHubAt = c.leaveHubAt;
        const std::wstring format = c.form.hubPathFormat;
        // Works only for formats that end in "%s".
        visitor.expectedPathPrefix = format.substr(0, format.size() - 2);  // the format without its "%s"
        walked = common::UsbTreeWalk(app.m_System, c.form).walk(visitor);
        events = visitor.events;
    });
    EXPECT_EQ(walked, c.walked);
    EXPECT_EQ(events, c.events);
    const sim::RequestStats requests = machine.requestStats().since(before);
    // A control that was never sent has no entry in the map and counts as 0.
    const auto count = [&](std::uint32_t code) {
        const auto it = requests.byControlCode.find(code);
        return it == requests.byControlCode.end() ? 0 : it->second;
    };
    EXPECT_EQ(count(usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX), c.exRequests);
    EXPECT_EQ(count(usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION), c.plainRequests);
}

INSTANTIATE_TEST_SUITE_P(Forms, UsbTreeWalkTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no host controllers walk() returns false and the visitor hears nothing, not even a failed
// opening.
TEST(UsbTreeWalkListingTest, AMachineWithoutHostControllersIsNoWalk) {
    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};
    tests::LoadHubMachine(machine, json::object());
    // Starts as true so that the false checked below can only come from walk().
    bool walked = true;
    std::vector<std::string> events;
    tests::RunHubFlash(machine, [&](hubflash::CMyHubFlashApp& app) {
        RecordingVisitor visitor(app.m_System);
        walked = common::UsbTreeWalk(app.m_System, kEachInTurn).walk(visitor);
        events = visitor.events;
    });
    EXPECT_FALSE(walked);
    EXPECT_TRUE(events.empty());
}

}  // namespace
