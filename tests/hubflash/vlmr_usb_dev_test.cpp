// The hub device object in the simulated PC: opening the hub list (recovery, marking, USB 3.0/2.0 pairing,
// /N, the version check) and every per-hub operation by list index against the simulated controller.
#include "hubflash/vlmr_usb_dev.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "sim/devices/hub_controller.h"
#include "sim/devices/usb_tree.h"
#include "tests/support/hubflash_run.h"
#include "tests/support/sandbox.h"

namespace {

using nlohmann::json;
using hubflash::CMyHubFlashApp;
using hubflash::CVlmrUSBDev2K;

// Builds the machine description of count controllers with ids counted from 1: Hubs(2) gives hub1
// and hub2 with serial strings SN1 and SN2. All of them carry the same version, so a test that
// needs them to differ changes an element of the returned array before loading it.
json Hubs(int count, const char* version = "121306000201") {
    json hubs = json::array();
    for (int k = 1; k <= count; ++k) {
        hubs.push_back({{"id", "hub" + std::to_string(k)},
                        {"version", version},
                        {"strings", {{"1", "Velmora"}, {"2", "USB3.0 Hub"}, {"3", "SN" + std::to_string(k)}}}});
    }
    return hubs;
}

// The ids must be spelled as Hubs() spells them, because PlaceOnRootHub receives them after the
// machine was loaded from that description.
std::vector<std::string> Ids(int count) {
    std::vector<std::string> ids;
    for (int k = 1; k <= count; ++k) ids.push_back("hub" + std::to_string(k));
    return ids;
}

// Fixture for a test that loads hubs into the machine, runs the program once through Open() and
// then checks both the copied list and the controllers' registers. The simulated controllers
// outlive the run, so what the program wrote to them can still be read after it has ended.
class HubDeviceObjectTest : public ::testing::Test {
protected:
    // `count` hub controllers with both sides on the root hub (hub k: USB 3.0 on port 2k-1, USB 2.0 on 2k).
    void LoadHubs(int count, json hubs = json()) {
        // A null json stands for the default hubs. A test that passes its own array must still
        // give the matching count, since the placement below goes by Ids(count) and not by the
        // array.
        tests::LoadHubMachine(machine, {{"hub_controllers", hubs.is_null() ? Hubs(count) : hubs}});
        tests::PlaceOnRootHub(machine, Ids(count));
    }
    std::shared_ptr<sim::HubController> Hub(const std::string& id) { return machine.model<sim::HubController>(id); }

    struct Opened {
        // Starts at a value no test expects, so a run that ends before OpenHubList has returned
        // cannot pass for a 0 or a -2.
        int result = 99;
        hubflash::HubList list;
        std::uint8_t maxDepth = 0;
    };
    // Runs the program once: setUp changes settings before the list is opened, then may go on with
    // the device object afterwards. Result, list and depth are copied out inside the run, so the
    // tests can check them after RunHubFlash has returned.
    Opened Open(const std::function<void(CMyHubFlashApp&)>& setUp = {},
                const std::function<void(CMyHubFlashApp&, CVlmrUSBDev2K&)>& then = {}) {
        Opened opened;
        tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
            if (setUp) setUp(app);
            opened.result = app.pUtility.OpenHubList();
            opened.list = app.pUtility.m_HubList;
            opened.maxDepth = app.pUtility.m_MaxHubDepth;
            // The device object is reached through a pointer that can be null, so the second
            // callback is skipped in that case instead of dereferencing it.
            if (then && app.pUtility.pCVlmrUSBLib.m_USBDev) then(app, *app.pUtility.pCVlmrUSBLib.m_USBDev);
        });
        return opened;
    }

    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};
};

