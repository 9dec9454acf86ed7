// Device and host state control in the simulated PC: host-controller and hub restarts through the class
// installer on 32-bit Windows and through the 64-bit device console tool on 64-bit Windows, the listing
// of a hub's interfaces, rescans and device properties as text; and the device console tool itself.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/usb_contract.h"
#include "common/wide_text.h"
#include "sim/tools/devcon_tool.h"
#include "sim/devices/usb_tree.h"
#include "tests/support/hubflash_run.h"
#include "tests/support/sandbox.h"

namespace {

using nlohmann::json;
using hubflash::CMyHubFlashApp;

// Two host controllers of one PCI vendor, each with a hub controller's USB 3.0 side.
json TwoControllers(bool wow64, bool devcon) {
    // The controllers share the vendor 8086 and differ in device ID and description. A description
    // therefore picks out one of them, while a pattern on the vendor alone hits both.
    json scenario = json::parse(R"json({
      "hub_controllers": [{"id": "hub1"}, {"id": "hub2"}],
      "usb_host_controllers": [
        {"id": "a", "description": "Controller A", "pci": {"vendor_id": "8086", "device_id": "1E31"},
         "ports": {"1": {"hub_controller": "hub1", "side": "usb3"}}},
        {"id": "b", "description": "Controller B", "pci": {"vendor_id": "8086", "device_id": "8C31"},
         "ports": {"1": {"hub_controller": "hub2", "side": "usb3"}}}]})json");
    scenario["os"] = {{"wow64", wow64}};
    // Without this entry the simulated PC has no tool to start, which is how the cases without a
    // restart on 64-bit Windows are set up.
    if (devcon) scenario["files"] = {{{"path", "C:\\Velmora\\devconAMD64.exe"}, {"program", "devconAMD64"}}};
    return scenario;
}

class DeviceStateTest : public ::testing::Test {
protected:
    std::uint32_t Restarts(const std::string& id) { return machine.model<sim::UsbHostController>(id)->restarts(); }
    // Gives the object name of the first present device whose instance ID starts with the prefix,
    // or an empty string if there is none. Searching backwards from position 0 can match only at
    // the start, which makes rfind a "starts with" test.
    std::wstring Pdo(const std::wstring& instancePrefix) {
        for (const sim::DevNode* node : machine.pnp().presentNodes()) {
            if (node->spec.instanceId.rfind(instancePrefix, 0) == 0) return node->pdoName;
        }
        return {};
    }

    // Must stay before the machine, which is built from a folder in it; members are destroyed in
    // reverse, so the machine also goes first.
    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};
};

// One row: how the PC is set up, the description asked for, and the restarts of each controller
// and starts of the tool that must follow.
struct HostRestartCase {
    const char* name;
    bool wow64;
    bool devcon;
    std::wstring description;
    std::uint32_t restartsA, restartsB;
    int toolRuns;
};

class HostRestartTest : public DeviceStateTest, public ::testing::WithParamInterface<HostRestartCase> {};

TEST_P(HostRestartTest, TheHostControllerOfADescriptionIsRestarted) {
    const HostRestartCase& c = GetParam();
    tests::LoadHubMachine(machine, TwoControllers(c.wow64, c.devcon));
    sim::Nanos took = 0;
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        // Both readings come from the simulated clock and enclose only the call, so the start of
        // the program is not counted and the speed of the real PC has no influence.
        const sim::Nanos from = machine.scheduler().now();
        app.pUtility.vChangeHostState(c.description);
        took = machine.scheduler().now() - from;
    });
    EXPECT_EQ(Restarts("a"), c.restartsA);
    EXPECT_EQ(Restarts("b"), c.restartsB);
    EXPECT_EQ(tests::Started(machine, L"devconAMD64.exe"), c.toolRuns);
    EXPECT_GE(took, 1000 * sim::kMillisecond) << "the host controller's time to come back";
    // Picks out the row whose description matches no controller. There the time must be exactly
    // one second, which shows that the wait happens even without a restart and that nothing else
    // used the clock; the other rows may take longer.
    if (c.description == L"Controller C") {
        EXPECT_EQ(took, 1000 * sim::kMillisecond) << "nothing but that wait";
    }
}

