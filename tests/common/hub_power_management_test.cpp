// The hubs' power-management setting in the simulated PC: the key and value each Windows version and host
// driver selects, reached by whole walks; the read-compare-write step; the registry file that keeps the
// old setting so that a run leaves the machine's registry as it found it; and HubSetup's narrower form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/hub_power_management.h"
#include "common/wide_text.h"
#include "hubflash/vlmr_usb_dev.h"
#include "hubsetup/hub_power_walk.h"
#include "os/registry.h"
#include "sim/adapter/registry_store.h"
#include "tests/support/hubflash_run.h"
#include "tests/support/sandbox.h"

namespace {

using nlohmann::json;
using hubflash::CMyHubFlashApp;

// Both prefixes end in a backslash, so an instance id or a driver key can be appended directly.
const std::wstring kEnum = L"SYSTEM\\CurrentControlSet\\Enum\\";
const std::wstring kClassKey = L"SYSTEM\\CurrentControlSet\\Control\\Class\\";

// Gives the app's device table, making it on the first call and returning the same one after that,
// so a test can hold it across a walk and read the hub records afterwards. The app's library
// object owns the table, so the reference is good only inside the callback that received the app;
// tests copy out what they want to check.
hubflash::CVlmrUSBDev2K& TableOf(CMyHubFlashApp& app) {
    auto& lib = app.pUtility.pCVlmrUSBLib;
    if (!lib.m_USBDev) lib.m_USBDev = std::make_unique<hubflash::CVlmrUSBDev2K>(app.pUtility, app.m_System, app.m_Log, app.VLMRFILTER0);
    return *lib.m_USBDev;
}

std::wstring Wide(const std::string& text) { return common::FromLatin1(text); }

// Where a case expects the value: below the ordinary USB enumerator, below the hub's own enumerator, or in
// the hub's driver key.
enum class KeyOf { Usb, Own, Driver };

// One row of the decision: the machine to build (Windows version, host controller, hub side) and
// where the walk must then have written the setting, under which value name and with which trace
// message.
struct RowCase {
    const char* name;
    const char* osVersion;
    json hostController;  // merged into a controller whose root port 1 holds hub1's `side`
    const char* side;
    int row;
    // A fragment is enough, as it is searched for in the trace; several rows stop just after
    // "HubName[" or after the enumerator.
    const wchar_t* message;
    const wchar_t* valueName;
    KeyOf keyOf;
    const wchar_t* keyTail;  // after "...\Device Parameters" (or the driver key)
};

class PowerRowTest : public ::testing::TestWithParam<RowCase> {
protected:
    // The machine keeps its files in the sandbox's folder, so the sandbox is declared first: it is
    // made before the machine and removed after it.
    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};
};