// Two controllers show up as four hubs on the bus, yet the list must hold two entries. Each entry
// describes the USB 3.0 side in its main fields and the USB 2.0 side in the U2 fields.
TEST_F(HubDeviceObjectTest, EachControllerTakesOneEntryWithItsOtherSideInTheUsb2Fields) {
    LoadHubs(2);
    const Opened opened = Open();
    ASSERT_EQ(opened.result, 0);
    ASSERT_EQ(opened.list.dwHubCount, 2u);
    for (std::uint8_t k = 0; k < 2; ++k) {
        const hubflash::HubListEntry& e = opened.list.entries[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(e.ucListIndex, k);
        EXPECT_EQ(e.strUSBType, L"USB 3.0");
        EXPECT_EQ(e.strBcdUSB, L"0300");
        EXPECT_EQ(e.strU2BcdUSB, L"0210");
        // Ports follow the placement by LoadHubs: entry 0 has its sides on ports 1 and 2, entry 1
        // on ports 3 and 4.
        EXPECT_EQ(e.ucPortIndex, 2 * k + 1);
        EXPECT_EQ(e.ucU2PortIndex, 2 * k + 2);
        EXPECT_EQ(e.strU2ParentHubName, e.strParentHubName) << "both sides hang on the root hub";
        EXPECT_EQ(e.strVID, L"7408");
        EXPECT_EQ(e.strPID, L"3473");
        EXPECT_EQ(e.strManufacturer, L"Velmora");
        EXPECT_EQ(e.strProduct, L"USB3.0 Hub");
        // The listed serial number has a 0 in front of the string the controller was given: SN1 is
        // listed as 0SN1.
        EXPECT_EQ(e.strSerialNumber, k == 0 ? L"0SN1" : L"0SN2");
        EXPECT_EQ(e.strBcdDevice, L"0100");
        EXPECT_EQ(e.m_strFWVersion, L"121306000201");
        EXPECT_EQ(e.strDeviceDesc, L"Generic USB Hub");
        EXPECT_EQ(e.m_ucHubDepth, 1);
        // Gives 5 for the first entry and 7 for the second: the step is two because each
        // controller takes two root ports.
        EXPECT_EQ(e.ucPositionIndex, 4 + 2 * k + 1);
        // List indexes count from 0 and the ids from 1, hence k + 1. The entry must name the
        // object of the USB 3.0 side, which is the one the per-hub operations open.
        EXPECT_EQ(e.strDeviceObjectName, Hub("hub" + std::to_string(k + 1))->deviceName(sim::HubSide::Usb3));
        // Where each side hangs: the root port, below the one host controller.
        EXPECT_EQ(e.place.ports, (std::vector<std::uint32_t>{2u * k + 1}));
        EXPECT_EQ(e.u2Place.ports, (std::vector<std::uint32_t>{2u * k + 2}));
        EXPECT_EQ(e.u2Place.strHostControllerPath, e.place.strHostControllerPath);
        EXPECT_EQ(e.m_iCommandSet, hubflash::kCommandSetCurrent);
    }
    EXPECT_EQ(opened.list.entries.size(), 2u);
    EXPECT_EQ(opened.maxDepth, 1);
    // Both sides share the registers: the controller carries the mark of its entry.
    EXPECT_EQ(Hub("hub1")->reg(0x07FB), 0x5A);
    // The byte after 0x5A holds the list index as a character, not as a number: '0' for entry 0
    // and '1' for entry 1.
    EXPECT_EQ(Hub("hub1")->reg(0x07FC), '0');
    EXPECT_EQ(Hub("hub2")->reg(0x07FC), '1');
    EXPECT_EQ(tests::Traced(machine, L"have been marked,"), 2);
}

// Three controllers are present and the assigned number is 2, so the list stops at two entries and
// the call still succeeds.
TEST_F(HubDeviceObjectTest, AnAssignedHubNumberEndsTheListing) {
    LoadHubs(3);
    const Opened opened = Open([](CMyHubFlashApp& app) {
        app.pUtility.m_bAssignHubNumber = 1;
        app.pUtility.m_ucAssignHubNumber = 2;
    });
    EXPECT_EQ(opened.result, 0);
    EXPECT_EQ(opened.list.dwHubCount, 2u);
    EXPECT_EQ(Hub("hub3")->reg(0x07FB), 0xFF) << "the third controller was never marked";
}

// The setting is written with a capital A while the entry shows the version with a small a, so an
// exact comparison would drop hub1 as well. Hub2 differs in its digits and is left out, which does
// not turn the result into a failure.
TEST_F(HubDeviceObjectTest, TheVersionCheckComparesWithoutRegardToCase) {
    json hubs = Hubs(2);
    hubs[0]["version"] = "12130600020A";
    LoadHubs(2, hubs);
    const Opened opened = Open([](CMyHubFlashApp& app) {
        app.pUtility.m_Settings.bCheckFWVersion = 1;
        app.pUtility.m_Settings.strCheckFWVersion = L"12130600020A";
    });
    EXPECT_EQ(opened.result, 0);
    ASSERT_EQ(opened.list.dwHubCount, 1u);
    EXPECT_EQ(opened.list.entries[0].m_strFWVersion, L"12130600020a");
    EXPECT_EQ(tests::Traced(machine, L"check FW version Un-Match pUtility.strCheckFWVersion[12130600020A], "
                                     L"strGet473FWVersion[121306000201]"),
              2) << "both sides of hub2";
}

TEST_F(HubDeviceObjectTest, NoTargetHubGivesMinusTwoAndAnEmptyList) {
    tests::LoadHubMachine(machine, json::parse(R"json({"usb_host_controllers": [{"ports": {
        "1": {"hub": {"vendor_id": "05E3", "product_id": "0610"}}}}]})json"));
    const Opened opened = Open([](CMyHubFlashApp& app) {
        // A leftover entry is planted before the call. Without it an empty list afterwards would
        // not show that OpenHubList clears old contents even when it finds nothing.
        app.pUtility.m_HubList.entries.resize(1);
        app.pUtility.m_HubList.dwHubCount = 1;
    });
    EXPECT_EQ(opened.result, -2);
    EXPECT_EQ(opened.list.dwHubCount, 0u);
    EXPECT_TRUE(opened.list.entries.empty()) << "the list was cleared";
}

