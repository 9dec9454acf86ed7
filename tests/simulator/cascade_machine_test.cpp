// The benchmark's machines: cascades of hub controllers, each level one tier deeper on both sides of
// every controller; and one benchmark run on the smallest of them.
#include "sim/scenarios/cascade_machine.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "sim/devices/hub_controller.h"
#include "sim/machine/machine.h"
#include "sim/scenarios/scenario.h"
#include "sim/devices/usb_tree.h"
#include "tests/support/sandbox.h"
#include "tools/simpc/bench.h"

namespace {

// Checks how a number of hub controllers becomes a cascade on a simulated machine, and what a
// benchmark run reports about one. CascadeLevels turns the number into hubs per level,
// CascadeScenario turns the levels into scenario JSON, and LoadScenario builds the machine, whose
// USB tree is then asked for each hub's place. The same levels thus serve as the input and as the
// expected result. The last tests run the benchmark with two hubs and count hubs in a report
// written by hand.
struct LevelsCase {
    int hubs;
    std::vector<int> levels;
};

class CascadeLevelsTest : public ::testing::TestWithParam<LevelsCase> {};

TEST_P(CascadeLevelsTest, SpreadsTheHubsOverLevels) { EXPECT_EQ(sim::CascadeLevels(GetParam().hubs), GetParam().levels); }

// Levels fill from the top with 2, 4, 8, 16 and 32 hubs, and the last one takes the rest: 16 is 2
// + 4 + 8 with 2 left over. Two hubs are the exception, one below the other and not side by side.
INSTANTIATE_TEST_SUITE_P(Sizes, CascadeLevelsTest,
                         ::testing::Values(LevelsCase{1, {1}}, LevelsCase{2, {1, 1}}, LevelsCase{3, {2, 1}},
                                           LevelsCase{4, {2, 2}}, LevelsCase{7, {2, 4, 1}},
                                           LevelsCase{8, {2, 4, 2}}, LevelsCase{9, {2, 4, 3}},
                                           LevelsCase{16, {2, 4, 8, 2}}, LevelsCase{62, {2, 4, 8, 16, 32}}));

TEST(CascadeLevels, RefusesWhatUsbCannotCascade) {
    EXPECT_THROW(sim::CascadeLevels(0), std::invalid_argument);
    // Five full levels hold 2 + 4 + 8 + 16 + 32 = 62 hubs, and USB allows no more than five hubs
    // in a chain below the root.
    EXPECT_THROW(sim::CascadeLevels(63), std::invalid_argument);  // a sixth level
    EXPECT_THROW(sim::CascadeScenario({}), std::invalid_argument);
    EXPECT_THROW(sim::CascadeScenario({2, 0, 1}), std::invalid_argument);
    EXPECT_THROW(sim::CascadeScenario({1, 1, 1, 1, 1, 1}), std::invalid_argument);
    EXPECT_THROW(sim::CascadeScenario({2, 9}), std::invalid_argument);  // two 4-port hubs above
    // Exactly 2 * 4 = 8 hubs fit below two, so this is the fullest second level.
    EXPECT_NO_THROW(sim::CascadeScenario({2, 8}));
}

class CascadeMachineTest : public ::testing::TestWithParam<int> {
protected:
    // As a member of the fixture it outlives the machine, which is a local of the test body and is
    // given a path in it.
    tests::Sandbox sandbox;
};

TEST_P(CascadeMachineTest, PutsEachLevelOneTierDeeperOnBothSides) {
    const std::vector<int> levels = sim::CascadeLevels(GetParam());
    sim::Machine machine(sandbox.path("pc"));
    sim::LoadScenario(machine, sim::CascadeScenario(levels));
    const auto hubs = machine.models<sim::HubController>();
    const auto trees = machine.models<sim::UsbHostController>();
    ASSERT_EQ(static_cast<int>(hubs.size()), GetParam());
    ASSERT_EQ(trees.size(), 1u);

    std::map<int, int> perDepth;
    // Runs on across the levels: the hubs are expected in scenario order, a whole level before the
    // next.
    std::size_t next = 0;
    for (std::size_t level = 0; level < levels.size(); ++level) {
        for (int j = 0; j < levels[level]; ++j, ++next) {
            const auto& hub = hubs[next];
            const auto usb3 = trees[0]->placeOf(*hub, sim::HubController::kUsb3Function);
            const auto usb2 = trees[0]->placeOf(*hub, sim::HubController::kUsb2Function);
            // Both places are dereferenced below, so a missing one has to end the test here.
            ASSERT_TRUE(usb3 && usb2) << hub->id();
            EXPECT_TRUE(usb3->present && usb2->present) << hub->id();
            EXPECT_EQ(usb3->depth, static_cast<int>(level) + 1) << hub->id();
            EXPECT_EQ(usb2->depth, usb3->depth) << hub->id();
            EXPECT_TRUE(hub->onBus()) << hub->id();
            if (level > 0) {
                // Below another controller both sides take the same port of their parent's sides.
                EXPECT_EQ(usb3->port, usb2->port) << hub->id();
                // Parent and child have equally many ports in these cascades, so the hub's own
                // configuration gives the expected number.
                EXPECT_EQ(usb3->parentPorts, hub->config().ports) << hub->id();
            }
            ++perDepth[usb3->depth];
        }
    }
    for (std::size_t level = 0; level < levels.size(); ++level) {
        EXPECT_EQ(perDepth[static_cast<int>(level) + 1], levels[level]);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CascadeMachineTest, ::testing::Values(1, 2, 4, 8, 16));

TEST(CascadeMachine, EightHubsReachTheThirdTier) {
    const nlohmann::json scenario = sim::CascadeScenario(sim::CascadeLevels(8));
    const auto& root = scenario["usb_host_controllers"][0];
    // Two hubs on the first level with two sides each take 2 * 2 = 4 root ports.
    EXPECT_EQ(root["root_hub"]["ports"], 4);
    // hub1's USB 3.0 side (root port 3) carries hub3 and hub5, and hub3's carries hub7.
    const auto& hub1 = root["ports"]["3"];
    EXPECT_EQ(hub1["hub_controller"], "hub1");
    EXPECT_EQ(hub1["side"], "usb3");
    // The levels are {2, 4, 2}, so hub3 to hub6 form the second. Hub3 and hub5 sharing hub1 shows
    // them dealt out in turn over the parents.
    EXPECT_EQ(hub1["ports"]["1"]["hub_controller"], "hub3");
    EXPECT_EQ(hub1["ports"]["2"]["hub_controller"], "hub5");
    EXPECT_EQ(hub1["ports"]["1"]["ports"]["1"]["hub_controller"], "hub7");
    // The USB 2.0 side starts at root port 1 and then takes ports 1 and 1, as hub7's USB 3.0 side
    // does below root port 3.
    EXPECT_EQ(root["ports"]["1"]["ports"]["1"]["ports"]["1"]["side"], "usb2");
}

TEST(Benchmark, RunsHubFlashToItsEndAndReportsEveryHub) {
    tests::Sandbox sandbox;
    const simpc::BenchRun run = simpc::RunBenchmark(2, sandbox.path("bench"), sim::kCascadeFirmwareBody);
    EXPECT_FALSE(run.result.hung);
    EXPECT_EQ(run.levels, (std::vector<int>{1, 1}));
    EXPECT_GT(run.realSeconds, 0.0);
    ASSERT_EQ(run.report["hub_controllers"].size(), 2u);
    EXPECT_EQ(run.report["firmware_file"]["form"], "package");
    EXPECT_EQ(run.report["exit_code"], run.result.exitCode);
    // Any count will do: the test asks that the run ends and is reported, not that the hubs end as
    // meant.
    EXPECT_GE(simpc::HubsAsMeant(run.report), 0);
}

TEST(Benchmark, CountsTheHubsHoldingWhatWasMeantInBothImages) {
    const auto image = [](bool firmware, bool table) {
        return nlohmann::json{{"firmware_as_meant", firmware}, {"configuration_table_as_meant", table}};
    };
    // Only the first hub has both values true in both images. The others each miss one, and the
    // last shows that null does not count as true.
    const nlohmann::json report = {
        {"hub_controllers",
         {{{"images", {image(true, true), image(true, true)}}},
          {{"images", {image(true, true), image(true, false)}}},
          {{"images", {image(false, true), image(true, true)}}},
          {{"images", {image(true, true), {{"firmware_as_meant", nullptr}, {"configuration_table_as_meant", true}}}}}}}};
    EXPECT_EQ(simpc::HubsAsMeant(report), 1);
}

}  // namespace
