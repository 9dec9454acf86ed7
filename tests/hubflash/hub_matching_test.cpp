// Which hubs become targets, how their filter device objects are named, the table guard, the position index,
// the polling of the erase status and finding a restarted hub again, through HubFlash's own code in the
// simulated PC.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "hubflash/vlmr_usb_dev.h"
#include "sim/devices/hub_controller.h"
#include "tests/support/hubflash_run.h"
#include "tests/support/sandbox.h"

namespace {

using nlohmann::json;
using hubflash::CMyHubFlashApp;

// The table the walk fills, with the device object it needs.
hubflash::CVlmrUSBDev2K& TableOf(CMyHubFlashApp& app) {
    // Taken by reference, so that the object created on the next line stays with the app and is
    // the one the walk fills.
    auto& lib = app.pUtility.pCVlmrUSBLib;
    // An existing object is kept, because replacing it would drop the table it already holds.
    if (!lib.m_USBDev) lib.m_USBDev = std::make_unique<hubflash::CVlmrUSBDev2K>(app.pUtility, app.m_System, app.m_Log, app.VLMRFILTER0);
    return *lib.m_USBDev;
}

class HubMatchingTest : public ::testing::Test {
protected:
    void Load(const json& scenario) { tests::LoadHubMachine(machine, scenario); }

    // The hub table after one walk.
    std::vector<hubflash::DRIVER_INFO> WalkTable(const std::function<void(CMyHubFlashApp&)>& setUp = {}) {
        // The entries are copied out while the app is running, so the tests can examine them after
        // the run has ended.
        std::vector<hubflash::DRIVER_INFO> table;
        tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
            // The filters must be set before the walk, since it is the walk that decides which
            // hubs enter the table.
            if (setUp) setUp(app);
            auto& device = TableOf(app);
            app.pUtility.GetDeviceList();
            // Only the first m_DriverNum entries were filled by the walk; the array may be larger.
            table.assign(device.m_Driverinfo.begin(), device.m_Driverinfo.begin() + device.m_DriverNum);
        });
        return table;
    }

    // The order of these two members matters: the machine is built on a path inside the sandbox,
    // and being declared second it is destroyed first, while its folder still exists.
    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};
};

struct FilterCase {
    const char* name;
    const char* hubVendor;
    const wchar_t* vid;
    const wchar_t* pid30;
    const wchar_t* pid20;
    const wchar_t* manufacturer;  // nullptr: not checked
    // The refusal text is checked only where it is given, so a case with nullptr says nothing
    // about the trace.
    bool registered;
    const wchar_t* refusal;
};

class TargetFilterTest : public HubMatchingTest, public ::testing::WithParamInterface<FilterCase> {};

