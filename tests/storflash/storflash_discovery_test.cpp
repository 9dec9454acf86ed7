// StorFlash's bridge discovery, run in the simulated PC: how a USB port is tied to its storage device by
// serial number, what the list keeps of each bridge, and the cases that must not be listed twice or at all.
#include <gtest/gtest.h>

#include "tests/support/bridge_scenarios.h"
#include "tests/support/sandbox.h"

namespace {

using tests::BridgeJson;
using tests::BridgeScenario;
using tests::json;

// Windows names the storage device by an instance text of its own, so the interface path holds no serial.
const json kGeneratedInstance = {{"storage_instance", "7&2D4C11A&0"}};

class StorFlashDiscoveryTest : public ::testing::Test {
protected:
    tests::BridgeMachine pc(const json& scenario) { return tests::BridgeMachine(sandbox.path("pc"), scenario); }
    tests::Sandbox sandbox;
};

struct RouteCase {
    const char* name;
    std::string usbSerial;
    json bridge;
    bool listed;
};

class SerialRouteTest : public StorFlashDiscoveryTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(SerialRouteTest, PortTiedToItsDiskOnlyThroughAMatchingSerial) {
    const RouteCase& c = GetParam();
    auto machine = pc(BridgeScenario({BridgeJson("b1", c.usbSerial, c.bridge)}));
    const storflash::DEV_LIST list = machine.discover();
    ASSERT_EQ(list.count, c.listed ? 1u : 0u);
    if (!c.listed) return;
    const storflash::DEV_ENTRY& e = list.Devs[0];
    EXPECT_EQ(e.m_bFound, 1u);
    EXPECT_EQ(e.m_ucPhysicalAddress, 1);
    EXPECT_EQ(e.m_bCDROM, 0);
    EXPECT_EQ(e.m_strSerialNumber, sim::Widen(c.usbSerial));
    EXPECT_EQ(e.m_strFWVersion, L"130319033915");
}

INSTANTIATE_TEST_SUITE_P(
    Routes, SerialRouteTest,
    ::testing::Values(
        // The configuration EEPROM holds the USB serial number; the interface path does not.
        RouteCase{"ConfigurationEepromSerial", "BRG0001", kGeneratedInstance, true},
        // Nothing in the EEPROM; Windows put the serial number into the interface path.
        RouteCase{"InterfacePathSerial", "BRG0001", {{"config_eeprom", "blank"}}, true},
        // Nothing in the EEPROM: twenty "0" and the drive's serial number, which the USB serial repeats.
        RouteCase{"ZerosAndDriveSerial", "00000000000000000000WD-WCAV1234567890123",
                  {{"config_eeprom", "blank"}, {"storage_instance", "7&2D4C11A&0"},
                   {"drive", {{"serial", "WD-WCAV1234567890123"}}}},
                  true},
        // No way leads from the port to the disk.
        RouteCase{"NoRoute", "BRG0001", {{"config_eeprom", "blank"}, {"storage_instance", "7&2D4C11A&0"}}, false},
        // A USB serial in lower case is compared as read: the upper-cased serials never hold it.
        RouteCase{"LowerCaseSerial", "brg0001", kGeneratedInstance, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(StorFlashDiscoveryTest, DeviceWithoutSerialNumberIsNeverListed) {
    auto machine = pc(BridgeScenario({BridgeJson("b1", "", {{"strings", {{"1", "Velmora"}, {"2", "Bridge"}}}})}));
    EXPECT_EQ(machine.discover().count, 0u);
}

TEST_F(StorFlashDiscoveryTest, StorageDeviceReachedTwiceIsListedOnce) {
    // A device on port 2 carries the bridge's serial number too: the search leads it to the same disk.
    const json twin = {{"device", {{"vendor_id", "046D"}, {"product_id", "C52B"}, {"strings", {{"3", "BRG0001"}}}}}};
    auto machine = pc(BridgeScenario({BridgeJson("b1", "BRG0001")}, false, {{"2", twin}}));
    std::wstring trace;
    const storflash::DEV_LIST list = machine.discover(&trace);
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(list.Devs[0].m_strVID, L"7408");
    EXPECT_EQ(list.Devs[1].m_bFound, 0u);
    EXPECT_NE(trace.find(L"bSameDevFound , strValidSerialNumber BRG0001 , Physical Address = 1"), std::wstring::npos);
}

TEST_F(StorFlashDiscoveryTest, TwoBridgesWithOneSerialNumberEachGetTheirOwnDisk) {
    // Windows names the second one's devices by instance texts of its own, its serial number being taken.
    auto machine = pc(BridgeScenario({BridgeJson("b1", "SAME"),
                                      BridgeJson("b2", "SAME", {{"chip_flags", "0x13"}, {"product_id", "9632"},
                                                                {"storage_instance", "7&2D4C11A&0"}})}));
    const storflash::DEV_LIST list = machine.discover();
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.Devs[0].m_ucPhysicalAddress, 1);
    EXPECT_EQ(list.Devs[1].m_ucPhysicalAddress, 2);
    EXPECT_EQ(list.Devs[1].m_strChipType, L"B");
}

TEST_F(StorFlashDiscoveryTest, CdRomOnlyBridgeIsListedByItsCdRom) {
    auto machine = pc(BridgeScenario({BridgeJson("b1", "BRG0001", {{"presents", "cdrom"}})}));
    const storflash::DEV_LIST list = machine.discover();
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.Devs[0].m_bCDROM, 1);
    EXPECT_EQ(list.Devs[0].m_ucPhysicalAddress, 0);
    EXPECT_EQ(list.Devs[0].m_strFWVersion, L"130319033915");
}

TEST_F(StorFlashDiscoveryTest, BridgeWithoutMediumIsListedButFailsItsTest) {
    auto machine = pc(BridgeScenario({BridgeJson("b1", "BRG0001", {{"medium", false}})}));
    std::wstring trace;
    const storflash::DEV_LIST list = machine.discover(&trace);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.Devs[0].m_strFWVersion, L"130319033915");
    EXPECT_NE(trace.find(L"IOCTL_DISK_GET_DRIVE_GEOMETRY_EX Fail"), std::wstring::npos);
    EXPECT_NE(trace.find(L"GetPortData: vTestHandleFromPhysicalAddress Fail"), std::wstring::npos);
}

TEST_F(StorFlashDiscoveryTest, MoreThanSixteenBridgesFillSixteenRecords) {
    std::vector<json> bridges;
    for (int i = 1; i <= 18; ++i) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "BRG%04d", i);
        bridges.push_back(BridgeJson("b" + std::to_string(i), serial));
    }
    auto machine = pc(BridgeScenario(bridges, true));
    std::wstring trace;
    const storflash::DEV_LIST list = machine.discover(&trace);
    EXPECT_EQ(list.count, 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(list.Devs[i].m_bFound, 1u);
        EXPECT_EQ(list.Devs[i].m_ucIndex, i);
        // Behind the hub at depth 1 on host controller 0: port + 10.
        EXPECT_EQ(list.Devs[i].m_ucPortCode, i + 1 + 10);
    }
    EXPECT_NE(trace.find(L"the device list is full"), std::wstring::npos);
}