// Works out from the arrived hub's instance id which key the setting belongs in, runs one walk,
// and then looks for the value in exactly that key. A walk that chose another key or value name
// fails at the query.
TEST_P(PowerRowTest, AWalkSwitchesOffTheHubsPowerSavingWhereItsDriverReadsIt) {
    const RowCase& c = GetParam();
    json host = {{"description", "USB xHCI Compliant Host Controller"},
                 {"ports", {{"1", {{"hub_controller", "hub1"}, {"side", c.side}}}}}};
    // The merge is recursive, so a case states only what differs: kEhci replaces the description
    // and keeps the port, and Serial adds serial_instance to port 1 without losing the hub there.
    host.update(c.hostController, true);
    tests::LoadHubMachine(machine, {{"os", {{"version", c.osVersion}}},
                                    {"hub_controllers", {{{"id", "hub1"}, {"strings", {{"3", "000000000001"}}}}}},
                                    {"usb_host_controllers", {host}}});
    // Without a "stack" entry the hub is listed under "USB"; kIntel, for instance, puts it under
    // "IUSB3", and the instance id has to be looked up with that prefix.
    const std::wstring enumerator = Wide(host.value("stack", json::object()).value("enumerator", "USB"));
    const std::wstring pid = std::string(c.side) == "usb3" ? L"3473" : L"2473";
    const std::wstring instanceId = tests::InstanceIdOf(machine, enumerator + L"\\VID_7408&PID_" + pid + L"\\");
    ASSERT_FALSE(instanceId.empty());
    // The part after the last backslash identifies this one hub. It is upper-cased because it goes
    // into the registry file's name, which is compared exactly below.
    const std::wstring sn = common::UpperCase(instanceId.substr(instanceId.rfind(L'\\') + 1));
    std::wstring key;
    // Usb and Own name the same key while the hub is listed under "USB" and part only for other
    // enumerators. Win7AmdGenerated shows the difference: the hub is listed under AMDUSB30, but
    // its setting is expected below Enum\USB.
    switch (c.keyOf) {
    case KeyOf::Usb:
        key = kEnum + L"USB\\VID_7408&PID_" + pid + L"\\" + sn + L"\\Device Parameters" + c.keyTail;
        break;
    case KeyOf::Own:
        key = kEnum + instanceId + L"\\Device Parameters" + c.keyTail;
        break;
    case KeyOf::Driver:
        // The driver key cannot be built from the instance id; the device node holds it, as a path
        // below the class key.
        for (const sim::DevNode* node : machine.pnp().presentNodes()) {
            if (node->spec.instanceId == instanceId) key = kClassKey + node->driverKey;
        }
        break;
    }

    std::uint8_t needsReset = 0;
    std::vector<std::wstring> files;
    // The app does not outlast this callback, so the restart mark and the file names are copied
    // out. A failed ASSERT leaves only the lambda: it keeps record 0 from being read when no hub
    // was found, and the checks below then fail on the starting values.
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        auto& table = TableOf(app);
        app.pUtility.GetDeviceList();
        ASSERT_EQ(table.m_DriverNum, 1);
        needsReset = table.m_Driverinfo[0].bNeedResetToEnterD0;
        files = app.pUtility.registryFilesWritten();
    });
    // RunHubFlash leaves both the changed setting and its registry file in place, so they can be
    // checked after it. The import at the end of a run is tested separately, in
    // AfterARunTheMachinesRegistryIsAsBefore.
    sim::RegistryValue value;
    ASSERT_EQ(machine.registry().query(key, c.valueName, value), 0) << common::ToLatin1(key);
    EXPECT_EQ(value.type, os::kRegDword);
    EXPECT_EQ(value.data, (os::Bytes{0, 0, 0, 0}));
    EXPECT_EQ(needsReset, 1);
    EXPECT_GE(tests::Traced(machine, c.message), 1) << common::ToLatin1(c.message);
    // The setting as it was is kept in a registry file of the run, named after the hub.
    ASSERT_EQ(files.size(), 1u);
    // The product id in the name tells the hub's two sides apart: the usb2 rows expect pid2473 and
    // the usb3 rows pid3473.
    EXPECT_EQ(files[0], L"C:\\Velmora\\Exported00_vid7408_pid" + pid + L"_" + (c.keyOf == KeyOf::Driver ? sn : sn) + L".reg");
    EXPECT_TRUE(machine.files().exists(files[0]));
}

// The enumerator becomes the first part of the hub's instance id and of its interface name, as in
// "IUSB3#VID_7408&PID_3473#", which the Win7Intel row expects in the trace.
const json kIntel = {{"description", "Intel(R) USB 3.0 eXtensible Host Controller"}, {"stack", {{"enumerator", "IUSB3"}}}};
const json kAmd = {{"description", "AMD USB 3.0 eXtensible Host Controller"}, {"stack", {{"enumerator", "AMDUSB30"}}}};
const json kNec = {{"description", "Renesas USB 3.0 eXtensible Host Controller"}, {"stack", {{"enumerator", "NUSB3"}}}};
// The maker's own USB 3.0 driver on another maker's host controller.
const json kMakerDriver = {{"stack", {{"enumerator", "velmorausbd_hub"}}}};
const json kEhci = {{"description", "Standard Enhanced PCI to USB Host Controller"}};
// The same host with a hub whose instance is marked serial_instance. For the AMD driver this moves
// the expected key: the generated instance has its setting below Enum\USB, the serial one below
// its own Enum\AMDUSB30.
json Serial(json host) {
    host["ports"] = {{"1", {{"hub_controller", "hub1"}, {"side", "usb3"}, {"serial_instance", true}}}};
    return host;
}

