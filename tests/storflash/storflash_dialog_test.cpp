// StorFlash's dialog as a person sees it in the simulated PC: boxes, status text and progress bar, and the
// device notifications that keep the bridge's state current while the dialog is open.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/machine/embedded_resources.h"
#include "tests/support/bridge_scenarios.h"
#include "tests/support/sandbox.h"

namespace {

using tests::BridgeJson;
using tests::BridgeScenario;
using tests::FirmwareFile;
using tests::json;
using tests::Settings;

constexpr int kStatus = 1009;
constexpr int kProgress = 1005;

// A visible run, with every change of the dialog on the way.
class VisibleRun {
public:
    VisibleRun(const std::filesystem::path& root, json scenario, const std::vector<json>& files)
        : pc(root, (scenario["files"] = files, scenario)) {
        pc.machine.onDialogChange = [this](std::uint32_t, const sim::DialogState& state) {
            const auto& bar = state.controls.count(kProgress) ? state.controls.at(kProgress) : sim::ControlState{};
            if (history.empty() || history.back().second != bar.pos) history.emplace_back(pc.machine.scheduler().now(), bar.pos);
            const auto& status = state.controls.count(kStatus) ? state.controls.at(kStatus) : sim::ControlState{};
            if (statuses.empty() || statuses.back() != status.text) statuses.push_back(status.text);
            last = state;
        };
    }
    sim::Machine::RunResult run(const std::wstring& commandLine) {
        result = pc.machine.run(L"StorFlash", commandLine);
        return result;
    }
    std::vector<std::pair<std::wstring, std::wstring>> boxes() const {
        std::vector<std::pair<std::wstring, std::wstring>> out;
        for (const auto& box : pc.machine.boxes()) out.emplace_back(box.caption, box.text);
        return out;
    }
    // The bar's position as it stood at a moment of the run.
    int barAt(sim::Nanos at) const {
        int pos = 0;
        for (const auto& [when, p] : history) {
            if (when <= at) pos = p;
        }
        return pos;
    }
    // Schedules a person plugging a bridge out or in.
    void plug(const std::string& id, bool in, sim::Nanos at) {
        auto bridge = pc.bridge(id);
        pc.machine.scheduler().schedule(at, [bridge, in] { bridge->setAttached(in); }, "plug");
    }

    tests::BridgeMachine pc;
    sim::Machine::RunResult result;
    sim::DialogState last;
    std::vector<std::pair<sim::Nanos, int>> history;
    std::vector<std::wstring> statuses;  // every text the status line showed, in turn
};

class StorFlashDialogTest : public ::testing::Test {
protected:
    std::unique_ptr<VisibleRun> machine(const std::vector<json>& bridges, const std::vector<json>& files) {
        return std::make_unique<VisibleRun>(sandbox.path("pc"), BridgeScenario(bridges), files);
    }
    tests::Sandbox sandbox;
};

constexpr sim::Nanos kSecond = 1000 * sim::kMillisecond;

TEST_F(StorFlashDialogTest, SuccessfulUpdateAsksForTheDeviceToBeRelinked) {
    auto pc = machine({BridgeJson("b1", "BRG0001")}, {FirmwareFile("130319033916.bin", "130319033916")});
    const auto result = pc->run(L"");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(pc->boxes().empty());
    EXPECT_TRUE(pc->last.windowVisible);
    EXPECT_TRUE(pc->last.topmost);
    EXPECT_EQ(pc->last.title, L"Velmora USB Mass Storage Firmware Upgrade Tool 1.2.2.0");
    EXPECT_EQ(pc->last.controls.at(kStatus).text, L"Success! Please Relink the USB Device!");
    EXPECT_EQ(pc->last.controls.at(kProgress).pos, 100);
    EXPECT_EQ(pc->last.controls.at(kProgress).colour, os::Rgb(0, 255, 0));
}

// A run that ends in a failure of its own: the box and the status a person sees, the red bar unless the
// file is merely not for this bridge, and " On going " while it ran.
struct VisibleFailureCase {
    const char* name;
    json bridge;
    std::vector<json> files;
    std::pair<std::wstring, std::wstring> box;  // caption, text
    os::Colour barColour;
};

class VisibleFailureTest : public StorFlashDialogTest, public ::testing::WithParamInterface<VisibleFailureCase> {};

TEST_P(VisibleFailureTest, BoxStatusAndBar) {
    const VisibleFailureCase& c = GetParam();
    auto pc = machine({c.bridge}, c.files);
    EXPECT_EQ(pc->run(L"").exitCode, 0);
    using Box = std::pair<std::wstring, std::wstring>;
    EXPECT_EQ(pc->boxes(), (std::vector<Box>{c.box}));
    ASSERT_GE(pc->statuses.size(), 2u);
    EXPECT_EQ(std::vector<std::wstring>(pc->statuses.end() - 2, pc->statuses.end()),
              (std::vector<std::wstring>{L" On going ", L" Failed "}));
    // The bar as the box found it (a bridge that left after its reset empties it later, once the dialog
    // hears of that).
    ASSERT_EQ(pc->pc.machine.boxes().size(), 1u);
    const auto& shown = pc->pc.machine.boxes()[0].dialog;
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->controls.at(kProgress).pos, 100);
    EXPECT_EQ(shown->controls.at(kProgress).colour, c.barColour);
}