TEST_F(StorFlashDiscoveryTest, OtherChipsAndOtherBusesAreNotListed) {
    auto machine = pc(BridgeScenario({BridgeJson("b1", "BRG0001", {{"inquiry", {{"chip_number", "3412"}}}}),
                                      BridgeJson("b2", "BRG0002", {{"bus_type", "sata"}}),
                                      BridgeJson("b3", "BRG0003", {{"bus_type", "scsi"}})}));
    std::wstring trace;
    const storflash::DEV_LIST list = machine.discover(&trace);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.Devs[0].m_strSerialNumber, L"BRG0003");
    EXPECT_NE(trace.find(L"This USB is not VLMR Chip"), std::wstring::npos);
}

struct ChipCase {
    const char* flags;
    const wchar_t* letter;
    const wchar_t* minor;
    const wchar_t* fwAndChipType;
};

class DiscoveredChipTest : public StorFlashDiscoveryTest, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(DiscoveredChipTest, RegistersReadIntoTheRecord) {
    const ChipCase& c = GetParam();
    auto machine = pc(BridgeScenario({BridgeJson("b1", "BRG0001", {{"chip_flags", c.flags}, {"uasp", false},
                                                                    {"config_flags", "0x02"}, {"speed", "high"}})}));
    const storflash::DEV_LIST list = machine.discover();
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.Devs[0].m_strChipType, c.letter);
    EXPECT_EQ(list.Devs[0].m_strChipTypeMinor, c.minor);
    EXPECT_EQ(list.Devs[0].fwAndChipType, c.fwAndChipType);
    EXPECT_EQ(list.Devs[0].m_strUASP, L"Not support UASP");
    EXPECT_EQ(list.Devs[0].m_ucConfigFlags, 0x02);
    EXPECT_EQ(list.Devs[0].m_strSpeed, L"HIGH");
}

INSTANTIATE_TEST_SUITE_P(Chips, DiscoveredChipTest,
                         ::testing::Values(ChipCase{"0x13", L"B", L"5", L"001"}, ChipCase{"0x23", L"C", L"3", L"010"},
                                           ChipCase{"0x03", L"A", L"3", L"00"}, ChipCase{"0x10", L"B", L"0", L"001_B0"}),
                         [](const auto& info) { return std::string("Flags") + (info.param.flags + 2); });

TEST_F(StorFlashDiscoveryTest, SixtyFourBitProcessSendsTheSixtyFourBitLayout) {
    auto machine = pc(BridgeScenario({BridgeJson("b1", "BRG0001")}));
    sim::ProgramInfo program{L"StorFlash64", L"StorFlash64.exe", nullptr, nullptr};
    program.bits64 = true;
    machine.machine.registerProgram(program);
    EXPECT_EQ(machine.discover(nullptr, L"StorFlash64").count, 1u);
    EXPECT_EQ(machine.bridge("b1")->state().refused, 0u);
}

}  // namespace