// The maker's vendor id 7408 passes whatever vendor is chosen; other vendors must match the
// filter, and an empty filter lets them through. The product ids filter only when both are set,
// and a match with either is enough. Vendor and manufacturer are compared without regard to case.
TEST_P(TargetFilterTest, AHubIsATargetWhenItPassesEverySelection) {
    const FilterCase& c = GetParam();
    Load({{"hub_controllers", {{{"id", "hub1"}, {"vendor_id", c.hubVendor}, {"strings", {{"1", "Velmora"}}}}}},
          {"usb_host_controllers", {{{"ports", {{"1", {{"hub_controller", "hub1"}, {"side", "usb3"}}}}}}}}});
    const auto table = WalkTable([&](CMyHubFlashApp& app) {
        app.pUtility.strVID_Indetify = c.vid;
        app.pUtility.strPID30_Indetify = c.pid30;
        app.pUtility.strPID20_Indetify = c.pid20;
        // The manufacturer check has its own switch, so an empty text is not what turns it off.
        app.pUtility.m_bCheckManuString = c.manufacturer ? 1 : 0;
        app.pUtility.strManuString_Indetify = c.manufacturer ? c.manufacturer : L"";
    });
    EXPECT_EQ(table.size(), c.registered ? 1u : 0u);
    if (c.refusal) {
        // Expecting the line exactly once ties the refusal to the selection under test, not to
        // some other reason for an empty table.
        EXPECT_EQ(tests::Traced(machine, c.refusal), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Selections, TargetFilterTest,
    ::testing::Values(
        FilterCase{"MakersVendor", "7408", L"7408", L"", L"", nullptr, true, nullptr},
        FilterCase{"MakersVendorPassesAnyVendorFilter", "7408", L"1234", L"", L"", nullptr, true, nullptr},
        FilterCase{"ChosenVendorWithoutCase", "ABCD", L"abcd", L"", L"", nullptr, true, nullptr},
        FilterCase{"OtherVendor", "ABCD", L"1234", L"", L"", nullptr, false,
                   L"  VID compare Error, this->strVID=ABCD, this->strVID_Indetify=1234"},
        FilterCase{"NoVendorFilter", "ABCD", L"", L"", L"", nullptr, true, nullptr},
        FilterCase{"EitherProductId", "7408", L"7408", L"2473", L"3473", nullptr, true, nullptr},
        FilterCase{"NeitherProductId", "7408", L"7408", L"1111", L"2222", nullptr, false,
                   L"  USB2.0 PID compare Error, this->strIProduct=USB3.0 Hub, this->strPID20_Indetify=2222,"},
        FilterCase{"OneProductIdFiltersNothing", "7408", L"7408", L"1111", L"", nullptr, true, nullptr},
        FilterCase{"ManufacturerWithoutCase", "7408", L"7408", L"", L"", L"VELMORA", true, nullptr},
        FilterCase{"OtherManufacturer", "7408", L"7408", L"", L"", L"Other", false,
                   L"  Manufactory compare Error, this->strIManufacture=Velmora, this->strManuString_Indetify=Other"}),
    [](const auto& info) { return std::string(info.param.name); });

// Depth counts from the root hub, whose own ports are depth 1. The position index agrees with four
// times the depth plus the port: hub1 gives 4 + 3 = 7 and hub2 gives 8 + 2 = 10. Different places
// can therefore share an index: depth 1 port 6 would also be 10.
TEST_F(HubMatchingTest, TheTableRecordsEachHubsPlaceAndPosition) {
    // hub1 on port 3 of a four-port root hub, hub2 on port 2 of hub1.
    Load(json::parse(R"json({
      "hub_controllers": [{"id": "hub1"}, {"id": "hub2"}],
      "usb_host_controllers": [{"description": "USB xHCI Compliant Host Controller", "root_hub": {"ports": 4},
        "ports": {"3": {"hub_controller": "hub1", "side": "usb3",
                        "ports": {"2": {"hub_controller": "hub2", "side": "usb3"}}}}}]})json"));
    const auto table = WalkTable();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].m_ucHubDepth, 1);
    EXPECT_EQ(table[0].ucPortIndex, 3);
    EXPECT_EQ(table[0].ucPositionIndex, 7);
    EXPECT_EQ(table[1].m_ucHubDepth, 2);
    EXPECT_EQ(table[1].ucPortIndex, 2);
    EXPECT_EQ(table[1].ucPositionIndex, 10);
    // A hub's parent is recorded by name, so the tree can be followed from entry to entry until a
    // name that belongs to a root hub.
    EXPECT_EQ(table[1].strParentHubName.str(), table[0].DriverName.str());
    // rfind with position 0 tests the beginning of the text only, because the rest of the name is
    // not fixed here.
    EXPECT_EQ(table[0].strParentHubName.str().rfind(L"USB#ROOT_HUB30#", 0), 0u);
    EXPECT_EQ(table[1].strVID.str(), L"7408");
    EXPECT_EQ(table[1].strPID.str(), L"3473");
    EXPECT_EQ(table[1].strBcdUSB.str(), L"0300");
    EXPECT_EQ(table[1].strDeviceDesc.str(), L"Generic USB Hub");
    EXPECT_EQ(table[1].strHostControllerName.str(), L"USB xHCI Compliant Host Controller");
    // The filter device object: the physical device object's last part, "-" turned to "_", then "0001".
    EXPECT_EQ(table[0].DeviceObjectName.str().rfind(L"\\\\.\\USBPDO_", 0), 0u);
    EXPECT_EQ(table[0].DeviceObjectName.str().substr(table[0].DeviceObjectName.str().size() - 4), L"0001");
    // The connection test read the identification block.
    EXPECT_EQ(table[0].ucIdentification[8], 0x04);
    EXPECT_EQ(table[0].ucIdentification[9], 0x07);
    EXPECT_EQ(table[0].ucIdentification[10], 0x03);
    EXPECT_EQ(tests::Traced(machine, L" Find VLM473x Hub, ucPositionIndex[10]"), 1);
}