const os::Colour kRed = os::Rgb(255, 50, 50), kRunningGreen = os::Rgb(0, 150, 75);
const json kNoReturn = {{"faults", {{"no_return_after_reset", true}}}};

INSTANTIATE_TEST_SUITE_P(
    Runs, VisibleFailureTest,
    ::testing::Values(
        VisibleFailureCase{"FirmwareMismatch", BridgeJson("b1", "BRG0001", {{"chip_flags", "0x33"}, {"config_flags", "0x02"}}),
                           {FirmwareFile("130319040000.bin", "130319040000")}, {L"Result", L"The FW mismatch."},
                           kRunningGreen},
        VisibleFailureCase{"FirmwareWriteFails", BridgeJson("b1", "BRG0001", {{"faults", {{"commands", {{{"opcode", "0xE3"}}}}}}}),
                           {FirmwareFile("130319033916.bin", "130319033916")}, {L"Error", L"Can not update Firmware !"}, kRed},
        VisibleFailureCase{"RelinkToRomCodeFails", BridgeJson("b1", "BRG0001", kNoReturn),
                           {FirmwareFile("130319033916.bin", "130319033916"), Settings("EnableRelinkToRomCode=1\r\n")},
                           {L"Error", L"Can not update Firmware !"}, kRed},
        VisibleFailureCase{"NoReturnAfterTheReset", BridgeJson("b1", "BRG0001", kNoReturn),
                           {FirmwareFile("130319033916.bin", "130319033916"), Settings("EnableRelinkAfterFWUpg=1\r\n")},
                           {L"Error", L"Reset fail !"}, kRed},
        VisibleFailureCase{"OtherVersionAfterTheReset", BridgeJson("b1", "BRG0001"),
                           {FirmwareFile("130319033916.bin", "130319033917"), Settings("EnableRelinkAfterFWUpg=1\r\n")},
                           {L"Error", L"Reset fail !"}, kRed},
        VisibleFailureCase{"EmptyFirmwareFile", BridgeJson("b1", "BRG0001"),
                           {{{"path", "C:\\Velmora\\130319033916.bin"}, {"hex", ""}}},
                           {L"Error", L"Can not update Firmware !"}, kRed}),
    [](const auto& info) { return info.param.name; });