// Controller A carries two hubs that cannot be opened and controller B one. Each controller must
// be triggered once, so the two hubs on A may not lead to two restarts of it.
TEST_F(HubDeviceObjectTest, HubsThatCannotBeOpenedRestartTheirHostControllerOnce) {
    // Other makers' hubs have no filter object: with every vendor selected they are targets that never open.
    const json plain = {{"hub", {{"vendor_id", "05E3"}, {"product_id", "0610"}}}};
    tests::LoadHubMachine(machine, {{"usb_host_controllers",
                                     {{{"id", "a"}, {"description", "Controller A"}, {"ports", {{"1", plain}, {"2", plain}}}},
                                      {{"id", "b"}, {"description", "Controller B"}, {"ports", {{"3", plain}}}}}}});
    // An empty vendor filter selects every vendor. With the filter left as it was, these hubs
    // would be no targets and the result would be -2, as in the test before.
    const Opened opened = Open([](CMyHubFlashApp& app) { app.pUtility.strVID_Indetify.clear(); });
    EXPECT_EQ(opened.result, 0) << "targets were found, none could be listed";
    EXPECT_EQ(opened.list.dwHubCount, 0u);
    // One restart of each: the class installer's two rounds (global, then for the configuration).
    EXPECT_EQ(tests::Traced(machine, L"Trigger RootHub, strHubInfo.strConnectedHubName[Controller A]"), 1);
    EXPECT_EQ(tests::Traced(machine, L"Trigger RootHub, strHubInfo.strConnectedHubName[Controller B]"), 1);
    EXPECT_EQ(machine.model<sim::UsbHostController>("a")->restarts(), 2u);
    EXPECT_EQ(machine.model<sim::UsbHostController>("b")->restarts(), 2u);
}

// With this fault the hub can be opened only after its host controller has restarted. The single
// listed entry therefore proves that the list is built again after the restart and not just given
// up with zero entries.
TEST_F(HubDeviceObjectTest, AHubWhoseFilterStartsWithItsHostControllerIsListedAfterTheRestart) {
    json hubs = Hubs(1);
    hubs[0]["faults"] = {{"filter_needs_host_restart", true}};
    LoadHubs(1, hubs);
    const Opened opened = Open();
    EXPECT_EQ(opened.result, 0);
    EXPECT_EQ(opened.list.dwHubCount, 1u);
    EXPECT_EQ(tests::Traced(machine, L"Trigger RootHub, strHubInfo.strConnectedHubName[USB xHCI Compliant Host Controller]"), 1);
    EXPECT_EQ(machine.model<sim::UsbHostController>("xhci")->restarts(), 2u) << "the class installer's two rounds";
}

// --- per-hub operations ---