// The connection test does not decide whether a hub is a target. Its failure leaves a trace line
// and an identification block without data, while the entry stays in the table. Index 5 is depth
// 1, port 1.
TEST_F(HubMatchingTest, AHubWithoutAnAnsweringFilterObjectIsStillATarget) {
    Load(json::parse(R"json({
      "hub_controllers": [{"id": "hub1", "command_set": "none"}],
      "usb_host_controllers": [{"ports": {"1": {"hub_controller": "hub1", "side": "usb3"}}}]})json"));
    const auto table = WalkTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(tests::Traced(machine, L"  bIs473xConnection Failed, ucPositionIndex[5]"), 1);
    EXPECT_EQ(table[0].ucIdentification[8], 0);
}

TEST_F(HubMatchingTest, EverySideOfALargeTreeIsRegisteredWithItsPlace) {
    json hubs = json::array();
    std::vector<std::string> ids;
    // Nine hubs make eighteen entries, because the USB 2 and the USB 3 side of a hub are
    // registered separately.
    for (int k = 1; k <= 9; ++k) {
        ids.push_back("hub" + std::to_string(k));
        hubs.push_back({{"id", ids.back()}});
    }
    tests::LoadHubMachine(machine, {{"hub_controllers", hubs}});
    tests::PlaceOnRootHub(machine, ids);  // 18 sides on 18 root ports
    const auto table = WalkTable();
    ASSERT_EQ(table.size(), 18u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Each side hangs directly on the root hub, so its path is a single port, and the ports
        // rise in table order from 1 to 18.
        EXPECT_EQ(table[i].place.ports, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(i + 1)})) << i;
        EXPECT_EQ(table[i].place.strHostControllerPath, table[0].place.strHostControllerPath) << i;
    }
    // Without this check, eighteen empty paths would satisfy the comparison in the loop.
    EXPECT_FALSE(table[0].place.strHostControllerPath.empty());
    EXPECT_EQ(tests::Traced(machine, L"un-reasonable"), 0);
}

struct BraceCase {
    const char* name;
    const char* osVersion;
    // The GUID of the physical device object; the name the hub itself reports is one higher in the
    // first field.
    const char* pdoGuid;
    std::wstring driverName;
    std::wstring objectName;
};

class BraceNameTest : public HubMatchingTest, public ::testing::WithParamInterface<BraceCase> {};

// The reported name is turned back by taking one from its first field, writing it in lower case
// and replacing "-" with "_". The object name then gets "\\.\" in front and "0001" behind. For
// version 6.2 the object name keeps the upper case of the physical device object, while the driver
// name is lower case as before.
TEST_P(BraceNameTest, AHubNamedByABareGuidIsReachedThroughItsFilterObject) {
    const BraceCase& c = GetParam();
    Load({{"os", {{"version", c.osVersion}}},
          {"hub_controllers", {{{"id", "hub1"}}}},
          {"usb_host_controllers",
           {{{"pci", {{"vendor_id", "1912"}, {"device_id", "0014"}}},
             {"stack", {{"enumerator", "NUSB3"}, {"hub_names", "brace"}}},
             {"ports", {{"1", {{"hub_controller", "hub1"}, {"side", "usb3"}, {"brace_guid", c.pdoGuid}}}}}}}}});
    const auto table = WalkTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].DriverName.str(), c.driverName);
    EXPECT_EQ(table[0].DeviceObjectName.str(), c.objectName);
    // Names that merely look right are not enough: this byte is filled only when the object could
    // be opened and answered.
    EXPECT_EQ(table[0].ucIdentification[8], 0x04) << "the object answered";
}