// The rows are best read in pairs that differ in one input. Under 6.2 the 2.0 side uses
// IdleInWorkingState below WDF on an xHCI host, but EnableSelectiveSuspend on an EHCI host. The
// maker's driver uses its driver key under 6.1, yet falls to the "Others" row under 6.3.
INSTANTIATE_TEST_SUITE_P(
    Rows, PowerRowTest,
    ::testing::Values(
        // Windows 8: its inbox drivers.
        RowCase{"Win8Usb2OnXhci", "6.2", json::object(), "usb2", 2, L"Win 8 Inbox driver USB 2.0", L"IdleInWorkingState",
                KeyOf::Usb, L"\\WDF"},
        RowCase{"Win8Usb2", "6.2", kEhci, "usb2", 3, L"Win 8 Inbox driver USB 2.0", L"EnableSelectiveSuspend", KeyOf::Usb, L""},
        RowCase{"Win8Usb3", "6.2", json::object(), "usb3", 4, L"Win 8 Inbox driver USB 3.0 ", L"IdleInWorkingState",
                KeyOf::Usb, L"\\WDF"},
        // Windows 7: the list is the hub's own name, whose case tells the maker's driver.
        RowCase{"Win7MakerDriver", "6.1", kMakerDriver, "usb3", 5, L"MCCI driver USB 3.0 ", L"SelectiveSuspendEnabled",
                KeyOf::Driver, L""},
        RowCase{"Win7Intel", "6.1", kIntel, "usb3", 6, L"Intel driver USB 3.0 , HubName[IUSB3#VID_7408&PID_3473#",
                L"EnableSelectiveSuspend", KeyOf::Own, L""},
        RowCase{"Win7AmdGenerated", "6.1", kAmd, "usb3", 7, L"AMD driver USB 3.0 , strSubKeyRoot[System\\CurrentControlSet\\Enum\\USB\\",
                L"EnableSelectiveSuspend", KeyOf::Usb, L""},
        RowCase{"Win7AmdSerial", "6.1", Serial(kAmd), "usb3", 7,
                L"AMD driver USB 3.0 , strSubKeyRoot[System\\CurrentControlSet\\Enum\\AMDUSB30\\", L"EnableSelectiveSuspend",
                KeyOf::Own, L""},
        RowCase{"Win7Nec", "6.1", kNec, "usb3", 8, L"NEC driver USB 3.0 , HubName[NUSB3#", L"EnableSelectiveSuspend",
                KeyOf::Own, L""},
        RowCase{"Win7Others", "6.1", json::object(), "usb2", 9, L"Others driver , HubName[USB#", L"EnableSelectiveSuspend",
                KeyOf::Own, L""},
        // Windows 8.1 and the other versions: the interface listing, upper-cased.
        RowCase{"Win81Intel", "6.3", kIntel, "usb3", 6, L"Intel driver USB 3.0 , HubName[", L"EnableSelectiveSuspend",
                KeyOf::Own, L""},
        RowCase{"Win81AmdGenerated", "6.3", kAmd, "usb3", 7, L"AMD driver USB 3.0 , HubName[", L"EnableSelectiveSuspend",
                KeyOf::Usb, L""},
        RowCase{"Win81AmdSerial", "6.3", Serial(kAmd), "usb3", 7, L"AMD driver USB 3.0 , HubName[", L"EnableSelectiveSuspend",
                KeyOf::Own, L""},
        RowCase{"Win81Nec", "6.3", kNec, "usb3", 8, L"NEC driver USB 3.0 , HubName[", L"EnableSelectiveSuspend", KeyOf::Own, L""},
        RowCase{"Win81MakerDriverNameUpperCased", "6.3", kMakerDriver, "usb3", 9, L"Others driver , HubName[velmorausbd_hub#",
                L"EnableSelectiveSuspend", KeyOf::Usb, L""},
        RowCase{"VistaOthers", "6.0", json::object(), "usb3", 9, L"Others driver , HubName[", L"EnableSelectiveSuspend",
                KeyOf::Own, L""},
        RowCase{"XpOthers", "5.1", kEhci, "usb2", 9, L"Others driver , HubName[", L"EnableSelectiveSuspend", KeyOf::Own, L""},
        RowCase{"Windows10Others", "10.0", json::object(), "usb3", 9, L"Others driver , HubName[", L"EnableSelectiveSuspend",
                KeyOf::Own, L""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the read-compare-write step ---

class PowerSettingTest : public ::testing::Test {
protected:
    // Hub controllers hub1..hubN, USB 3.0 sides only, each alone on a root port.
    void Load(const char* osVersion, int hubs, const json& host = json::object()) {
        // Port k of the single host controller holds hub k, so a machine with two hubs has them on
        // ports 1 and 2.
        json controllers = json::array(), ports = json::object();
        for (int k = 1; k <= hubs; ++k) {
            controllers.push_back({{"id", "hub" + std::to_string(k)}});
            ports[std::to_string(k)] = {{"hub_controller", "hub" + std::to_string(k)}, {"side", "usb3"}};
        }
        json controller = {{"ports", ports}};
        // Merged recursively, so a host that gives only "pci" or "stack" keeps the ports built
        // above.
        controller.update(host, true);
        tests::LoadHubMachine(machine, {{"os", {{"version", osVersion}}}, {"hub_controllers", controllers},
                                        {"usb_host_controllers", {controller}}});
    }
    // The "Device Parameters" key of the n-th USB 3.0 side that arrived.
    std::wstring ParametersKey(int nth = 0) {
        // Looks only below the "USB" enumerator and counts from 0. A hub listed under another
        // enumerator is not found this way, which is why the test with the maker's driver builds
        // its key itself.
        return kEnum + tests::InstanceIdOf(machine, L"USB\\VID_7408&PID_3473\\", nth) + L"\\Device Parameters";
    }
    // Creates the key first, so a value can also be stored where the machine has no such key yet,
    // as with the WDF key of a hub that has not been walked.
    void Store(const std::wstring& key, const wchar_t* name, std::uint32_t value) {
        machine.registry().createKey(key);
        machine.registry().set(key, name, os::kRegDword, sim::RegistryStore::Dword(value));
    }
    // One walk: whether the first hub was marked for a restart, and the registry files the run wrote.
    struct Walked {
        // Neither 0 nor 1, so a walk that never got as far as reading the mark cannot pass a check
        // for either.
        std::uint8_t needsReset = 9;
        std::vector<std::wstring> files;
    };
    // Reads record 0 without asking how many hubs were found, so it is meant for machines on which
    // the walk registers at least one.
    Walked WalkOnce() {
        Walked walked;
        tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
            auto& table = TableOf(app);
            app.pUtility.GetDeviceList();
            walked.needsReset = table.m_Driverinfo[0].bNeedResetToEnterD0;
            walked.files = app.pUtility.registryFilesWritten();
        });
        return walked;
    }
    // The registry file that keeps the setting of the first USB 3.0 side, whose "Device Parameters" key
    // is `key`.
    static std::wstring RegistryFileOf(const std::wstring& key) {
        // The first cut drops "\Device Parameters" and the second keeps what follows the last
        // backslash: "...\PID_3473\X\Device Parameters" gives X. A deeper key such as the one
        // ending in "\WDF" would give "DEVICE PARAMETERS" instead, so only the "Device Parameters"
        // key itself may be passed.
        const std::wstring instanceKey = key.substr(0, key.rfind(L'\\'));
        const std::wstring sn = common::UpperCase(instanceKey.substr(instanceKey.rfind(L'\\') + 1));
        return L"C:\\Velmora\\Exported00_vid7408_pid3473_" + sn + L".reg";
    }
    // Empty when the value is missing or is not four bytes long, so a test can tell "not set" from
    // 0. The bytes are stored lowest first: {1, 0, 0, 0} reads as 1. The top byte is made unsigned
    // before its shift, because as an int it could overflow into the sign bit.
    std::optional<std::uint32_t> Stored(const std::wstring& key, const wchar_t* name) {
        sim::RegistryValue v;
        if (machine.registry().query(key, name, v) != 0 || v.data.size() != 4) return std::nullopt;
        return v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<std::uint32_t>(v.data[3]) << 24);
    }

    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};
};