TEST_F(StorFlashDialogTest, HubUpdaterMissingFromTheProgramIsSaidAndTheCheckGoesOn) {
    auto pc = machine({BridgeJson("b1", "BRG0001")}, {});
    // A StorFlash built without HubSetup inside.
    const sim::ProgramInfo* storflash = pc->pc.machine.program(L"StorFlash");
    ASSERT_NE(storflash, nullptr);
    pc->pc.machine.registerProgram(
        sim::ProgramInfo{L"StorFlash", L"StorFlash.exe", storflash->entry, sim::kStorFlashResources});
    // The bridge runs the version asked for, but no hub was updated.
    EXPECT_EQ(pc->run(L"/E:130319033915").exitCode, -9);
    using Box = std::pair<std::wstring, std::wstring>;
    EXPECT_EQ(pc->boxes(), (std::vector<Box>{{L"StorFlash", L"Cannot find 473 file!"}}));
    EXPECT_FALSE(pc->pc.machine.files().exists(L"C:\\Velmora\\473.exe"));
}

TEST_F(StorFlashDialogTest, MissingFirmwareShowsBothBoxesAndFails) {
    auto pc = machine({BridgeJson("b1", "BRG0001")}, {});
    EXPECT_EQ(pc->run(L"").exitCode, 0);
    using Box = std::pair<std::wstring, std::wstring>;
    EXPECT_EQ(pc->boxes(), (std::vector<Box>{{L"Error", L"Can not find Firmware file1"}, {L"Error", L"Can't Find Firmware file2"}}));
    EXPECT_EQ(pc->last.controls.at(kStatus).text, L" Failed ");
    EXPECT_EQ(pc->last.controls.at(kProgress).colour, os::Rgb(255, 50, 50));
}

TEST_F(StorFlashDialogTest, RefusedCombinedFileFailsTheConfigurationStepWithoutWriting) {
    // 128 configuration bytes, then a working image whose checksum does not match its 3 firmware bytes.
    std::string hex;
    for (int i = 0; i < 128; ++i) hex += "11 ";
    hex += "03 00 10 20 30 3C 61";
    auto pc = machine({BridgeJson("b1", "BRG0001")}, {{{"path", "C:\\Velmora\\Config_130319033916.bin"}, {"hex", hex}}});
    const auto before = pc->pc.bridge("b1")->state();
    EXPECT_EQ(pc->run(L"").exitCode, 0);
    using Box = std::pair<std::wstring, std::wstring>;
    EXPECT_EQ(pc->boxes(), (std::vector<Box>{{L"Error", L"Can not Update Configuration Table !"}}));
    EXPECT_EQ(pc->last.controls.at(kStatus).text, L" Failed ");
    EXPECT_EQ(pc->last.controls.at(kProgress).colour, os::Rgb(255, 50, 50));
    const auto after = pc->pc.bridge("b1")->state();
    EXPECT_EQ(after.configEeprom, before.configEeprom);
    EXPECT_EQ(after.firmwareEeprom, before.firmwareEeprom);
}

// The window is put aside (out of the topmost layer, hidden) once the options are read and goes back on
// top once its device notifications are registered; the dialog framework shows it when the start-up ends.
TEST_F(StorFlashDialogTest, WindowLayerWhenTheStartUpAsks) {
    const std::uint32_t layerOnly = os::kSwpNoMove | os::kSwpNoSize | os::kSwpNoActivate;
    const std::vector<sim::WindowPosCall> asideThenOnTop{
        {os::WindowLayer::notTopmost, layerOnly | os::kSwpHideWindow}, {os::WindowLayer::topmost, layerOnly}};
    struct Case {
        const char* name;
        std::wstring commandLine;
        std::vector<json> bridges;
        std::wstring boxText;
        std::vector<sim::WindowPosCall> callsBefore;
        bool topmost;
    };
    const Case cases[] = {
        {"OptionsNotYetRead", L"/C:", {BridgeJson("b1", "BRG0001")}, L"Please Input FW Version!!!", {}, false},
        {"NoBridge", L"", {}, L"Can not find Velmora usb mass storage!", asideThenOnTop, true},
        {"UpdateStartedByTheStartUp", L"", {BridgeJson("b1", "BRG0001")}, L"Can not find Firmware file1",
         asideThenOnTop, true},
    };
    for (const Case& c : cases) {
        tests::Sandbox box;
        VisibleRun pc(box.path("pc"), BridgeScenario(c.bridges), {});
        pc.run(c.commandLine);
        const auto& boxes = pc.pc.machine.boxes();
        const auto asked = std::find_if(boxes.begin(), boxes.end(), [&](const auto& b) { return b.text == c.boxText; });
        ASSERT_NE(asked, boxes.end()) << c.name;
        ASSERT_TRUE(asked->dialog.has_value()) << c.name;
        EXPECT_EQ(asked->dialog->windowPosCalls, c.callsBefore) << c.name;
        EXPECT_EQ(asked->dialog->topmost, c.topmost) << c.name;
        EXPECT_FALSE(asked->dialog->windowVisible) << c.name;
    }
}