class HubOperationTest : public HubDeviceObjectTest {
protected:
    // Runs `body` on a hub list opened on one controller (unless the body opens it itself).
    void WithHub(const std::function<void(CMyHubFlashApp&, CVlmrUSBDev2K&)>& body, json hub = json()) {
        LoadHubs(1, hub.is_null() ? Hubs(1) : json::array({hub}));
        tests::RunHubFlash(machine, [&](CMyHubFlashApp& app) {
            // A failed ASSERT leaves only this lambda, not the test. The body is then skipped,
            // which is why tests give their result variables start values that differ from the
            // expected ones.
            ASSERT_EQ(app.pUtility.OpenHubList(), 0);
            body(app, *app.pUtility.pCVlmrUSBLib.m_USBDev);
        });
    }
    // Writes size bytes of the pattern i * 7 + 1, cut to a byte: 1, 8, 15 and so on. As 7 is odd,
    // no value repeats within 256 bytes, so a shifted write shows. The function must return void
    // because ASSERT_TRUE leaves it with a plain return.
    static void WriteFile(CMyHubFlashApp& app, const std::wstring& path, std::size_t size) {
        os::Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        ASSERT_TRUE(app.m_System.files().writeFile(path, bytes));
    }
};

TEST_F(HubOperationTest, RegisterAccessReadsAndWritesOneByte) {
    WithHub([&](CMyHubFlashApp&, CVlmrUSBDev2K& dev) {
        std::uint8_t value = 0;
        EXPECT_EQ(dev.VLM473xRegisterAccess(0, &value, 0x5820, false), 0);
        EXPECT_EQ(value, 0x02) << "chip revision A2";
        value = 0x41;
        EXPECT_EQ(dev.VLM473xRegisterAccess(0, &value, 0x3601, true), 0);
        // A hub whose object is gone is no success: nothing reached it.
        dev.m_pDevList->entries[0].strDeviceObjectName = L"\\\\.\\USBPDO_990001";
        EXPECT_EQ(dev.VLM473xRegisterAccess(0, &value, 0x3601, false), -4);
        const std::uint8_t count = dev.m_DriverNum;
        dev.m_DriverNum = 0;
        EXPECT_EQ(dev.VLM473xRegisterAccess(0, &value, 0x3601, false), -4);
        dev.m_DriverNum = count;
    });
    // Read from the controller after the run: the write of 0x41 arrived and the refused accesses
    // after it changed nothing.
    EXPECT_EQ(Hub("hub1")->reg(0x3601), 0x41);
}