TEST_F(PowerSettingTest, AnEqualStoredValueWritesNothing) {
    Load("6.1", 1);
    // A walk asks for 0, so a stored 0 is already what it wants: no write, no restart mark and no
    // registry file.
    Store(ParametersKey(), L"EnableSelectiveSuspend", 0);
    const Walked walked = WalkOnce();
    EXPECT_EQ(walked.needsReset, 0);
    EXPECT_TRUE(walked.files.empty());
    EXPECT_EQ(tests::Traced(machine, L"Find 1 Hub to set PowerManagement, strHwID=\\\\?\\USB#VID_7408"), 1);
    // These are the messages of the two other outcomes, a value that differs and a value that is
    // missing; neither may appear.
    EXPECT_EQ(tests::Traced(machine, L"power management is different"), 0);
    EXPECT_EQ(tests::Traced(machine, L"Found a new Hub"), 0);
}

TEST_F(PowerSettingTest, ADifferentValueIsKeptInARegistryFileAndRewritten) {
    Load("6.1", 1);
    const std::wstring key = ParametersKey();
    Store(key, L"EnableSelectiveSuspend", 1);
    const Walked walked = WalkOnce();
    EXPECT_EQ(Stored(key, L"EnableSelectiveSuspend"), 0u);
    EXPECT_EQ(walked.needsReset, 1);
    // The number in brackets is the value found, not the one asked for: here 1 was stored and 0 is
    // being set.
    EXPECT_EQ(tests::Traced(machine, L"Hub's power management is different with set value[1], set it szSubKeyHub3=System"), 1);
    EXPECT_EQ(tests::Traced(machine, L"set registry value(bNeedResetToEnterD0)  szSubKeyHub3="), 1);
    // The file restores the 1 that was there.
    os::Bytes file;
    std::uint32_t error = 0;
    ASSERT_TRUE(machine.files().read(RegistryFileOf(key), file, error));
    std::wstring text;
    // The file is UTF-16 with the low byte first. Reading starts at 2 to pass over the byte-order
    // mark, and the i + 1 bound keeps a stray last byte from being read as half a character.
    for (std::size_t i = 2; i + 1 < file.size(); i += 2) text += static_cast<wchar_t>(file[i] | (file[i + 1] << 8));
    EXPECT_NE(text.find(L"\"EnableSelectiveSuspend\"=dword:00000001"), std::wstring::npos) << common::ToLatin1(text);
}