TEST_F(StorFlashDialogTest, StartUpBoxes) {
    struct Case {
        std::wstring commandLine;
        std::vector<json> bridges;
        std::wstring caption, text;
    };
    const std::wstring usage =
        L"Velmora USB Mass Storage Firmware Upgrade Tool 1.2.2.0\r\n"
        L"Usage: StorFlash.exe [ /? | /S | /C:YYMMDDAABBCC ] | /E:YYMMDDAABBCC ]\r\nOPTIONS:\r\n"
        L" /?\tDisplay this help message.\r\n /S\tSilent Mode.\r\n"
        L" /C\tCheck Velmora usb mass storage Firmware Version and then RETURN IMMEDIATELY.\r\n"
        L" /E\tEnable Velmora usb hub, check VELMORA usb mass storage Firmware Version and then RETURN IMMEDIATELY.\r\n";
    const Case cases[] = {
        {L"/?", {BridgeJson("b1", "BRG0001")}, L"StorFlash", usage},
        {L"/s /?", {}, L"StorFlash", usage},
        {L"/C:", {BridgeJson("b1", "BRG0001")}, L"Error", L"Please Input FW Version!!!"},
        {L"", {}, L"Error", L"Can not find Velmora usb mass storage!"},
    };
    for (const Case& c : cases) {
        tests::Sandbox box;
        VisibleRun pc(box.path("pc"), BridgeScenario(c.bridges), {});
        EXPECT_EQ(pc.run(c.commandLine).exitCode, 0);
        using Box = std::pair<std::wstring, std::wstring>;
        EXPECT_EQ(pc.boxes(), (std::vector<Box>{{c.caption, c.text}})) << sim::Narrow(c.commandLine);
        // The bridge is never touched by these.
        if (!c.bridges.empty()) {
            EXPECT_EQ(pc.pc.bridge("b1")->state().firmwareParts, 0u);
        }
    }
}

TEST_F(StorFlashDialogTest, RemovalOfTheBridgeReachesTheDialog) {
    auto pc = machine({BridgeJson("b1", "BRG0001")}, {FirmwareFile("130319033915.bin", "130319033915")});
    pc->plug("b1", false, 10 * kSecond);
    pc->plug("b1", true, 20 * kSecond);
    EXPECT_EQ(pc->run(L"").exitCode, 0);
    using Box = std::pair<std::wstring, std::wstring>;
    EXPECT_EQ(pc->boxes(), (std::vector<Box>{{L"Result", L"The FW is already latest."}}));
    EXPECT_EQ(pc->last.controls.at(kStatus).text, L"Do not need to update.");
    EXPECT_EQ(pc->barAt(9 * kSecond), 100);
    // The bridge went: the rescan found its port empty.
    EXPECT_EQ(pc->barAt(11 * kSecond), 0);
}

TEST_F(StorFlashDialogTest, RemovalOfAnotherDeviceBringsNoRescan) {
    auto pc = machine({BridgeJson("b1", "BRG0001"), BridgeJson("other", "OTHER01", {{"vendor_id", "1234"}, {"product_id", "5678"}})},
                      {FirmwareFile("130319033915.bin", "130319033915")});
    std::uint64_t before = 0, after = 0;
    auto other = pc->pc.bridge("other");
    sim::Machine& m = pc->pc.machine;
    m.scheduler().schedule(10 * kSecond, [&] { before = m.requestCount(); }, "count");
    m.scheduler().schedule(10 * kSecond, [other] { other->setAttached(false); }, "plug out");
    m.scheduler().schedule(15 * kSecond, [&] { after = m.requestCount(); }, "count");
    EXPECT_EQ(pc->run(L"").exitCode, 0);
    EXPECT_GT(before, 0u);
    EXPECT_EQ(after, before);
    EXPECT_EQ(pc->barAt(15 * kSecond), 100);
}