// The erase has to come first, since table and firmware are then written into the blank image 1.
// The table goes in before the firmware and is read back last, which shows that the firmware write
// leaves it intact.
TEST_F(HubOperationTest, AnImageIsErasedConfiguredAndWrittenAndReadsBack) {
    std::array<std::uint8_t, 256> table{}, readBack{};
    // The table falls from 255 to 0 while the file pattern rises from 1, so the two cannot be
    // mistaken for each other in the image.
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(255 - i);
    int erase = 9, config = 9, read = 9, firmware = 9;
    WithHub([&](CMyHubFlashApp& app, CVlmrUSBDev2K& dev) {
        WriteFile(app, L"C:\\Velmora\\fw.bin", 1000);
        erase = dev.VLM473xBlockErase(0, 1);
        config = dev.VLM473xConfigWrite(0, table.data(), 1);
        firmware = dev.VLM473xFirmwareWrite(0, L"C:\\Velmora\\fw.bin", 1);
        read = dev.VLM473xConfigRead(0, readBack.data(), 1);
    });
    EXPECT_EQ(erase, 0);
    EXPECT_EQ(config, 0);
    EXPECT_EQ(firmware, 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(readBack, table);
    // Layout of an image: the 256 table bytes lie at 0 and the firmware file starts at 0x100. The
    // last of the 1000 file bytes is 999 * 7 + 1 = 6994, which is 0x52 as a byte, at 0x100 + 999.
    const os::Bytes image = Hub("hub1")->image(1);
    EXPECT_EQ(os::Bytes(image.begin(), image.begin() + 256), os::Bytes(table.begin(), table.end()));
    EXPECT_EQ(image[0x100], 1);
    EXPECT_EQ(image[0x100 + 999], static_cast<std::uint8_t>(999 * 7 + 1));
    EXPECT_EQ(image[0x100 + 1000], 0xFF) << "erased beyond the file";
}

TEST_F(HubOperationTest, FirmwareFilesTooLargeEmptyOrMissingAreRefusedOrFail) {
    std::vector<int> results;
    // Starts at 1 because the expected count is 0: a body that never ran would otherwise look like
    // a file for which nothing was sent.
    std::uint64_t requestsForLarge = 1;
    WithHub([&](CMyHubFlashApp& app, CVlmrUSBDev2K& dev) {
        WriteFile(app, L"C:\\Velmora\\large.bin", 65537);
        WriteFile(app, L"C:\\Velmora\\empty.bin", 0);
        WriteFile(app, L"C:\\Velmora\\largest.bin", 65536);
        // Opening the list has already sent requests to the hub, so only the difference to this
        // count belongs to the write under test.
        const std::uint64_t before = Hub("hub1")->requestCount();
        results.push_back(dev.VLM473xFirmwareWrite(0, L"C:\\Velmora\\large.bin", 0));
        requestsForLarge = Hub("hub1")->requestCount() - before;
        results.push_back(dev.VLM473xFirmwareWrite(0, L"C:\\Velmora\\empty.bin", 0));
        results.push_back(dev.VLM473xFirmwareWrite(0, L"C:\\Velmora\\missing.bin", 0));
        results.push_back(dev.VLM473xFirmwareWrite(0, L"C:\\Velmora\\largest.bin", 0));
    });
    // The limit is 65536 bytes: that size is written and one byte more gives -1. An empty file
    // gives the request code itself, the value DownLoadCMD returns for a length of 0, and a
    // missing file gives -1.
    EXPECT_EQ(results, (std::vector<int>{-1, hubflash::REQUEST_FW_DOWNLOAD, -1, 0}));
    EXPECT_EQ(requestsForLarge, 0u) << "nothing is sent for a file that is too large";
    EXPECT_EQ(tests::Traced(machine, L"Malloc ucpFileBuf Fail , dwFWFileLen 65537"), 1);
}

TEST_F(HubOperationTest, MissingNamesAndUnopenableObjectsGiveTheirResults) {
    std::vector<int> results;
    WithHub([&](CMyHubFlashApp&, CVlmrUSBDev2K& dev) {
        std::array<std::uint8_t, 256> table{};
        std::vector<std::uint8_t> firmware(hubflash::kFirmwareBufferSize);
        // The entry now names an object that does not exist in the machine, so each of the five
        // calls below fails at opening, and each with its own result: -3 for the two writing
        // calls, -1 for the two reads and -4 for the reset.
        dev.m_pDevList->entries[0].strDeviceObjectName = L"\\\\.\\USBPDO_990001";
        results.push_back(dev.VLM473xBlockErase(0, 0));
        results.push_back(dev.VLM473xConfigWrite(0, table.data(), 0));
        results.push_back(dev.VLM473xConfigRead(0, table.data(), 0));
        results.push_back(dev.VLM473xFirmwareRead(0, firmware.data()));
        results.push_back(dev.VLM473xReset(0, 0));
        // Has to come after the calls above, as it takes the names away. Erase and table write
        // then answer -2, which tells a missing name from one that cannot be opened (-3).
        dev.vClearPrivateData();
        results.push_back(dev.VLM473xBlockErase(0, 0));
        results.push_back(dev.VLM473xConfigWrite(0, table.data(), 0));
    });
    EXPECT_EQ(results, (std::vector<int>{-3, -3, -1, -1, -4, -2, -2}));
}

// The hub answers only the legacy commands. Both reads and the reset give -12 while the table
// write succeeds, because that one has a legacy form.
TEST_F(HubOperationTest, ALegacyHubRefusesTheReadsAndTheReset) {
    json hub = Hubs(1)[0];
    hub["command_set"] = "legacy";
    std::vector<int> results;
    WithHub(
        [&](CMyHubFlashApp& app, CVlmrUSBDev2K& dev) {
            EXPECT_EQ(app.VLMRFILTER0.m_iCommandSet, hubflash::kCommandSetLegacy);
            std::array<std::uint8_t, 256> table{};
            std::vector<std::uint8_t> firmware(hubflash::kFirmwareBufferSize);
            results.push_back(dev.VLM473xConfigRead(0, table.data(), 0));
            results.push_back(dev.VLM473xFirmwareRead(0, firmware.data()));
            results.push_back(dev.VLM473xReset(0, 0));
            // The legacy word download writes the table (into image 0, which it erases first).
            for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i);
            results.push_back(dev.VLM473xConfigWrite(0, table.data(), 0));
        },
        hub);
    EXPECT_EQ(results, (std::vector<int>{-12, -12, -12, 0}));
    // Each table byte equals its index, so 0x80 at offset 0x80 shows that the word download went
    // on past the first half of the table and kept the byte order.
    EXPECT_EQ(Hub("hub1")->image(0)[0x80], 0x80);
}