// Where the setting cannot be kept for the end of the run (here a read-only file holds the registry file's
// name), it is changed all the same: a hub left in selective suspend would fail its update later.
TEST_F(PowerSettingTest, ASettingThatCannotBeKeptIsChangedAllTheSame) {
    Load("6.1", 1);
    const std::wstring key = ParametersKey();
    Store(key, L"EnableSelectiveSuspend", 1);
    const std::wstring leftOver = RegistryFileOf(key);
    std::uint32_t error = 0;
    // The file has to be in place and read-only before the walk, since the walk is what tries to
    // save the setting under this name.
    machine.files().ensureParents(leftOver);
    ASSERT_TRUE(machine.files().write(leftOver, os::Bytes{'o', 'l', 'd'}, false, error));
    machine.files().setReadOnly(leftOver, true);
    std::uint8_t needsReset = 0;
    // Starts with an entry so that the check for an empty list proves the run was asked and really
    // wrote none.
    std::vector<std::wstring> written{L"none asked"};
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        auto& table = TableOf(app);
        app.pUtility.GetDeviceList();
        needsReset = table.m_Driverinfo[0].bNeedResetToEnterD0;
        // Has to be checked here, inside the run, because the call further down sets the value
        // back to 1.
        EXPECT_EQ(Stored(key, L"EnableSelectiveSuspend"), 0u);
        // The file could be written now, but what it would keep is this run's own value, not the machine's.
        machine.files().setReadOnly(leftOver, false);
        const hubflash::DRIVER_INFO& hub = table.m_Driverinfo[0];
        // A second change in the same run, from 0 to 1, as the update makes when it switches power
        // saving on again. Saving now would store the 0 this run wrote itself, and an import would
        // then leave the hub at 0 instead of the machine's 1.
        app.pUtility.bSetHubPowerManagementByRegistry({hub.DriverName.str(), hub.strVID.str(), hub.strPID.str(),
                                                       hub.strBcdUSB.str(), hub.strHostControllerName.str(), 0},
                                                      1);
        written = app.pUtility.registryFilesWritten();
    });
    EXPECT_EQ(needsReset, 1);
    EXPECT_EQ(Stored(key, L"EnableSelectiveSuspend"), 1u);
    EXPECT_TRUE(written.empty());
    // One message for two changes: the failed save is reported the first time and not tried again,
    // and the old file's content is still untouched below.
    EXPECT_EQ(tests::Traced(machine, L"Setting not saved, changed anyway, strRegFile["), 1);
    os::Bytes file;
    ASSERT_TRUE(machine.files().read(leftOver, file, error));
    EXPECT_EQ(file, (os::Bytes{'o', 'l', 'd'}));
}

TEST_F(PowerSettingTest, TwoHubsInOneCallAreComparedEachWithItsOwnValue) {
    Load("6.3", 2);
    Store(ParametersKey(0), L"EnableSelectiveSuspend", 1);
    Store(ParametersKey(1), L"EnableSelectiveSuspend", 0);
    bool result = false;
    std::uint8_t needsReset = 0;
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        auto& table = TableOf(app);
        // No walk has filled the table here, and the call marks record 0 when it changes a
        // setting, so that record has to exist beforehand.
        table.m_Driverinfo.resize(1);  // the record of the hub being registered
        // A name that begins both hubs' interface names.
        result = app.pUtility.bSetHubPowerManagementByRegistry({L"USB#VID_7408&PID_3473", L"7408", L"3473", L"0300", L"", 0}, 1);
        needsReset = table.m_Driverinfo[0].bNeedResetToEnterD0;
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(tests::Traced(machine, L"Find 2 Hub to set PowerManagement"), 1);
    EXPECT_EQ(Stored(ParametersKey(0), L"EnableSelectiveSuspend"), 1u);
    EXPECT_EQ(Stored(ParametersKey(1), L"EnableSelectiveSuspend"), 1u);
    // Both hubs are asked for 1. The first already holds 1 and is left alone; the second holds 0,
    // is the only one reported as different, and is enough to set the restart mark.
    EXPECT_EQ(tests::Traced(machine, L"different with set value[0]"), 1);
    EXPECT_EQ(needsReset, 1);
}

