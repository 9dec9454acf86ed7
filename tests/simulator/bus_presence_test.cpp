// A device's presence on the bus: leaving it, the scheduled return (or none), the power, the boots counted,
// the trees told of each change, and the presence as a saved state holds it.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/devices/bus_presence.h"
#include "sim/machine/scheduler.h"

namespace {

using sim::kMillisecond;
using sim::Nanos;

// A device with nothing but its presence: it counts its power-ons and what its trees were told.
struct PresenceFixture {
    sim::Scheduler scheduler;
    std::mutex lock;
    sim::BusPresenceState state;
    int powerOns = 0;
    int told = 0;
    sim::BusPresence presence{scheduler, lock, state, "device d1", [this] { ++powerOns; }, [this] { ++told; }};

    // Lets virtual time pass on a simulated thread, so that the events due meanwhile run.
    void wait(Nanos duration) {
        scheduler.spawn([this, duration] { scheduler.sleep(duration); }, "waiter", 1);
        ASSERT_TRUE(scheduler.run());
    }
};

struct LeaveCase {
    std::string name;
    bool powerLoss;                    // the power fails, else the device restarts
    std::optional<Nanos> backAfter;    // the restart time, or the time until the power returns
    Nanos wait;                        // virtual time that passes afterwards
    bool onBus, powered;
    std::uint32_t generation;
    int told;                          // changes the trees heard of
    std::size_t pending;               // returns still scheduled
};

class BusPresenceLeaveTest : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(BusPresenceLeaveTest, TheDeviceReturnsAtItsMomentPoweredOnAnew) {
    const LeaveCase& c = GetParam();
    PresenceFixture d;
    {
        std::unique_lock<std::mutex> guard(d.lock);
        if (c.powerLoss) {
            d.presence.powerOff(d.scheduler.now(), c.backAfter);
        } else {
            d.presence.leave(d.scheduler.now(), c.backAfter);
        }
        EXPECT_FALSE(d.state.onBus);
        EXPECT_EQ(d.state.powered, !c.powerLoss);
        EXPECT_EQ(d.told, 0);  // not while the device's lock is held
        d.presence.tellTrees(guard);
        d.presence.tellTrees(guard);  // a change is told once
    }
    EXPECT_EQ(d.told, 1);
    d.wait(c.wait);
    EXPECT_EQ(d.state.onBus, c.onBus);
    EXPECT_EQ(d.state.powered, c.powered);
    EXPECT_EQ(d.state.generation, c.generation);
    EXPECT_EQ(d.powerOns, static_cast<int>(c.generation));
    EXPECT_EQ(d.told, c.told);
    EXPECT_EQ(d.scheduler.pendingEvents().size(), c.pending);
    if (c.onBus) {
        EXPECT_FALSE(d.state.backOnBusAt.has_value());
    } else {
        EXPECT_EQ(d.state.backOnBusAt, c.backAfter);  // the clock started at 0
    }
}

INSTANTIATE_TEST_SUITE_P(
    Leaving, BusPresenceLeaveTest,
    ::testing::Values(
        LeaveCase{"RestartReturnsAfterItsTime", false, 1500 * kMillisecond, 1500 * kMillisecond, true, true, 1, 2, 0},
        LeaveCase{"RestartNotYetBack", false, 1500 * kMillisecond, 1499 * kMillisecond, false, true, 0, 1, 1},
        LeaveCase{"NoReturn", false, std::nullopt, 60'000 * kMillisecond, false, true, 0, 1, 0},
        LeaveCase{"PowerReturns", true, 2000 * kMillisecond, 3000 * kMillisecond, true, true, 1, 2, 0},
        LeaveCase{"PowerStillOff", true, 2000 * kMillisecond, 1000 * kMillisecond, false, false, 0, 1, 1},
        LeaveCase{"PowerNeverReturns", true, std::nullopt, 60'000 * kMillisecond, false, false, 0, 1, 0}),
    [](const ::testing::TestParamInfo<LeaveCase>& info) { return info.param.name; });

TEST(BusPresenceTest, ComingBackAtOnceDropsTheScheduledReturn) {
    PresenceFixture d;
    std::unique_lock<std::mutex> guard(d.lock);
    d.presence.powerOff(d.scheduler.now(), 1000 * kMillisecond);
    ASSERT_EQ(d.scheduler.pendingEvents().size(), 1u);
    EXPECT_EQ(d.scheduler.pendingEvents()[0].second, "device d1: back on the bus");
    d.presence.comeBack(guard);
    EXPECT_TRUE(d.scheduler.pendingEvents().empty());
    EXPECT_TRUE(d.state.onBus);
    EXPECT_TRUE(d.state.powered);
    EXPECT_EQ(d.state.generation, 1u);
    EXPECT_EQ(d.told, 1);  // leaving and returning before anyone was told: one change
    guard.unlock();
    d.wait(2000 * kMillisecond);
    EXPECT_EQ(d.state.generation, 1u);
    EXPECT_EQ(d.powerOns, 1);
}

TEST(BusPresenceTest, APowerOnInPlaceIsANewBootTheTreesDoNotHearOf) {
    PresenceFixture d;
    d.state.powered = false;  // as a saved machine may hold it
    d.presence.powerOnInPlace();
    EXPECT_TRUE(d.state.onBus);
    EXPECT_TRUE(d.state.powered);
    EXPECT_EQ(d.state.generation, 1u);
    EXPECT_EQ(d.powerOns, 1);
    std::unique_lock<std::mutex> guard(d.lock);
    d.presence.tellTrees(guard);
    EXPECT_EQ(d.told, 0);
}

TEST(BusPresenceTest, TheReturnGoesWithThePresence) {
    sim::Scheduler scheduler;
    std::mutex lock;
    sim::BusPresenceState state;
    {
        sim::BusPresence presence(scheduler, lock, state, "device d1", [] {}, [] {});
        presence.leave(scheduler.now(), 10 * kMillisecond);
        EXPECT_EQ(scheduler.pendingEvents().size(), 1u);
    }
    EXPECT_TRUE(scheduler.pendingEvents().empty());
}

TEST(BusPresenceTest, ASavedReturnIsScheduledAgain) {
    PresenceFixture d;
    sim::BusPresenceState saved;
    saved.onBus = false;
    saved.powered = false;
    saved.backOnBusAt = 700 * kMillisecond;
    saved.generation = 4;
    const sim::BusPresenceState read = sim::ReadBusPresence(sim::BusPresenceToJson(saved), "device d1");
    EXPECT_EQ(read.onBus, saved.onBus);
    EXPECT_EQ(read.powered, saved.powered);
    EXPECT_EQ(read.backOnBusAt, saved.backOnBusAt);
    EXPECT_EQ(read.generation, saved.generation);
    d.state = read;
    d.presence.scheduleReturn();
    d.wait(700 * kMillisecond);
    EXPECT_TRUE(d.state.onBus);
    EXPECT_TRUE(d.state.powered);
    EXPECT_EQ(d.state.generation, 5u);
}

struct SavedCase {
    std::string name;
    nlohmann::json saved;
    std::optional<bool> powered;  // nothing: refused
};

class BusPresenceSavedTest : public ::testing::TestWithParam<SavedCase> {};

TEST_P(BusPresenceSavedTest, ASavedPresenceIsReadOrRefused) {
    const SavedCase& c = GetParam();
    if (!c.powered) {
        EXPECT_THROW(sim::ReadBusPresence(c.saved, "device d1"), std::runtime_error);
        return;
    }
    EXPECT_EQ(sim::ReadBusPresence(c.saved, "device d1").powered, *c.powered);
}

INSTANTIATE_TEST_SUITE_P(
    Saved, BusPresenceSavedTest,
    ::testing::Values(
        // Machines saved before the power was kept had it on.
        SavedCase{"WithoutPowerKept", {{"on_bus", false}, {"back_on_bus_at_ns", nullptr}, {"generation", 0}}, true},
        SavedCase{"OffWithoutPower",
                  {{"on_bus", false}, {"powered", false}, {"back_on_bus_at_ns", nullptr}, {"generation", 0}},
                  false},
        SavedCase{"OnTheBusWithoutPower",
                  {{"on_bus", true}, {"powered", false}, {"back_on_bus_at_ns", nullptr}, {"generation", 0}},
                  std::nullopt},
        SavedCase{"GenerationNotACount", {{"on_bus", true}, {"back_on_bus_at_ns", nullptr}, {"generation", "x"}}, std::nullopt}),
    [](const ::testing::TestParamInfo<SavedCase>& info) { return info.param.name; });

}  // namespace