// The first row asks for "controller a" although the device is "Controller A", so the match must
// ignore case. In the second row one tool run restarts both controllers, giving 1, 1, 1. The names
// become part of the test names, so they must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Ways, HostRestartTest,
    ::testing::Values(
        // The class installer restarts the device twice: globally, then for the configuration.
        HostRestartCase{"ClassInstallerOn32BitWindows", false, false, L"controller a", 2, 0, 0},
        // The tool's pattern names every PCI device of the vendor.
        HostRestartCase{"DeviceConsoleOn64BitWindows", true, true, L"Controller A", 1, 1, 1},
        HostRestartCase{"NoToolNoRestart", true, false, L"Controller A", 0, 0, 0},
        HostRestartCase{"NoSuchDescription", false, false, L"Controller C", 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceStateTest, TheClassInstallerIsRefusedToA32BitProgramOn64BitWindows) {
    tests::LoadHubMachine(machine, TwoControllers(true, false));
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        auto set = app.m_System.pnp().classDevices(nullptr, L"PCI", os::kDigcfPresent | os::kDigcfAllClasses);
        os::DeviceInfoElement device;
        // A failed ASSERT leaves only this lambda, not the test. The checks after the run still
        // execute, and the trace count would then fail as well.
        ASSERT_TRUE(set->enumDevice(0, device));
        EXPECT_FALSE(app.pUtility.bChangeDeviceStatus(*set, device, os::kDicsPropChange));
    });
    // A single call must leave the message twice: the refusal of the global round does not keep
    // the round for the configuration from being tried.
    EXPECT_EQ(tests::Traced(machine, L"SetupDiCallClassInstaller Fail , dwErrorCode -536870347"), 2) << "both rounds ran";
    EXPECT_EQ(Restarts("a") + Restarts("b"), 0u);
}

TEST_F(DeviceStateTest, AHubsInterfacesAreListedByTheBeginningOfTheirName) {
    tests::LoadHubMachine(machine, TwoControllers(false, false));
    const std::wstring hub1 = tests::InstanceIdOf(machine, L"USB\\VID_7408&PID_3473\\", 0);
    std::wstring driverKey;
    // Looks for the exact instance ID, so that the driver key belongs to the same hub as the name
    // asked for in the first query.
    for (const sim::DevNode* node : machine.pnp().presentNodes()) {
        if (node->spec.instanceId == hub1) driverKey = node->driverKey;
    }
    const std::wstring pdoBefore = Pdo(hub1);
    // Carries each query's results out of the program's run, so that they can be checked once it
    // has ended.
    struct Listed {
        std::uint8_t count;
        std::array<std::wstring, hubflash::kMaxHubInterfaces> list;
        std::wstring suffix;
    };
    std::vector<Listed> listed;
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        // Four queries, checked below by position: the full name of one hub, a lower-case
        // beginning shared by both, a vendor that no hub has, and an empty name.
        for (const std::wstring& name : {common::ReplaceAll(hub1, L"\\", L"#"), std::wstring(L"usb#vid_7408&pid_3473"),
                                         std::wstring(L"USB#VID_FFFF"), std::wstring()}) {
            Listed l;
            // The marker texts are set afresh for each query. They tell an entry that was left
            // alone from one that was written, and keep one query's results from passing for the
            // next one's.
            l.list.fill(L"untouched");
            app.pUtility.m_strDriverKeySuffix.fill(L"old");
            hubflash::HubPowerInfo info;
            info.strHubName = name;
            l.count = app.pUtility.ucGetHWId(info, l.list, false);
            l.suffix = app.pUtility.m_strDriverKeySuffix[0];
            listed.push_back(l);
        }
    });
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].count, 1);
    // The expected name is the instance ID in upper case with each backslash turned into "#",
    // followed by the interface class in braces.
    EXPECT_EQ(listed[0].list[0], common::UpperCase(common::ReplaceAll(hub1, L"\\", L"#")) +
                                     L"#{F18A0E88-C30C-11D0-8815-00A0C906BED8}");
    // The suffix is what follows the last backslash of the driver key: a key ending in "\0003"
    // gives "0003".
    EXPECT_EQ(listed[0].suffix, driverKey.substr(driverKey.rfind(L'\\') + 1));
    // One match fills one entry and leaves those after it as the caller had them.
    EXPECT_EQ(listed[0].list[1], L"untouched");
    EXPECT_EQ(listed[1].count, 2) << "a name's beginning, without regard to case, names both hubs";
    EXPECT_EQ(listed[2].count, 0);
    EXPECT_EQ(listed[2].list[0], L"untouched");
    EXPECT_EQ(listed[2].suffix, L"old");
    // Needs a rule of its own: an empty text is the beginning of every name, so a plain prefix
    // match would count both hubs here.
    EXPECT_EQ(listed[3].count, 0) << "an empty name names no hub";
    // The hub's object name from before the run is compared with the present one, and an unchanged
    // name is taken as the sign that the hub stayed in place.
    EXPECT_EQ(Pdo(hub1), pdoBefore) << "nothing was restarted";
    EXPECT_EQ(tests::Started(machine, L"devconAMD64.exe"), 0);
}