TEST_F(PowerSettingTest, AMissingKeyIsCreatedAndTheHubMarkedForARestart) {
    Load("6.2", 1);
    const std::wstring wdf = ParametersKey() + L"\\WDF";
    // Makes sure the key really is missing at the start, as otherwise the walk would take the
    // compare step and not the creating one.
    ASSERT_FALSE(machine.registry().keyExists(wdf));
    const Walked walked = WalkOnce();
    EXPECT_EQ(Stored(wdf, L"IdleInWorkingState"), 0u);
    EXPECT_EQ(walked.needsReset, 1);
    EXPECT_EQ(tests::Traced(machine, L"Found a new Hub and the  registry is not exist, szSubKeyHub3="), 1);
}

TEST_F(PowerSettingTest, Windows7LeavesTheMakersHostControllerAlone) {
    // These PCI ids are the only difference from the Windows 7 machines above, where the same walk
    // does reach the setting.
    Load("6.1", 1, {{"pci", {{"vendor_id", "8540"}, {"device_id", "0473"}}}});
    const auto before = machine.registry().keys();
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        TableOf(app);
        app.pUtility.GetDeviceList();
    });
    // Not even the count of hubs is traced, so the walk stops before it looks for any.
    EXPECT_EQ(tests::Traced(machine, L"Hub to set PowerManagement"), 0);
    // The number of keys shows that none was created; the check after it covers a value written
    // into a key that was already there.
    EXPECT_EQ(machine.registry().keys().size(), before.size());
    EXPECT_FALSE(Stored(ParametersKey(), L"EnableSelectiveSuspend").has_value());
}

TEST_F(PowerSettingTest, AHubWithNoInterfaceWritesNothing) {
    Load("6.3", 1);
    bool result = false;
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        result = app.pUtility.bSetHubPowerManagementByRegistry({L"USB#VID_FFFF", L"FFFF", L"0001", L"0300", L"", 0}, 0);
    });
    // Finding no hub counts as success: the call returns true and traces a count of 0. The result
    // starts as false, so the true must come from the call.
    EXPECT_TRUE(result);
    EXPECT_EQ(tests::Traced(machine, L"Find 0 Hub to set PowerManagement, strHwID="), 1);
}

TEST_F(PowerSettingTest, AValueThatCannotBeRewrittenFailsTheCall) {
    Load("6.1", 1);
    const std::wstring key = ParametersKey();
    Store(key, L"EnableSelectiveSuspend", 1);
    // Comes after Store, which has to write the 1 to this same key first.
    machine.registry().setUnwritable(key, true);
    bool result = true;
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        // An interface name is the instance id with "#" for each backslash, followed by the
        // interface class: "USB\VID_7408&PID_3473\X" becomes "USB#VID_7408&PID_3473#X#{...}".
        result = app.pUtility.bSetHubPowerManagementByRegistry(
            {common::ReplaceAll(tests::InstanceIdOf(machine, L"USB\\VID_7408&PID_3473\\"), L"\\", L"#") +
                 L"#{f18a0e88-c30c-11d0-8815-00a0c906bed8}",
             L"7408", L"3473", L"0300", L"", 0},
            0);
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(Stored(key, L"EnableSelectiveSuspend"), 1u);
    EXPECT_EQ(tests::Traced(machine, L"set registry value fail, szSubKeyHub3="), 1);
}

