// The walk of the USB topology in the simulated PC, through the program's own code: what the walk meets
// and hands on (both programs' forms), the descriptor dump, nameless hubs, the maker's host controllers
// and the port check.
#include "common/usb_walk.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "tests/support/hubflash_run.h"
#include "tests/support/sandbox.h"

namespace {

using nlohmann::json;

// A walk that writes down every hub it is handed, with the texts its record carries.
class RecordingWalk {
public:
    // A hub as it was handed over, with its texts beside it. The tests read these copies after the
    // walk rather than going through the hub's own texts.
    struct Met {
        common::UsbHubOnPort hub;
        std::wstring vid, pid, bcdUSB, manufacturer, product, serial;

        // Puts a hub on one line as depth.port/ports vid:pid version product maker. For example,
        // "1.2/4 7408:3473 0300 USB3.0 Hub maker=0" is a four-port hub on port 2 of a hub at depth
        // 0.
        std::string text() const {
            return std::to_string(hub.iHubDepth) + "." + std::to_string(hub.ulPortIndex) + "/" +
                   std::to_string(hub.ulPortCount) + " " + common::ToLatin1(vid) + ":" + common::ToLatin1(pid) + " " +
                   common::ToLatin1(bcdUSB) + " " + common::ToLatin1(product) + " maker=" +
                   std::to_string(hub.bMakerHostController);
        }
    };

    // The callbacks keep a pointer to this object, so it must stay where it was built while the
    // walk is in use. The third event is left empty.
    RecordingWalk(os::System& system, common::DebugLog& log, common::SystemHelpers& helpers, common::UsbWalkForm form)
        : walk_(system, log, helpers, "Utility", form,
                common::UsbWalkEvents{[this](const common::UsbHubOnPort& hub) { return bHubOnPort(hub); },
                                      [this] { ++rescans; }, {}}) {}

    int GetDeviceList() { return walk_.GetDeviceList(); }
    std::uint8_t GetPortStatus(const std::wstring& hubName, std::uint8_t mask) {
        return walk_.GetPortStatus(hubName, mask);
    }

    std::vector<Met> met;
    int rescans = 0;
    std::size_t stopAfter = 0;  // a hub after which the walk of its parent ends (0: never)

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Met& m : met) out.push_back(m.text());
        return out;
    }

private:
    // The answer steers the walk: true goes on, false ends the walk of the hub this one hangs on.
    bool bHubOnPort(const common::UsbHubOnPort& hub) {
        const common::UsbDeviceTexts& t = hub.texts;
        met.push_back({hub, t.strVID, t.strPID, t.strBcdUSB, t.strIManufacture, t.strIProduct, t.strISerialNumber});
        // Only the hub that brings the list to exactly stopAfter gets false. Later hubs make the
        // list longer and get true again, so a single parent is cut short.
        return stopAfter == 0 || met.size() != stopAfter;
    }

    common::UsbWalk walk_;
};

// Three hub controllers cascaded on both sides, another maker's hub beside them, a mouse on the root hub and
// a device below the middle hub.
json Cascade() {
    // The hubs sit on different ports on the two sides: 1, 2, 3 on the USB 3.0 side and 3, 1, 4 on
    // the USB 2.0 side. A mixed-up depth, port or side therefore shows in the expected texts.
    return json::parse(R"json({
      "hub_controllers": [
        {"id": "hub1", "strings": {"1": "Velmora", "2": "USB3.0 Hub", "3": "000000000001"}},
        {"id": "hub2", "strings": {"1": "Velmora", "2": "USB3.0 Hub", "3": "000000000002"}},
        {"id": "hub3", "strings": {"1": "Velmora", "2": "USB3.0 Hub", "3": "000000000003"}}],
      "usb_host_controllers": [
        {"id": "xhci", "description": "USB xHCI Compliant Host Controller",
         "pci": {"vendor_id": "8086", "device_id": "1E31"},
         "root_hub": {"ports": 4},
         "ports": {
           "1": {"hub_controller": "hub1", "side": "usb3", "ports": {
                   "2": {"hub_controller": "hub2", "side": "usb3", "ports": {
                           "1": {"device": {"vendor_id": "0781", "product_id": "5581", "class": "08"}},
                           "3": {"hub_controller": "hub3", "side": "usb3"}}}}},
           "2": {"device": {"vendor_id": "046D", "product_id": "C52B", "class": "03", "strings": {"2": "Receiver"}}},
           "3": {"hub_controller": "hub1", "side": "usb2", "ports": {
                   "1": {"hub_controller": "hub2", "side": "usb2", "ports": {
                           "4": {"hub_controller": "hub3", "side": "usb2"}}}}},
           "4": {"hub": {"vendor_id": "05E3", "product_id": "0610", "bcd_usb": "0210", "ports": 4,
                         "strings": {"2": "Hub \u03a9"}}}}}]
    })json");
}

