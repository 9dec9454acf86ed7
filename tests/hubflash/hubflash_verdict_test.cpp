// HubFlash's verdict held against the simulator's truth, machine by machine: hubs that share a position
// index but not a place, trees larger than the dialog's rows, current and legacy controllers side by side,
// firmware files that no hub could boot or verify, and the largest image on a full cascade. Every run is
// judged: success is claimed only when every target hub is as meant, and a refused file writes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/scenarios/scenario.h"
#include "tests/hubflash/hub_verdict.h"
#include "tests/support/hubflash_scenario_run.h"

namespace {

using nlohmann::json;
using tests::Cascade;
using tests::Hub;
using tests::kNewVersion;
using tests::kOldVersion;
using tests::Outcome;
using tests::SetFirmwareFile;
using HubFlashVerdictTest = tests::HubFlashScenarioTest;

json Demo() { return json::parse(sim::DemoScenarioText()); }

// Two host controllers of one kind, each with one hub controller on its root ports 1 (USB 3.0 side) and
// 2 (USB 2.0 side): both hubs stand at depth 1 on port 1 of a 4-port root hub.
json TwoHostControllers() {
    json scenario = Cascade(2);
    const json model = scenario["usb_host_controllers"][0];
    scenario["usb_host_controllers"] = json::array();
    for (int k = 1; k <= 2; ++k) {
        json controller = model;
        controller["id"] = "xhci" + std::to_string(k);
        controller["pci"]["slot"] = k == 1 ? "A0" : "A8";
        controller["root_hub"]["ports"] = 4;
        const std::string hub = "hub" + std::to_string(k);
        controller["ports"] = {{"1", {{"hub_controller", hub}, {"side", "usb3"}}},
                               {"2", {{"hub_controller", hub}, {"side", "usb2"}}}};
        scenario["usb_host_controllers"].push_back(controller);
    }
    return scenario;
}

json RequestFault(const char* kind, const char* control, const char* request, int times) {
    return {{"kind", kind}, {"control", control}, {"request", request}, {"times", times}, {"bytes", 4}};
}

// --- a restarted hub is found at its own place ---

struct PlaceCase {
    const char* name;
    std::function<json()> machine;
    int faultedHub;
    json faults;
    bool keptFromRestarting;  // the fault leaves the hub on its old firmware, whatever the program does
};

class HubPlaceTest : public HubFlashVerdictTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(HubPlaceTest, AHubThatDidNotComeBackAtItsPlaceFailsTheRun) {
    const PlaceCase& c = GetParam();
    json scenario = c.machine();
    Hub(scenario, c.faultedHub)["faults"] = c.faults;
    const Outcome out = run(scenario, L"/S /DBG 3");
    EXPECT_TRUE(tests::VerdictMatchesTruth(out.report));
    if (c.keptFromRestarting) {
        EXPECT_EQ(out.exitCode(), 1);
        EXPECT_EQ(out.status(), "Failed!!");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HubPlaceTest,
    ::testing::Values(
        // hub3 and hub4 stand on port 1 of hub1 and hub2: depth 2 and position index 9 on both sides.
        PlaceCase{"HubsOnPort1OfTheirOwnParentsAtOneDepth", [] { return Cascade(4); }, 3,
                  {{"no_return_after_reset", true}}, true},
        PlaceCase{"HubsOnPort1OfTwoHostControllers", TwoHostControllers, 1, {{"no_return_after_reset", true}}, true},
        // hub8, listed seventh, has no row in the dialog: it counts all the same.
        PlaceCase{"AHubBeyondTheDialogsRows", [] { return Cascade(8); }, 7, {{"no_return_after_reset", true}}, true},
        // The demo machine's hub1 (port 1 of the 8-port root hub) and hub2 (port 1 of hub1) share index 9.
        PlaceCase{"DemoHub2NeverReturns", Demo, 1, {{"no_return_after_reset", true}}, true},
        PlaceCase{"DemoHub2LosesPowerAtItsRestart", Demo, 1, {{"power_loss_on_reset", true}}, true},
        PlaceCase{"DemoHub2RestartRequestFails", Demo, 1,
                  {{"requests", {RequestFault("fail", "vendor_out", "0x54", 1000)}}}, true},
        // A read-back that fails once sends the worker to look for its hub again, at its place.
        PlaceCase{"DemoHub2FirstReadBackFails", Demo, 1, {{"requests", {RequestFault("fail", "vendor_in", "0x55", 1)}}},
                  false},
        PlaceCase{"DemoHub2FirstReadBackIsShort", Demo, 1,
                  {{"requests", {RequestFault("short", "vendor_in", "0x55", 1)}}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- trees beyond the dialog's five rows ---

struct LargeTreeCase {
    const char* name;
    int hubs;
};

class LargeTreeTest : public HubFlashVerdictTest, public ::testing::WithParamInterface<LargeTreeCase> {};

TEST_P(LargeTreeTest, EveryHubOfTheTreeIsUpdated) {
    const Outcome out = run(Cascade(GetParam().hubs), L"/S /DBG 3");
    EXPECT_TRUE(tests::VerdictMatchesTruth(out.report));
    EXPECT_EQ(out.exitCode(), 0);
    EXPECT_EQ(out.status(), "Pass!!");
    ASSERT_EQ(out.hubs(), GetParam().hubs);
    EXPECT_TRUE(tests::HubsNotAsMeant(out.report).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeTreeTest,
                         ::testing::Values(LargeTreeCase{"NineControllers18Sides", 9},
                                           LargeTreeCase{"SixteenControllersOverFourLevels", 16},
                                           // The first hubs ready wait through some twenty downloads of the
                                           // others, far beyond the 40 s a hub waits for its turn.
                                           LargeTreeCase{"TwentyFourControllersOverFourLevels", 24}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- each hub in its own command set ---

struct CommandSetCase {
    const char* name;
    int hubs;
    int legacyHub;  // listed in walk order: hub1, then the hubs behind it, then hub2 ...
    std::vector<int> currentHubs;
};

class CommandSetTest : public HubFlashVerdictTest, public ::testing::WithParamInterface<CommandSetCase> {};

// A legacy controller cannot give its flash back, so no update of it could be verified: nothing is written to
// it, and the run fails, while the current controllers beside it are updated.
TEST_P(CommandSetTest, ACurrentControllerKeepsItsOwnTableBesideALegacyOne) {
    const CommandSetCase& c = GetParam();
    json scenario = Cascade(c.hubs);
    Hub(scenario, c.legacyHub)["command_set"] = "legacy";
    for (int i : c.currentHubs) {
        const json image = {{"firmware", {{"size", 24576}, {"version", kOldVersion}}}, {"config", {{"seed", 10 + i}}}};
        Hub(scenario, i)["images"] = {image, image};
    }
    const Outcome out = run(scenario, L"/S /DBG 3");
    EXPECT_TRUE(tests::VerdictMatchesTruth(out.report));
    EXPECT_NE(out.exitCode(), 0);
    EXPECT_EQ(out.report.at("verdict").at("success_meant"), false);
    EXPECT_TRUE(tests::HubsNotAsMeant(out.report).empty());  // the legacy one left exactly as it was
    EXPECT_NE(out.hub(c.legacyHub).at("meant").get<std::string>().find("legacy command set"), std::string::npos);
    for (int i : c.currentHubs) {
        EXPECT_EQ(out.hub(i).at("configuration_table_meant"), "image 0") << i;
        EXPECT_TRUE(out.asMeant(i)) << i;
        EXPECT_EQ(out.running(i), kNewVersion) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandSetTest,
    ::testing::Values(CommandSetCase{"CurrentListedBeforeLegacy", 2, 1, {0}},
                      CommandSetCase{"CurrentListedAfterLegacy", 2, 0, {1}},
                      // Walk order hub1, hub3 (behind hub1), hub2: the legacy one between two current ones.
                      CommandSetCase{"CurrentListedBeforeAndAfterLegacy", 3, 2, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- firmware no hub could boot or verify is refused before anything is written ---

struct FileCase {
    const char* name;
    std::function<void(json& scenario)> setUp;
    std::wstring commandLine;
    const wchar_t* why;  // in the log and the box; nullptr: the file is taken
};

class FirmwareFileVerdictTest : public HubFlashVerdictTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FirmwareFileVerdictTest, RefusesWhatNoHubCouldBootOrVerifyBeforeWritingAnything) {
    const FileCase& c = GetParam();
    json scenario = Cascade(2);
    c.setUp(scenario);
    const Outcome out = run(scenario, c.commandLine + L" /DBG 3");
    EXPECT_TRUE(tests::VerdictMatchesTruth(out.report));
    if (c.why == nullptr) {
        EXPECT_EQ(out.exitCode(), 0);
        EXPECT_TRUE(tests::HubsNotAsMeant(out.report).empty());
        return;
    }
    EXPECT_EQ(out.exitCode(), -1);
    EXPECT_EQ(out.status(), "Failed!!");
    EXPECT_EQ(tests::FlashWriteRequests(out.report), 0u);
    EXPECT_EQ(traced(L"ChildThreadFun"), 0) << "no worker started";
    for (int i = 0; i < out.hubs(); ++i) EXPECT_NE(out.running(i), kNewVersion) << i;
    EXPECT_GE(traced(c.why), 1);
}

void PlainFile(json& scenario, const std::string& name, const json& firmware) {
    SetFirmwareFile(scenario, "C:\\Velmora\\" + name, firmware);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareFileVerdictTest,
    ::testing::Values(
        FileCase{"BodyOfOneByte",
                 [](json& s) {
                     s["files"].push_back({{"path", "C:\\Velmora\\FW_130509030201.bin"}, {"hex", "5A"}});
                 },
                 L"/S /U FW_130509030201.bin", L"shorter than the"},
        FileCase{"BodyOneByteShortOfTheReadBackMinimum",
                 [](json& s) { PlainFile(s, "FW_130509030201.bin", {{"version", kNewVersion}, {"size", 0x4FFF}}); },
                 L"/S /U FW_130509030201.bin", L"shorter than the"},
        FileCase{"BodyOfTheReadBackMinimum",
                 [](json& s) { PlainFile(s, "FW_130509030201.bin", {{"version", kNewVersion}, {"size", 0x5000}}); },
                 L"/S /U FW_130509030201.bin", nullptr},
        FileCase{"PackageWithAShortBody",
                 [](json& s) {
                     PlainFile(s, "VLM473xFW.bin",
                               {{"version", kNewVersion}, {"size", 0x4000}, {"form", "package"}, {"vid", "7408"}});
                 },
                 L"/S", L"shorter than the"},
        FileCase{"PlainFramingForA2Chips",
                 [](json& s) { PlainFile(s, "FW_130509030101.bin", {{"version", "130509030101"}, {"size", 40960}}); },
                 L"/S /U FW_130509030101.bin", L"framed for another chip"},
        FileCase{"PackageVersionAllF",
                 [](json& s) {
                     PlainFile(s, "VLM473xFW.bin",
                               {{"version", "ffffffffffff"}, {"size", 40960}, {"form", "package"}, {"vid", "7408"}});
                 },
                 L"/S", L"framed for another chip"},
        FileCase{"ConfigurationFileWithAPlainFrameForA2Chips",
                 [](json& s) {
                     PlainFile(s, "Config_130509030201.bin",
                               {{"version", kNewVersion}, {"size", 40960}, {"form", "config"}, {"a2", false}});
                 },
                 L"/S /U Config_130509030201.bin", L"framed for another chip"},
        FileCase{"A2FramingForAnA1Chip",
                 [](json& s) {
                     Hub(s, 1)["chip_revision"] = "0x01";
                     Hub(s, 1)["version"] = "120601000101";
                     PlainFile(s, "FW_120620000201.bin", {{"version", "120620000201"}, {"size", 40960}});
                 },
                 L"/S /U FW_120620000201.bin", L"framed for another chip"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubFlashVerdictTest, TheDialogSaysWhyAFileIsRefused) {
    json scenario = Cascade(1);
    PlainFile(scenario, "FW_130509030201.bin", {{"version", kNewVersion}, {"size", 0x4000}});
    scenario["message_boxes"] = {{{"contains", ""}, {"answer", "IDOK"}}};
    scenario["press_default_button_after_ms"] = 5000;
    const Outcome out = run(scenario, L"/U FW_130509030201.bin");
    EXPECT_EQ(out.exitCode(), -1);
    ASSERT_EQ(machine->boxes().size(), 1u);
    const std::wstring& text = machine->boxes()[0].text;
    EXPECT_NE(text.find(L"shorter than the"), std::wstring::npos) << sim::Narrow(text);
}

// --- downloads first come, first served ---

class LargestImageTest : public HubFlashVerdictTest, public ::testing::WithParamInterface<std::uint64_t> {};

// The largest body an A2 frame holds within the 64 KiB the read-back covers, on eight hubs, whichever
// worker the system wakes first at each turn.
TEST_P(LargestImageTest, EightHubsTakeTheLargestImage) {
    const json scenario = sim::CascadeScenario(sim::CascadeLevels(8), sim::kLargestFirmwareBody);
    const Outcome out = run(scenario, L"/S /DBG 3", GetParam());
    EXPECT_TRUE(tests::VerdictMatchesTruth(out.report));
    EXPECT_EQ(out.exitCode(), 0);
    EXPECT_EQ(out.status(), "Pass!!");
    EXPECT_TRUE(tests::HubsNotAsMeant(out.report).empty());
}

INSTANTIATE_TEST_SUITE_P(Seeds, LargestImageTest, ::testing::Values(1u, 2u, 3u));

}  // namespace