INSTANTIATE_TEST_SUITE_P(
    Names, BraceNameTest,
    ::testing::Values(
        BraceCase{"Windows7", "6.1", "{6FB7A4C1-33D2-4D4E-9E41-0C3B1F5A2B77}", L"{6fb7a4c1_33d2_4d4e_9e41_0c3b1f5a2b77}",
                  L"\\\\.\\{6fb7a4c1_33d2_4d4e_9e41_0c3b1f5a2b77}0001"},
        // The hub answers the object's GUID plus one, wrapping to 00000000; taking one off wraps back.
        BraceCase{"FirstFieldWraps", "6.1", "{FFFFFFFF-33D2-4D4E-9E41-0C3B1F5A2B77}",
                  L"{ffffffff_33d2_4d4e_9e41_0c3b1f5a2b77}", L"\\\\.\\{ffffffff_33d2_4d4e_9e41_0c3b1f5a2b77}0001"},
        // Windows 8 names the object from the hub's physical device object instead.
        BraceCase{"Windows8", "6.2", "{6FB7A4C1-33D2-4D4E-9E41-0C3B1F5A2B77}", L"{6fb7a4c1_33d2_4d4e_9e41_0c3b1f5a2b77}",
                  L"\\\\.\\{6FB7A4C1_33D2_4D4E_9E41_0C3B1F5A2B77}0001"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first field is treated as a 32-bit number and written with eight digits, so 0000001A becomes
// 00000019 and 00000000 wraps to ffffffff. Text that does not both start with "{" and end with "}"
// comes back untouched, with its case and hyphens. An ordinary device path that merely ends in a
// braced GUID is therefore left alone.
TEST_F(HubMatchingTest, ABracedNameLosesOneFromItsFirstField) {
    // No hubs are needed, since the conversion is given its text directly.
    Load(json::object());
    struct Case {
        std::wstring in, out;
    };
    const Case cases[] = {
        {L"{6FB7A4C1-33D2-4D4E-9E41-0C3B1F5A2B77}", L"{6fb7a4c0_33d2_4d4e_9e41_0c3b1f5a2b77}"},
        {L"{00000000-33D2-4D4E-9E41-0C3B1F5A2B77}", L"{ffffffff_33d2_4d4e_9e41_0c3b1f5a2b77}"},
        {L"{0000001A-33D2-4D4E-9E41-0C3B1F5A2B77}", L"{00000019_33d2_4d4e_9e41_0c3b1f5a2b77}"},
        {L"{6FB7A4C1-33D2-4D4E-9E41-0C3B1F5A2B77", L"{6FB7A4C1-33D2-4D4E-9E41-0C3B1F5A2B77"},
        {L"USB#VID_7408&PID_3473#5&1&0&1#{F18A0E88-C30C-11D0-8815-00A0C906BED8}",
         L"USB#VID_7408&PID_3473#5&1&0&1#{F18A0E88-C30C-11D0-8815-00A0C906BED8}"},
    };
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        for (const Case& c : cases) {
            EXPECT_EQ(app.pUtility.strChangeDeviceNameForMCCI(c.in), c.out) << common::ToLatin1(c.in);
        }
    });
}

class PollingTest : public HubMatchingTest {
protected:
    void LoadHub(const json& hub) {
        // The scenario is copied so that the id can be added; Hub() looks the model up under that
        // same id.
        json h = hub;
        h["id"] = "hub1";
        Load({{"hub_controllers", {h}}, {"usb_host_controllers", {{{"ports", {{"1", {{"hub_controller", "hub1"}, {"side", "usb3"}}}}}}}}});
    }
    std::shared_ptr<sim::HubController> Hub() { return machine.model<sim::HubController>("hub1"); }

    // `reads` counts the requests the hub received during the polling, and `took` is simulated
    // time, so exact values can be expected.
    struct Polled {
        bool result = false;
        std::uint64_t reads = 0;
        sim::Nanos took = 0;
    };
    // Polls for 1 after starting an erase (or not), with the stop signal set after `stopAfterMs` (0: never).
    Polled Poll(bool erase, std::uint32_t stopAfterMs = 0) {
        Polled polled;
        tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
            // The hub is opened by the name the simulation gives it, so these tests do not depend
            // on the walk finding it.
            os::ScopedDevice hub = os::ScopedDevice::open(app.m_System.devices(), Hub()->deviceName(sim::HubSide::Usb3),
                                                         hubflash::kFilterDeviceOpenMode);
            // A failed ASSERT leaves only this lambda. Poll then returns the default values, and
            // the failure is already recorded.
            ASSERT_TRUE(hub.valid());
            if (erase) {
                ASSERT_EQ(app.VLMRFILTER0.SPIBlockEraseCmd(hub.get(), 0, 0), 0);
            }
            std::shared_ptr<os::Thread> watchdog;
            if (stopAfterMs != 0) {
                // The stop has to come from a second thread, as the polling call blocks this one.
                // The thread sleeps on the simulated clock, so ten seconds of waiting are
                // simulated too.
                watchdog = app.m_System.threads().startThread(
                    [&] {
                        app.m_System.threads().sleep(stopAfterMs);
                        app.pUtility.m_hStopEvent->set();
                        return 0u;
                    },
                    false, "watchdog");
            }
            // Both start values are taken after the open and the erase command, so neither is
            // counted as part of the polling.
            const std::uint64_t before = Hub()->requestCount();
            const sim::Nanos from = machine.scheduler().now();
            polled.result = app.pUtility.PollingRegStatus(hub.get(), 1);
            polled.took = machine.scheduler().now() - from;
            polled.reads = Hub()->requestCount() - before;
            // The thread refers to locals of this lambda and must have ended before they go out of
            // scope.
            if (watchdog) watchdog->wait(os::kInfinite);
        });
        return polled;
    }
};