TEST_F(DeviceStateTest, On64BitWindowsEachMatchingHubIsRestartedByTheTool) {
    tests::LoadHubMachine(machine, TwoControllers(true, true));
    std::uint8_t count = 0;
    sim::Nanos took = 0;
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        hubflash::HubPowerInfo info;
        info.strHubName = L"USB#VID_7408&PID_3473";
        std::array<std::wstring, hubflash::kMaxHubInterfaces> list;
        const sim::Nanos from = machine.scheduler().now();
        // The last argument is true here and false in the listing test above; it is what asks for
        // the matching hubs to be restarted.
        count = app.pUtility.ucGetHWId(info, list, true);
        took = machine.scheduler().now() - from;
    });
    EXPECT_EQ(count, 2);
    EXPECT_EQ(tests::Started(machine, L"devconAMD64.exe"), 2);
    // Two hubs at 500 ms plus 500 ms each make 2000 ms. It is a lower bound, which leaves room for
    // the time the tool itself takes.
    EXPECT_GE(took, 2 * 1000 * sim::kMillisecond) << "after each tool run 500 ms, and 500 ms more";
}

TEST_F(DeviceStateTest, ARescanWithoutTheConfigurationManagerIsReportedAndStillTrue) {
    json scenario = TwoControllers(false, false);
    // Adds a key to the "os" object that TwoControllers has already filled, so the wow64 setting
    // stays.
    scenario["os"]["cfgmgr32"] = false;
    tests::LoadHubMachine(machine, scenario);
    // Starts as false, so the check for true can pass only if the call really returned it.
    bool result = false;
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) { result = app.pUtility.bScanForHardwaeChanges(); });
    EXPECT_TRUE(result);
    EXPECT_EQ(tests::Traced(machine, L"LoadLibrary failed!"), 1);
}

TEST_F(DeviceStateTest, APropertyIsTurnedIntoTextByItsType) {
    tests::LoadHubMachine(machine, TwoControllers(false, false));
    std::vector<std::wstring> texts;
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        auto set = app.m_System.pnp().classDevices(nullptr, L"PCI", os::kDigcfPresent | os::kDigcfAllClasses);
        os::DeviceInfoElement device;
        ASSERT_TRUE(set->enumDevice(0, device));
        for (std::uint32_t property : {os::kSpdrpDeviceDesc, os::kSpdrpHardwareId, os::kSpdrpFriendlyName}) {
            // A property the device lacks still adds an entry, an empty text, so the three results
            // keep the order in which the properties were asked for.
            texts.push_back(app.pUtility.vGetSetupDiDeviceRegistryProperty(*set, device, property));
        }
    });
    // Neither controller is given a friendly name in the scenario, hence the empty last text. The
    // hardware ID is expected as one plain ID, although Windows keeps that property as a list of
    // strings.
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"Controller A", L"PCI\\VEN_8086&DEV_1E31&SUBSYS_00000000&REV_04", L""}));
}

struct DevconCase {
    const char* name;
    std::wstring commandLine;
    int exitCode;
    std::uint32_t restartsA, restartsB;
};

class DevconToolTest : public DeviceStateTest, public ::testing::WithParamInterface<DevconCase> {};

TEST_P(DevconToolTest, RestartsEveryDeviceAPatternNames) {
    const DevconCase& c = GetParam();
    tests::LoadHubMachine(machine, TwoControllers(true, true));
    // Calls the tool's main function directly as a process of its own, without HubFlash. The
    // command line starts with the command, not with the program's name.
    const auto result = machine.runFunction(L"devconAMD64", [&](os::System& system) {
        return sim::DevconMain(system, c.commandLine);
    });
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(Restarts("a"), c.restartsA);
    EXPECT_EQ(Restarts("b"), c.restartsB);
}

// A trailing "*" matches any ending; without it the whole ID must match, in either case. A device
// named by two patterns is restarted once: controller A fits both in the third row and still
// counts 1. Finding no device is a success with exit code 0, while another command or a missing
// pattern gives 1.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, DevconToolTest,
    ::testing::Values(DevconCase{"VendorPattern", L"Restart PCI\\VEN_8086*", 0, 1, 1},
                      DevconCase{"WholeIdAnyCase", L"restart pci\\ven_8086&dev_8c31&subsys_00000000&rev_04", 0, 0, 1},
                      DevconCase{"SeveralPatternsOneRestartEach", L"Restart PCI\\VEN_8086* PCI\\VEN_8086&DEV_1E31*", 0, 1, 1},
                      DevconCase{"NoMatch", L"Restart USB\\VEN_ PCI\\VEN_1912*", 0, 0, 0},
                      DevconCase{"OtherCommand", L"disable PCI\\VEN_8086*", 1, 0, 0},
                      DevconCase{"NoPattern", L"restart", 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