class UsbEnumerationTest : public ::testing::Test {
protected:
    // Has to run before Walk, which goes through whatever the machine holds at that time.
    void Load(const json& scenario) { tests::LoadHubMachine(machine, scenario); }

    // The outcome without the walk itself, which ends together with the process it ran in.
    struct Walked {
        // The walks here answer 0 or 1, so -1 would mean that none took place.
        int result = -1;
        std::vector<RecordingWalk::Met> met;
        int rescans = 0;
        std::vector<std::string> texts() const {
            std::vector<std::string> out;
            for (const auto& m : met) out.push_back(m.text());
            return out;
        }
    };
    // Walks in a HubFlash process with the given form.
    Walked Walk(common::UsbWalkForm form = {}, std::size_t stopAfter = 0) {
        Walked walked;
        tests::RunHubFlash(machine, [&](hubflash::CMyHubFlashApp& app) {
            RecordingWalk walk(app.m_System, app.m_Log, app.pUtility, form);
            // Has to be set before GetDeviceList, since the callback consults it during the walk.
            walk.stopAfter = stopAfter;
            walked.result = walk.GetDeviceList();
            walked.met = walk.met;
            walked.rescans = walk.rescans;
        });
        return walked;
    }

    tests::Sandbox sandbox;
    // Takes its path from the sandbox, which must therefore be declared above it.
    sim::Machine machine{sandbox.path("pc")};
};

TEST_F(UsbEnumerationTest, AMachineWithoutHostControllersHasNothingToWalk) {
    Load(json::object());
    const Walked walk = Walk();
    // An empty machine is answered with 0 and no hub at all; a walk that finds a host controller
    // gives 1.
    EXPECT_EQ(walk.result, 0);
    EXPECT_TRUE(walk.met.empty());
}