// The pause follows the read even when the wanted value was already there, so a successful poll
// costs at least one pause.
TEST_F(PollingTest, AStatusAlreadyReachedTakesOneReadAndOnePause) {
    LoadHub(json::object());
    const Polled polled = Poll(false);
    EXPECT_TRUE(polled.result);
    EXPECT_EQ(polled.reads, 1u);
    EXPECT_EQ(polled.took, 101 * sim::kMillisecond) << "a 1 ms read and the 100 ms pause";
    EXPECT_EQ(tests::Traced(machine, L"   ucTargetValue=1, pBLockEraseStatus[0]=1"), 1);
}

TEST_F(PollingTest, AnEraseIsPolledUntilItEnds) {
    // 450 ms lies between the fifth and the sixth read, well away from both, so a missing or
    // additional pause would change the count.
    LoadHub({{"timing", {{"block_erase_ms", 450}}}});
    const Polled polled = Poll(true);
    EXPECT_TRUE(polled.result);
    EXPECT_EQ(polled.reads, 6u) << "at 0, 101, 202, 303 and 404 ms the block is still busy; at 505 it is done";
}

// The stop signal cuts the pause short, and the polling reports false, since the wanted value was
// not reached.
TEST_F(PollingTest, AnEraseThatNeverEndsIsLeftWhenTheRunIsStopped) {
    LoadHub({{"faults", {{"erase_never_completes", true}}}});
    const Polled polled = Poll(true, 10'000);
    EXPECT_FALSE(polled.result);
    EXPECT_GE(polled.took, 10'000 * sim::kMillisecond);
    EXPECT_LT(polled.took, 10'000 * sim::kMillisecond + 101 * sim::kMillisecond) << "the pause ends with the stop";
}

TEST_F(PollingTest, OnlyTheTimeSpentInReadsCountsAgainstTheLimit) {
    // Each read of the status takes 1000 seconds: the fourth passes the 3000-second limit.
    LoadHub({{"timing", {{"request_ms", 1'000'000}}}, {"faults", {{"erase_never_completes", true}}}});
    // After three reads the sum is 3000 seconds, which does not yet exceed the limit; the fourth
    // makes it 4000. The traced 4000.000000 shows that the pauses are left out, as three of 100 ms
    // would have added 0.3.
    const Polled polled = Poll(true);
    EXPECT_FALSE(polled.result);
    EXPECT_EQ(polled.reads, 4u);
    EXPECT_EQ(tests::Traced(machine, L"  Time Out, fsdif= : 4000.000000 , nTimeOUt : 3000 ,  ucTargetValue=1"), 1);
}

TEST_F(PollingTest, AFailedReadEndsThePolling) {
    // The fault is limited to vendor reads with index 0x07FF, the request that fetches the status.
    LoadHub({{"faults", {{"requests", {{{"kind", "fail"}, {"control", "vendor_in"}, {"index", "0x07FF"}}}}}}});
    // No erase is started, so the status would be right at the first read. The failed request is
    // then the only reason for the false result, and there is no second attempt.
    const Polled polled = Poll(false);
    EXPECT_FALSE(polled.result);
    EXPECT_EQ(polled.reads, 1u);
    EXPECT_EQ(tests::Traced(machine, L"RegisterReadWriteCmd Failed ,  dwErrorCode 31"), 1);
}

class ReEnumerationTest : public HubMatchingTest {
protected:
    void SetUp() override {
        // The version is set here so that the test can tell a value read again from the "stale"
        // text it writes into the list.
        json hubs = json::array({{{"id", "hub1"}, {"version", "121306000201"}}});
        std::vector<std::string> ids = {"hub1"};
        if (withSecondHub) {
            hubs.push_back({{"id", "hub2"}});
            ids.push_back("hub2");
        }
        tests::LoadHubMachine(machine, {{"hub_controllers", hubs}});
        tests::PlaceOnRootHub(machine, ids);
    }
    // SetUp reads this, so a derived fixture must set it before it calls the base SetUp.
    bool withSecondHub = false;
};

TEST_F(ReEnumerationTest, ARestartedHubIsFoundAtItsPositionUnderNewNames) {
    bool found = false;
    hubflash::HubListEntry after;
    // The filter starts as "?" so that the check for an empty text cannot pass unless the callback
    // has really copied the value.
    std::wstring objectBefore, objectAfter, vidFilter = L"?";
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        auto& list = app.pUtility.m_HubList;
        ASSERT_EQ(app.pUtility.OpenHubList(), 0);
        // The reference is used again after the re-enumeration, which relies on the app keeping
        // the same device object and refilling its table.
        auto& device = *app.pUtility.pCVlmrUSBLib.m_USBDev;
        objectBefore = list.entries[0].strDeviceObjectName;
        // The version and the manufacturer are spoiled on purpose. Their right values at the end
        // can then only come from reading the restarted hub again.
        list.entries[0].m_strFWVersion = L"stale";
        list.entries[0].strManufacturer.clear();
        ASSERT_EQ(device.VLM473xReset(0, 1), 0);  // the register method waits 2 s for the restart
        found = app.pUtility.ReEnumrationTargetHub(0);
        after = list.entries[0];
        // The new object name is read from the walk's table, while the earlier one came from the
        // hub list.
        objectAfter = device.m_Driverinfo[0].DeviceObjectName.str();
        vidFilter = app.pUtility.strVID_Indetify;
        EXPECT_EQ(app.pUtility.m_bReEnumerating, 0);
    });
    EXPECT_TRUE(found);
    // A restarted hub gets a new object name, so a handle or name from before the reset cannot be
    // used to find it; its position can.
    EXPECT_NE(objectAfter, objectBefore);
    EXPECT_EQ(after.m_strFWVersion, L"121306000201");
    EXPECT_EQ(after.strManufacturer, L"Velmora");
    EXPECT_EQ(after.strVID, L"7408");
    EXPECT_EQ(after.strPID, L"3473");
    EXPECT_EQ(after.strBcdUSB, L"0300");
    EXPECT_EQ(vidFilter, L"") << "the selections stay off for the rest of the run";
    EXPECT_EQ(tests::Traced(machine, L"ucTargetNumber[0], Find the target hub["), 1);
}

class ReEnumerationGivesUpTest : public ReEnumerationTest {
protected:
    void SetUp() override {
        // Must precede the base SetUp, which builds the machine from this flag.
        withSecondHub = true;
        ReEnumerationTest::SetUp();
        // The hub model exists only once the machine is loaded, so the fault can be set no earlier
        // than here.
        auto hub = machine.model<sim::HubController>("hub1");
        sim::HubFaults faults;
        faults.noReturnAfterReset = true;
        hub->setFaults(faults);
    }
};

TEST_F(ReEnumerationGivesUpTest, AHubThatDoesNotComeBackIsGivenUpAfterThreeAttempts) {
    // Starts as true, so that the expected false has to come from the call.
    bool found = true;
    sim::Nanos took = 0;
    tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
        ASSERT_EQ(app.pUtility.OpenHubList(), 0);
        // The list counts hubs, not sides: each of the two has both sides on the root hub but
        // appears once.
        ASSERT_EQ(app.pUtility.m_HubList.dwHubCount, 2u);
        ASSERT_EQ(app.pUtility.pCVlmrUSBLib.m_USBDev->VLM473xReset(0, 1), 0);
        // Each walk traces its one host controller once, so the growth in this count is the number
        // of walks. The count is taken here because OpenHubList has already walked.
        const int walksBefore = tests::Traced(machine, L"Found xHCI");
        const sim::Nanos from = machine.scheduler().now();
        found = app.pUtility.ReEnumrationTargetHub(0);
        took = machine.scheduler().now() - from;
        EXPECT_EQ(tests::Traced(machine, L"Found xHCI") - walksBefore, 3);
    });
    EXPECT_FALSE(found);
    // Three pauses of 750 ms make 2250 ms. The time of the walks comes on top, so only a lower
    // bound is checked.
    EXPECT_GE(took, 3 * 750 * sim::kMillisecond) << "hub2 is there, but not at hub1's place: a pause after each walk";
}

}  // namespace