// A listed hub keeps the command set it answered when it was listed; one that answered neither is sent
// nothing, whatever the filter object last settled.
TEST_F(HubOperationTest, AHubOfNoCommandSetIsSentNothing) {
    std::vector<int> results;
    std::uint64_t requests = 0;
    WithHub([&](CMyHubFlashApp& app, CVlmrUSBDev2K& dev) {
        WriteFile(app, L"C:\\Velmora\\fw.bin", 64);
        // Only the entry is changed. The filter object still holds the command set it settled
        // while the list was opened, so a call that went by the filter object would send its
        // request and raise the count.
        dev.m_pDevList->entries[0].m_iCommandSet = hubflash::kCommandSetNone;
        std::uint8_t value = 0;
        std::array<std::uint8_t, 256> table{};
        std::vector<std::uint8_t> firmware(hubflash::kFirmwareBufferSize);
        const std::uint64_t before = Hub("hub1")->requestCount();
        results.push_back(dev.VLM473xRegisterAccess(0, &value, 0x5820, false));
        results.push_back(dev.VLM473xFirmwareWrite(0, L"C:\\Velmora\\fw.bin", 0));
        results.push_back(dev.VLM473xConfigWrite(0, table.data(), 0));
        results.push_back(dev.VLM473xConfigRead(0, table.data(), 0));
        results.push_back(dev.VLM473xFirmwareRead(0, firmware.data()));
        results.push_back(dev.VLM473xReset(0, 0));
        requests = Hub("hub1")->requestCount() - before;
    });
    // The reset reports the missing command set as -12, like the legacy refusal, and the other
    // five calls report it as -1.
    EXPECT_EQ(results, (std::vector<int>{-1, -1, -1, -1, -1, -12}));
    EXPECT_EQ(requests, 0u);
}

struct FirmwareLengthCase {
    const char* name;
    // Firmware length in bytes that the simulated image is given, from which the read-back must
    // work out how much to fetch.
    int size;
    int result;
};

class FirmwareReadTest : public HubOperationTest, public ::testing::WithParamInterface<FirmwareLengthCase> {};

TEST_P(FirmwareReadTest, FirmwareIsReadBackWithItsLengthWordUnlessTheLengthIsTooShort) {
    json hub = Hubs(1)[0];
    hub["images"] = {{{"firmware", {{"size", GetParam().size}, {"version", "121306000201"}}}}, "blank"};
    // Filled with 0xEE so that the first byte after the data shows whether the read went too far.
    std::vector<std::uint8_t> out(hubflash::kFirmwareBufferSize, 0xEE);
    int result = 9;
    WithHub([&](CMyHubFlashApp&, CVlmrUSBDev2K& dev) { result = dev.VLM473xFirmwareRead(0, out.data()); }, hub);
    EXPECT_EQ(result, GetParam().result);
    if (GetParam().result != 0) return;
    const os::Bytes image = Hub("hub1")->image(0);
    // The read covers the firmware and four more bytes, rounded up to whole 32-byte requests. For
    // 0x5000 that is (20480 + 4 + 31) / 32 * 32 = 20512 bytes, or 0x5020.
    const std::size_t read = (GetParam().size + 4 + 31) / 32 * 32;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(read), image.begin() + 0x100));
    EXPECT_EQ(out[read], 0xEE) << "nothing beyond the rounded length";
}

