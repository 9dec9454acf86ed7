// The installer's walk that switches off the power saving of the maker's hubs once it has unpacked the
// driver package: which hubs it reaches (behind any hub, its own and other makers'), where it writes for
// each Windows version, what it leaves alone, and that a failure stops neither the walk nor the run.
#include <gtest/gtest.h>

#include <map>

#include "common/wide_text.h"
#include "sim/adapter/registry_store.h"
#include "tests/support/hubflash_run.h"
#include "tests/hubsetup/hubsetup_run.h"

namespace {

using tests::json;

constexpr char kEnumUsb[] = "SYSTEM\\CurrentControlSet\\Enum\\USB\\";

// Every registry value below the device keys, by "KEY|NAME" as the store files them.
std::map<std::wstring, os::Bytes> DeviceValues(const sim::Machine& machine) {
    const std::wstring under = sim::RegistryStore::KeyId(L"SYSTEM\\CurrentControlSet\\Enum");
    std::map<std::wstring, os::Bytes> values;
    for (const auto& [id, key] : machine.registry().keys()) {
        if (id.rfind(under, 0) != 0) continue;
        for (const auto& [name, value] : key.values) values[id + L"|" + name] = value.data;
    }
    return values;
}

std::wstring ValueId(const std::string& key, const std::string& name) {
    return sim::RegistryStore::KeyId(common::FromLatin1(key)) + L"|" + common::UpperCase(common::FromLatin1(name));
}

// The "Device Parameters" key of a device below the USB enumerator whose instance text is its serial number.
std::string Parameters(const std::string& vidPid, const std::string& serial, const std::string& tail) {
    return kEnumUsb + vidPid + "\\" + serial + "\\Device Parameters" + tail;
}

json Dword(const std::string& key, const std::string& name, int value) {
    return {{"key", key}, {"values", json::array({{{"name", name}, {"type", "REG_DWORD"}, {"data", value}}})}};
}

json HubController(const char* id, const char* serial) {
    return {{"id", id},
            {"strings", {{"1", "Velmora"}, {"2", "USB3.0 Hub"}, {"3", serial}}},
            {"usb3", {{"product_id", "3473"}, {"bcd_usb", "0300"}}},
            {"usb2", {{"product_id", "2473"}, {"bcd_usb", "0210"}}}};
}

json Side(const char* hub, const char* side) { return {{"hub_controller", hub}, {"side", side}, {"serial_instance", true}}; }

// hub1's two sides on the root hub; hub2's USB 2.0 side behind another maker's USB 2.0 hub, its USB 3.0 side
// on the root hub; a mouse.
json HubsMachine(const char* osVersion) {
    json otherHub = {{"hub", {{"vendor_id", "05E3"}, {"product_id", "0610"}, {"bcd_usb", "0210"}, {"ports", 4},
                              {"strings", {{"3", "GL0001"}}}}},
                     {"serial_instance", true},
                     {"ports", {{"2", Side("hub2", "usb2")}}}};
    json mouse = {{"device", {{"vendor_id", "046D"}, {"product_id", "C52B"}, {"class", "03"}}}};
    return {{"os", {{"version", osVersion}, {"program_dir", "C:\\Velmora"}}},
            {"hub_controllers", {HubController("hub1", "000000000001"), HubController("hub2", "000000000002")}},
            {"usb_host_controllers",
             {{{"description", "USB xHCI Compliant Host Controller"},
               {"root_hub", {{"usb", "3.0"}, {"ports", 8}}},
               {"ports",
                {{"1", Side("hub1", "usb2")}, {"2", mouse}, {"3", otherHub}, {"5", Side("hub1", "usb3")},
                 {"6", Side("hub2", "usb3")}}}}}},
            {"registry", json::array()}};
}

struct WalkCase {
    const char* name;
    const char* osVersion;
    // Where each Windows version's hub drivers read the setting, below a hub's "Device Parameters".
    const char* tail;
    const char* valueName;
};

class HubSetupPowerWalkTest : public ::testing::TestWithParam<WalkCase> {
protected:
    tests::Sandbox sandbox;
    tests::HubSetupRun pc{sandbox.path("pc")};
};

TEST_P(HubSetupPowerWalkTest, TheMakersHubsAndOnlyThemHavePowerSavingSwitchedOff) {
    const WalkCase& c = GetParam();
    json scenario = HubsMachine(c.osVersion);
    const std::string hub1Usb3 = Parameters("VID_7408&PID_3473", "000000000001", c.tail);
    const std::string other = Parameters("VID_05E3&PID_0610", "GL0001", c.tail);
    // hub1's USB 3.0 side saves power now; the other sides have no setting yet. The other maker's hub saves
    // power and goes on doing so.
    scenario["registry"].push_back(Dword(hub1Usb3, c.valueName, 1));
    scenario["registry"].push_back(Dword(other, c.valueName, 1));
    pc.load(scenario);
    std::map<std::wstring, os::Bytes> expected = DeviceValues(pc.machine);
    const os::Bytes off = sim::RegistryStore::Dword(0);
    for (const char* vidPid : {"VID_7408&PID_3473", "VID_7408&PID_2473"}) {
        for (const char* serial : {"000000000001", "000000000002"}) {
            expected[ValueId(Parameters(vidPid, serial, c.tail), c.valueName)] = off;
        }
    }

    const auto result = pc.start(L"/s /DBG 3");
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(pc.hubFlashRuns, 1);
    EXPECT_TRUE(pc.driverInPlaceForHubFlash);
    EXPECT_EQ(DeviceValues(pc.machine), expected);
    for (const wchar_t* failure : {L"set registry value fail", L"RegCreateKeyEx fail", L"No registry key for this Hub"}) {
        EXPECT_EQ(tests::Traced(pc.machine, failure), 0) << common::ToLatin1(failure);
    }
    EXPECT_EQ(tests::Traced(pc.machine, L"Find 1 Hub to set PowerManagement"), 4) << "once per side of each hub";
}

INSTANTIATE_TEST_SUITE_P(Windows, HubSetupPowerWalkTest,
                         ::testing::Values(WalkCase{"Seven", "6.1", "", "EnableSelectiveSuspend"},
                                           WalkCase{"Eight", "6.2", "\\WDF", "IdleInWorkingState"}),
                         [](const auto& info) { return std::string(info.param.name); });

class HubSetupPowerWalkRunTest : public ::testing::Test {
protected:
    tests::Sandbox sandbox;
    tests::HubSetupRun pc{sandbox.path("pc")};
};

TEST_F(HubSetupPowerWalkRunTest, AMachineWithoutHubsIsWalkedAndTheInstallationGoesOn) {
    json scenario = HubsMachine("6.1");
    scenario["hub_controllers"] = json::array();
    scenario["usb_host_controllers"][0]["ports"] = {{"2", {{"device", {{"vendor_id", "046D"}, {"product_id", "C52B"}}}}}};
    pc.load(scenario);
    const auto before = DeviceValues(pc.machine);
    const auto result = pc.start(L"/s /DBG 3");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(pc.driverInPlaceForHubFlash);
    EXPECT_EQ(DeviceValues(pc.machine), before);
    EXPECT_EQ(tests::Traced(pc.machine, L"Found xHCI"), 1) << "the host controller was walked";
    EXPECT_EQ(tests::Traced(pc.machine, L"Hub to set PowerManagement"), 0);
}

// A hub whose setting cannot be written keeps it; the walk goes on to the other hubs, and the installation
// and the update go on as well.
TEST_F(HubSetupPowerWalkRunTest, ASettingThatCannotBeWrittenStopsNeitherTheWalkNorTheRun) {
    json scenario = HubsMachine("6.1");
    const std::string hub1Usb3 = Parameters("VID_7408&PID_3473", "000000000001", "");
    json locked = Dword(hub1Usb3, "EnableSelectiveSuspend", 1);
    locked["unwritable"] = true;
    scenario["registry"].push_back(locked);
    pc.load(scenario);
    std::map<std::wstring, os::Bytes> expected = DeviceValues(pc.machine);
    for (const char* vidPid : {"VID_7408&PID_3473", "VID_7408&PID_2473"}) {
        for (const char* serial : {"000000000001", "000000000002"}) {
            const std::wstring id = ValueId(Parameters(vidPid, serial, ""), "EnableSelectiveSuspend");
            if (!expected.count(id)) expected[id] = sim::RegistryStore::Dword(0);
        }
    }
    const auto result = pc.start(L"/s /DBG 3");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(pc.driverInPlaceForHubFlash);
    EXPECT_EQ(DeviceValues(pc.machine), expected);
    EXPECT_EQ(tests::Traced(pc.machine, L"set registry value fail, szSubKeyHub3=System\\CurrentControlSet\\Enum\\USB\\"
                                        L"VID_7408&PID_3473\\000000000001\\Device Parameters\\, "
                                        L"szKeyName=EnableSelectiveSuspend"),
              1);
}

// The walk belongs to the driver's installation: a run that finds the driver in place changes no setting
// (HubFlash switches each hub's power saving off itself while it updates).
TEST_F(HubSetupPowerWalkRunTest, ARunThatInstallsNoDriverDoesNotWalk) {
    json scenario = HubsMachine("6.1");
    scenario["files"] = json::array({tests::CurrentDriverFile()});
    scenario["registry"].push_back(tests::DriverRegistration());
    scenario["registry"].push_back(Dword(Parameters("VID_7408&PID_3473", "000000000001", ""), "EnableSelectiveSuspend", 1));
    pc.load(scenario);
    const auto before = DeviceValues(pc.machine);
    const auto result = pc.start(L"/s");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(pc.runsOf(L"rundll32.exe"), 0);
    EXPECT_EQ(DeviceValues(pc.machine), before);
}

}  // namespace