// A whole run: the hubs are found (power saving off), switched back on at the end as the update does, and
// the run ends; the registry files this run wrote are imported then.
TEST_F(PowerSettingTest, AfterARunTheMachinesRegistryIsAsBefore) {
    tests::LoadHubMachine(machine, json::parse(R"json({
      "os": {"version": "6.2"},
      "hub_controllers": [{"id": "hub1", "version": "121306000201"}, {"id": "hub2", "version": "121306000201"}],
      "usb_host_controllers": [{"description": "USB xHCI Compliant Host Controller",
        "ports": {"1": {"hub_controller": "hub1", "side": "usb3"}, "2": {"hub_controller": "hub1", "side": "usb2"},
                  "3": {"hub_controller": "hub2", "side": "usb3"}}}]})json"));
    // hub2 had its power saving switched off already, by a setting of its own.
    Store(kEnum + tests::InstanceIdOf(machine, L"USB\\VID_7408&PID_3473\\", 1) + L"\\Device Parameters\\WDF",
          L"IdleInWorkingState", 0);
    // Taken after hub2's own setting is stored, so that 0 is part of what the run has to bring
    // back.
    const auto before = machine.registry().keys();
    const auto result = machine.runFunction(L"HubFlash", [&](os::System& system) {
        CMyHubFlashApp app(system);
        app.m_Log.setLevel(common::kLogAll);
        app.pUtility.strVID_Indetify = hubflash::kDefaultTargetVID;
        // No TableOf is needed here, as OpenHubList makes the device table itself. If it fails,
        // the 1 becomes the exit code, which is checked below.
        if (app.pUtility.OpenHubList() != 0) return 1;
        const auto& device = *app.pUtility.pCVlmrUSBLib.m_USBDev;
        for (std::uint8_t i = 0; i < device.m_DriverNum; ++i) {
            const hubflash::DRIVER_INFO& hub = device.m_Driverinfo[i];
            // Asks for 1 for every registered hub side, the step that would leave the registry
            // changed if nothing were imported afterwards.
            app.pUtility.bSetHubPowerManagementByRegistry({hub.DriverName.str(), hub.strVID.str(), hub.strPID.str(),
                                                           hub.strBcdUSB.str(), hub.strHostControllerName.str(), 0},
                                                          1);
        }
        // The process ends inside this call and the lambda returns nothing after it, so it must
        // not come back.
        app.vExitProcess(0);
    });
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, 0);
    // Hub1's two sides are saved when the walk switches them off. Hub2's side already held 0, so
    // it is first changed, and saved, when it is switched on at the end; its file brings back 0.
    // That makes three files, and three sides going from 0 to 1.
    EXPECT_EQ(tests::Started(machine, L"regedit.exe"), 3) << "one file per hub side whose setting changed";
    EXPECT_EQ(tests::Traced(machine, L"different with set value[0]"), 3) << "switched on again at the end";
    const auto after = machine.registry().keys();
    // Names each key the run left behind before the size check below ends the test. Keys the run
    // created must be gone again, not merely emptied.
    for (const auto& [path, key] : after) EXPECT_TRUE(before.count(path)) << "new: " << common::ToLatin1(key.path);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [path, key] : before) {
        ASSERT_TRUE(after.count(path)) << common::ToLatin1(path);
        // Type and data are compared together under each name, so a value restored with the right
        // bytes but another type still counts as a change.
        std::map<std::wstring, std::pair<std::uint32_t, os::Bytes>> a, b;
        for (const auto& [name, v] : key.values) b[name] = {v.type, v.data};
        for (const auto& [name, v] : after.at(path).values) a[name] = {v.type, v.data};
        EXPECT_EQ(a, b) << common::ToLatin1(path);
    }
    std::uint32_t error = 0;
    std::vector<os::FileEntry> left = machine.files().list(L"C:\\Velmora\\*.reg", error);
    EXPECT_TRUE(left.empty()) << "the imported files are deleted";
}

// --- HubSetup's form ---

// The installer's look-up of a hub's interface, counting the settings it changed.
class HubSetupHost : public hubsetup::HubInterfaceLookup {
public:
    using HubInterfaceLookup::HubInterfaceLookup;
    // The power operation calls this on the look-up it was constructed with, so the count shows
    // whether it regarded its own write as a change.
    void vSettingChanged() override { ++changes; }
    int changes = 0;
};

// HubSetup's form run in a HubSetup process on the hub whose instance id is given, asked for `asked`.
struct HubSetupRun {
    bool result = false;
    int changes = 0;
};
// Builds what HubSetup's form needs inside a process of that name and makes one call. The product
// id is fixed at 3473, so the instance id given must be that of a USB 3.0 side. The result and the
// count are copied out because the host object ends with the process function.
HubSetupRun RunHubSetupForm(sim::Machine& machine, const std::wstring& instanceId, std::uint32_t asked) {
    HubSetupRun run;
    machine.runFunction(L"HubSetup", [&](os::System& system) {
        common::DebugLog log(system);
        log.setLevel(common::kLogAll);
        common::SystemHelpers helpers(system, log, "");
        HubSetupHost host(system, log);
        common::HubPowerManagement operation(system, log, helpers, common::HubPowerForm::HubSetup,
                                             hubsetup::kHubPowerLogName, host);
        const std::wstring name = common::ReplaceAll(instanceId, L"\\", L"#") + L"#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
        run.result = operation.bSetHubPowerManagementByRegistry({name, L"7408", L"3473", L"0300", L"", 0}, asked);
        run.changes = host.changes;
        return 0;
    });
    return run;
}