// Once the bridge has gone, the removal of another device with its vendor and product id brings no rescan:
// there is no connection left to lose.
TEST_F(StorFlashDialogTest, RemovalAfterTheBridgeWentBringsNoRescan) {
    // Not a bridge of this maker (its chip answers as another), but with the bridge's USB ids.
    auto pc = machine({BridgeJson("b1", "BRG0001"), BridgeJson("other", "OTHER01", {{"inquiry", {{"chip_number", "1234"}}}})},
                      {FirmwareFile("130319033915.bin", "130319033915")});
    sim::Machine& m = pc->pc.machine;
    std::uint64_t before = 0, after = 0;
    pc->plug("b1", false, 10 * kSecond);
    m.scheduler().schedule(15 * kSecond, [&] { before = m.requestCount(); }, "count");
    pc->plug("other", false, 20 * kSecond);
    m.scheduler().schedule(25 * kSecond, [&] { after = m.requestCount(); }, "count");
    EXPECT_EQ(pc->run(L"").exitCode, 0);
    EXPECT_EQ(pc->barAt(12 * kSecond), 0);  // the bridge's own removal was heard
    EXPECT_GT(before, 0u);
    EXPECT_EQ(after, before);
}

// After an update, a bridge back on its port but not configured (its storage driver did not start) shows
// the bar full again: the firmware went in before it left. The bridge updated is found again on port 1;
// the one on port 4, the last port the scan reads, comes back unconfigured.
TEST_F(StorFlashDialogTest, WrittenBridgeBackUnconfiguredFillsTheBar) {
    json scenario = BridgeScenario({BridgeJson("b1", "BRG0001")});
    scenario["usb_bridges"].push_back(BridgeJson("b2", "BRG0002", {{"faults", {{"driver_fails_on_return", true}}}}));
    scenario["usb_host_controllers"][0]["ports"]["4"] = {{"model", "b2"}, {"serial_instance", true}};
    VisibleRun pc(sandbox.path("pc"), scenario, {FirmwareFile("130319033916.bin", "130319033916")});
    pc.plug("b2", false, 10 * kSecond);
    pc.plug("b2", true, 20 * kSecond);
    EXPECT_EQ(pc.run(L"").exitCode, 0);
    EXPECT_EQ(pc.pc.bridge("b1")->state().firmwareParts, 1u);
    EXPECT_EQ(pc.pc.bridge("b2")->state().firmwareParts, 0u);
    EXPECT_EQ(pc.barAt(9 * kSecond), 100);
    EXPECT_EQ(pc.barAt(15 * kSecond), 0);   // a scan that found the last port empty
    EXPECT_EQ(pc.barAt(25 * kSecond), 100);
}

TEST_F(StorFlashDialogTest, ArrivalBringsARescan) {
    auto pc = machine({BridgeJson("b1", "BRG0001")}, {FirmwareFile("130319033915.bin", "130319033915")});
    std::uint64_t before = 0, after = 0;
    sim::Machine& m = pc->pc.machine;
    pc->plug("b1", false, 10 * kSecond);
    m.scheduler().schedule(12 * kSecond, [&] { before = m.requestCount(); }, "count");
    pc->plug("b1", true, 20 * kSecond);
    m.scheduler().schedule(30 * kSecond, [&] { after = m.requestCount(); }, "count");
    EXPECT_EQ(pc->run(L"").exitCode, 0);
    // The walk of the tree and the questions to the bridge that came back.
    EXPECT_GT(after, before + 10);
}

}  // namespace