TEST_F(UsbEnumerationTest, EveryHubOfTheCascadeIsMetAtItsDepthAndPortAndNothingElse) {
    Load(Cascade());
    const Walked walk = Walk();
    EXPECT_EQ(walk.result, 1);
    // The order is part of the check: a hub is reported first, then everything below it, and only
    // then the next port of its parent.
    EXPECT_EQ(walk.texts(), (std::vector<std::string>{
                                 "0.1/4 7408:3473 0300 USB3.0 Hub maker=0", "1.2/4 7408:3473 0300 USB3.0 Hub maker=0",
                                 "2.3/4 7408:3473 0300 USB3.0 Hub maker=0", "0.3/4 7408:2473 0210 USB3.0 Hub maker=0",
                                 "1.1/4 7408:2473 0210 USB3.0 Hub maker=0", "2.4/4 7408:2473 0210 USB3.0 Hub maker=0",
                                 // Characters above U+00FF keep their low byte only.
                                 "0.4/4 05E3:0610 0210 Hub \xA9 maker=0"}));
    const RecordingWalk::Met& hub2 = walk.met[1];
    // A child names its parent by the very text under which the parent itself was reported, so the
    // two can be matched by comparing strings.
    EXPECT_EQ(hub2.hub.strParentHubName, walk.met[0].hub.strDeviceName);
    EXPECT_EQ(hub2.hub.strHostControllerName, L"USB xHCI Compliant Host Controller");
    EXPECT_EQ(hub2.hub.strDeviceDesc, L"Generic USB Hub");
    EXPECT_EQ(hub2.serial, L"000000000002");
    EXPECT_EQ(hub2.manufacturer, L"Velmora");
    // The hub's name, as its parent answers it, up to the interface class in braces.
    EXPECT_EQ(hub2.hub.strDeviceName.rfind(L"USB#VID_7408&PID_3473#", 0), 0u) << common::ToLatin1(hub2.hub.strDeviceName);
    // The tail is 39 characters long: the # sign, two braces and the 36 characters between them.
    EXPECT_EQ(hub2.hub.strDeviceName.substr(hub2.hub.strDeviceName.size() - 39),
              L"#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
    EXPECT_EQ(walk.met[0].hub.strParentHubName.rfind(L"USB#ROOT_HUB30#", 0), 0u);
    // Devices that are not hubs are passed over without reading their descriptors.
    EXPECT_EQ(tests::Traced(machine, L"wVendorID 046D"), 0);
    EXPECT_EQ(tests::Traced(machine, L"wVendorID 0781"), 0);
    // Three hub controllers with two sides each make six descriptors.
    EXPECT_EQ(tests::Traced(machine, L"wVendorID 7408"), 6);
    EXPECT_EQ(walk.rescans, 0);
}

TEST_F(UsbEnumerationTest, EachHubsDescriptorIsDumpedLineByLine) {
    Load(Cascade());
    const Walked walk = Walk();
    // The values are hexadecimal, and the brackets repeat the low byte of the number before them,
    // as in 7408 [08]. Each Tmp line gives the index of the string that is printed after it.
    const std::wstring makersHub =
        L"Device Descriptor\r\nbLength 12\r\nbDescriptorType 01\r\nbcdUSB 0300\r\nbDeviceClass 09\r\nbDeviceSubClass "
        L"00\r\nbDeviceProtocol 03\r\nbMaxEP0Size 09\r\nwVendorID 7408 [08]\r\nwProductID 3473 [73]\r\nwDeviceID 0100 "
        L"[00]\r\nTmp 01\r\niManufacturer Velmora\r\nTmp 02\r\niProduct USB3.0 Hub\r\nTmp 03\r\niSerialNumber "
        L"000000000001\r\nbNumConfigurations 01";
    // Only one dump fits: the serial number picks hub1, and version 0300 with product 3473 picks
    // its USB 3.0 side.
    EXPECT_EQ(tests::Traced(machine, L": GetDeviceDescriptor:\r\n" + makersHub), 1);
    // Without a manufacturer string: "00" in the first Tmp line and nothing after "iManufacturer ".
    EXPECT_EQ(tests::Traced(machine, L"wDeviceID 0100 [00]\r\nTmp 00\r\niManufacturer \r\nTmp 02\r\niProduct Hub \xA9\r\n"),
              1);
    // The last hub met is the other maker's on root port 4, whose scenario has only string 2.
    EXPECT_EQ(walk.met.back().manufacturer, L"");
}

TEST_F(UsbEnumerationTest, HubSetupsFormReadsIdsOnlyAndOpensNamesAsTheyAre) {
    Load(Cascade());
    // The first flag widens the search for the maker's host controller. With the other two off, no
    // strings are read, no dump is written and names are opened as they are.
    const Walked walk = Walk(common::UsbWalkForm{true, false, false});
    EXPECT_EQ(walk.result, 1);
    ASSERT_EQ(walk.met.size(), 7u) << "the whole cascade, through \"\\\\.\\\" + name";
    // The two spaces before "maker" surround the product text, which stays empty in this form.
    EXPECT_EQ(walk.met[2].text(), "2.3/4 7408:3473 0300  maker=0");
    EXPECT_EQ(walk.met[2].serial, L"");
    EXPECT_EQ(tests::Traced(machine, L"GetDeviceDescriptor:\r\n"), 0) << "no dump";
    EXPECT_EQ(tests::Traced(machine, L"GetStringDescriptor"), 0);
}

TEST_F(UsbEnumerationTest, TheProgramCanEndTheWalkOfTheCurrentHub) {
    Load(Cascade());
    // The second hub met is hub2 on the USB 3.0 side, so its callback is the one that answers
    // false.
    const Walked walk = Walk({}, 2);
    // hub2 ended the walk of hub1's USB 3.0 side, and so hub3 below it is not met; the root hub goes on.
    EXPECT_EQ(walk.texts().size(), 6u);
    EXPECT_EQ(walk.met[2].text(), "0.3/4 7408:2473 0210 USB3.0 Hub maker=0");
}

TEST_F(UsbEnumerationTest, AHubWhoseNameHasNoBraceIsSkippedAndARescanAsked) {
    json scenario = Cascade();
    // The name lacks the interface class in braces that a hub's name otherwise ends with, so it is
    // refused and the hub cannot be entered.
    scenario["usb_host_controllers"][0]["ports"]["1"]["node_name"] = "USB#VID_7408&PID_3473#5&1&0&1";
    // A device that Plug and Play finds only when asked to look.
    scenario["usb_host_controllers"][0]["ports"]["2"]["appears_after_rescan"] = true;
    Load(scenario);
    const Walked walk = Walk();
    // hub1's USB 3.0 side and everything below it is not met; the USB 2.0 sides and the other hub are.
    EXPECT_EQ(walk.met.size(), 4u);
    EXPECT_EQ(walk.rescans, 2) << "the name look-up and the walk each ask once";
    EXPECT_EQ(tests::Traced(machine, L" strGetExternalHubName failed, strHubName="), 1);
}

TEST_F(UsbEnumerationTest, OnlyAMakersVendorIdAfterThePathsFirstCharacterMarksTheMakersHostController) {
    // The host controller's settings, whether the id may stand anywhere in its path, and the mark
    // expected on the hub.
    struct Case {
        const char* name;
        json hostController;
        bool anywhere;
        int maker;
    };
    // Given as PCI ids, the maker's number lands inside the interface path; the other cases write
    // the whole path themselves, with the number only at its very start.
    const json pci8540 = {{"vendor_id", "8540"}, {"device_id", "0473"}};
    const Case cases[] = {
        {"MakersPciVendor", {{"pci", pci8540}}, false, 1},
        {"OtherVendor", json::object(), false, 0},
        {"IdOnlyFirst", {{"interface_path", "8540#pci#ven_1234&dev_0001#3&1&0&a0#{3abf6f2d-71c4-462a-8a92-1e6861e6af27}"}},
         false, 0},
        {"IdFirstCountsForHubSetup",
         {{"interface_path", "8540#pci#ven_1234&dev_0001#3&1&0&a0#{3abf6f2d-71c4-462a-8a92-1e6861e6af27}"}}, true, 1},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder and machine, so no host controller is left over from the
        // case before.
        tests::Sandbox box;
        sim::Machine m{box.path(c.name)};
        json host = {{"ports", {{"1", {{"hub_controller", "hub1"}, {"side", "usb3"}}}}}};
        // Lays the case's settings over the common ones; an empty object leaves the host
        // controller as it is.
        host.update(c.hostController);
        tests::LoadHubMachine(m, {{"hub_controllers", {{{"id", "hub1"}}}}, {"usb_host_controllers", {host}}});
        int maker = -1;
        tests::RunHubFlash(m, [&](hubflash::CMyHubFlashApp& app) {
            RecordingWalk walk(app.m_System, app.m_Log, app.pUtility, common::UsbWalkForm{c.anywhere, true, true});
            walk.GetDeviceList();
            // If the walk does not meet exactly one hub, maker stays -1 and the comparison fails
            // under the case's name.
            if (walk.met.size() == 1) maker = walk.met[0].hub.bMakerHostController;
        });
        EXPECT_EQ(maker, c.maker) << c.name;
    }
}

TEST_F(UsbEnumerationTest, ThePortCheckCountsTheSelectedPortsWithAWorkingDevice) {
    // Another maker's eight-port hub with devices on ports 1, 3 and 6.
    const json device = {{"device", {{"vendor_id", "046D"}, {"product_id", "C52B"}, {"class", "03"}}}};
    Load({{"usb_host_controllers",
           {{{"ports",
              {{"1",
                {{"hub", {{"vendor_id", "05E3"}, {"product_id", "0610"}, {"ports", 8}}},
                 {"ports", {{"1", device}, {"3", device}, {"6", device}}}}}}}}}}});
    // A selection of ports and the byte that the check must answer for it.
    struct Case {
        std::uint8_t mask;
        std::uint8_t expected;
    };
    const Case cases[] = {{0x03, 0x01}, {0xFF, 0x05}, {0x20, 0x01}, {0xFB, 0x01}, {0x00, 0x00}};
    // Kept as int, because GoogleTest would print bytes partly as characters when the lists
    // differ.
    std::vector<int> got;
    tests::RunHubFlash(machine, [&](hubflash::CMyHubFlashApp& app) {
        RecordingWalk walk(app.m_System, app.m_Log, app.pUtility, {});
        walk.GetDeviceList();
        // This leaves only the callback. The list then stays empty, and the comparison at the end
        // fails as well.
        ASSERT_EQ(walk.met.size(), 1u);
        for (const Case& c : cases) got.push_back(walk.GetPortStatus(walk.met[0].hub.strDeviceName, c.mask));
        // A hub that does not exist is asked about last, which is why its 0 is appended after the
        // expected values of the cases.
        got.push_back(walk.GetPortStatus(L"USB#NOSUCHHUB#1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", 0xFF));
    });
    std::vector<int> expected;
    for (const Case& c : cases) expected.push_back(c.expected);
    expected.push_back(0);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(tests::Traced(machine, L"This Port[3] is disabel, do not check[3] , continue....\n"), 1);
    EXPECT_GE(tests::Traced(machine, L"port termination is failed!!, connectionInfoEx->ConnectionStatus=0, \n"), 1);
}

}  // namespace