// The two cases sit on both sides of the limit: 0x5000 is the shortest length accepted and 0x4FFF
// already gives -1.
INSTANTIATE_TEST_SUITE_P(Lengths, FirmwareReadTest,
                         ::testing::Values(FirmwareLengthCase{"Shortest", 0x5000, 0}, FirmwareLengthCase{"OneBelow", 0x4FFF, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubOperationTest, AResetReturnsZeroEvenWhenItsRequestFailed) {
    json hub = Hubs(1)[0];
    // Request 0x54 is the command reset, and the fault lets it fail each time. The reset count of
    // 0 below proves that the 0 returned does not stem from a reset that happened.
    hub["faults"] = {{"requests", {{{"kind", "fail"}, {"control", "vendor_out"}, {"request", "0x54"}}}}};
    int result = 9;
    WithHub([&](CMyHubFlashApp&, CVlmrUSBDev2K& dev) { result = dev.VLM473xReset(0, 0); }, hub);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Hub("hub1")->resetCount(), 0u);
}

TEST_F(HubOperationTest, AnEraseThatDoesNotEndIsNoSuccess) {
    json hub = Hubs(1)[0];
    hub["faults"] = {{"erase_never_completes", true}};
    int result = 9;
    WithHub(
        [&](CMyHubFlashApp& app, CVlmrUSBDev2K& dev) {
            app.pUtility.m_hStopEvent->set();  // the run is being stopped: the polling ends at its first pause
            result = dev.VLM473xBlockErase(0, 0);
        },
        hub);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(tests::Traced(machine, L"PollingRegStatus TimeOut!!![0] Bolcok 0"), 1);
}

// --- the flash read-back, which finds a renamed hub again ---

struct ReadBackCase {
    const char* name;
    json faults;
    bool restartFirst;  // the hub restarts (new device names) before the read
    bool read;
    // Walks are counted by their traced line, one for each walk in this machine with its single
    // host controller.
    int walks;          // walks of the topology during the read-back
};

class FlashReadBackTest : public HubOperationTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(FlashReadBackTest, AFailedReadLooksForTheHubAgainAtItsPlace) {
    const ReadBackCase& c = GetParam();
    json hub = Hubs(1)[0];
    hub["images"] = {{{"firmware", {{"size", 0x5000}, {"version", "121306000201"}}}}, "blank"};
    if (!c.faults.is_null()) hub["faults"] = c.faults;
    // Starts as the opposite of the expected outcome, and walks at -1, so a body that stopped
    // early fails the checks below.
    bool read = !c.read;
    int walks = -1;
    std::wstring objectAfter;
    sim::Nanos took = 0;
    WithHub(
        [&](CMyHubFlashApp& app, CVlmrUSBDev2K& dev) {
            if (c.restartFirst) {
                ASSERT_EQ(dev.VLM473xReset(0, 1), 0);  // waits until the hub is back
            }
            std::vector<std::uint8_t> buffer(hubflash::kFirmwareBufferSize);
            // Opening the list, and the reset where there is one, have walked the topology
            // already. Only walks after this point count for the read-back.
            const int walksBefore = tests::Traced(machine, L"Found xHCI");
            const sim::Nanos from = machine.scheduler().now();
            read = app.pUtility.bReadFirmware(0, buffer.data());
            took = machine.scheduler().now() - from;
            walks = tests::Traced(machine, L"Found xHCI") - walksBefore;
            objectAfter = dev.m_pDevList->entries[0].strDeviceObjectName;
            if (read) {
                // The firmware starts with its length, low byte first, so the first two bytes must
                // give the size set above.
                EXPECT_EQ(common::GetLe16(buffer.data()), 0x5000);
            }
        },
        hub);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(walks, c.walks);
    EXPECT_EQ(objectAfter, Hub("hub1")->deviceName(sim::HubSide::Usb3)) << "the entry names the hub's object as it is now";
    EXPECT_GE(took, 500 * sim::kMillisecond) << "the wait after the read";
}

// A read that works at once needs no walk. One failure, or names that went stale in a restart,
// costs one walk before the next attempt succeeds. The fault without "times" never ends: three
// attempts fail, each followed by a walk, and the read-back gives up.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashReadBackTest,
    ::testing::Values(
        ReadBackCase{"AtOnce", json(), false, true, 0},
        ReadBackCase{"AfterOneFailedRead", {{"requests", {{{"kind", "fail"}, {"control", "vendor_in"}, {"request", "0x55"}, {"times", 1}}}}},
                     false, true, 1},
        ReadBackCase{"UnderItsNewNames", json(), true, true, 1},
        ReadBackCase{"NeverAfterThreeAttempts", {{"requests", {{{"kind", "fail"}, {"control", "vendor_in"}, {"request", "0x55"}}}}},
                     false, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