// An empty `stored` means the value is absent before the call, and a null `logged` means the case
// expects no particular message.
struct HubSetupCase {
    const char* name;
    std::optional<std::uint32_t> stored;
    std::uint32_t asked;
    std::optional<std::uint32_t> after;
    const wchar_t* logged;
};

// PowerSettingTest already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class HubSetupPowerTest : public PowerSettingTest, public ::testing::WithParamInterface<HubSetupCase> {};

TEST_P(HubSetupPowerTest, OnlyEverSwitchesPowerSavingOff) {
    const HubSetupCase& c = GetParam();
    Load("6.3", 1);
    const std::wstring key = ParametersKey();
    if (c.stored) Store(key, L"EnableSelectiveSuspend", *c.stored);
    const HubSetupRun run = RunHubSetupForm(machine, tests::InstanceIdOf(machine, L"USB\\VID_7408&PID_3473\\"), c.asked);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(Stored(key + L"\\", L"EnableSelectiveSuspend"), c.after);
    EXPECT_EQ(tests::Traced(machine, L"bSetHubPowerManagementByRegistry:"), tests::Traced(machine, L"MSG::")) << "its own log name";
    EXPECT_EQ(tests::Traced(machine, L"Find 1 Hub to set PowerManagement\r\n"), 0);
    // HubSetup's wording for this row includes "USB 3.0", where the HubFlash rows above expect
    // "Others driver , HubName[".
    EXPECT_EQ(tests::Traced(machine, L"Others driver USB 3.0 , HubName["), 1);
    if (c.logged) {
        EXPECT_EQ(tests::Traced(machine, c.logged), 1) << common::ToLatin1(c.logged);
    }
    // A missing value differs from a stored 0, so creating it counts as one change. Only
    // OffStaysOff, with 0 before and after, expects none.
    EXPECT_EQ(run.changes, c.stored == c.after ? 0 : 1);
}

// The two cases that ask for 1 still end at 0, whether the value was there or not: what is asked
// for does not decide what this form writes.
INSTANTIATE_TEST_SUITE_P(
    Values, HubSetupPowerTest,
    ::testing::Values(
        HubSetupCase{"OnBecomesOff", 1u, 0, 0u,
                     L"Hub's power management is enable, set it disable szSubKeyHub3=System\\CurrentControlSet\\Enum\\USB\\"},
        HubSetupCase{"OffStaysOff", 0u, 0, 0u, nullptr},
        HubSetupCase{"AskingForOnStillWritesOff", 1u, 1, 0u, nullptr},
        HubSetupCase{"MissingIsCreatedOff", std::nullopt, 1, 0u, L"Found a new Hub and the  registry is not exist"}),
    [](const auto& info) { return std::string(info.param.name); });

// The row that only HubSetup reaches: its look-up keeps the interface name as listed, so under Windows 8 the
// maker's own driver is told by the lower-case name and its setting goes into the hub's driver key.
TEST_F(PowerSettingTest, HubSetupUnderWindows8FindsTheMakersDriverInItsDriverKey) {
    Load("6.2", 1, kMakerDriver);
    const std::wstring instanceId = tests::InstanceIdOf(machine, L"velmorausbd_hub\\VID_7408&PID_3473\\");
    ASSERT_FALSE(instanceId.empty());
    std::wstring driverKey;
    // ParametersKey would not find this hub, which is listed under velmorausbd_hub, and the
    // setting is not in "Device Parameters" here either; the class key path comes from the device
    // node.
    for (const sim::DevNode* node : machine.pnp().presentNodes()) {
        if (node->spec.instanceId == instanceId) driverKey = kClassKey + node->driverKey;
    }
    // Stored as 1 beforehand, so the 0 read at the end can only come from the call having written
    // to this key.
    Store(driverKey, L"SelectiveSuspendEnabled", 1);
    EXPECT_TRUE(RunHubSetupForm(machine, instanceId, 0).result);
    EXPECT_EQ(tests::Traced(machine, L"MCCI driver USB 3.0 on Win 8"), 1);
    EXPECT_EQ(Stored(driverKey, L"SelectiveSuspendEnabled"), 0u);
}

}  // namespace
