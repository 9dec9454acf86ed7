// Fault points numbered from a clean run's counts: one per event of each kind, the fault that hits it in
// the device's own format, and the thinned lists a large machine runs.
#include "tools/simpc/fault_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "sim/devices/hub_controller.h"
#include "sim/scenarios/hub_controller_scenario.h"
#include "sim/scenarios/usb_bridge_scenario.h"

namespace {

using nlohmann::json;
using simpc::DeviceEvents;
using simpc::FaultPoint;

// The numbers are requests, chunks, restarts and erases, in that order. They all differ within a
// device, so a kind numbered from the wrong count shows up as a wrong total. For the bridge the
// first three stand for its commands, firmware parts and resets.
const DeviceEvents kHub{"hub1", "hub_controllers", 7, 3, 2, 4};
const DeviceEvents kBridge{"bridge1", "usb_bridges", 5, 2, 1, 0};

// Counts the points of one device by kind. A kind without a point gets no entry, not a zero, so
// the size of the map is the number of series that have a point left; the Stride and Sample tests
// count series that way.
std::map<std::string, std::size_t> PerKind(const std::vector<FaultPoint>& points, const std::string& device) {
    std::map<std::string, std::size_t> n;
    for (const FaultPoint& p : points) {
        if (p.device == device) ++n[p.kind];
    }
    return n;
}

TEST(FaultPointsTest, OnePointPerEventOfEachKind) {
    const auto points = simpc::EnumeratePoints({kHub, kBridge}, {});
    // Six kinds follow the 7 requests, one the 3 chunks, two the 2 restarts, one the 4 erases, and
    // the last has a single point: 6*7 + 3 + 2*2 + 4 + 1 = 54. Comparing whole maps also fails on
    // a kind not listed here.
    const std::map<std::string, std::size_t> hub = {
        {"request fails", 7}, {"request fails on completion", 7}, {"request without event", 7}, {"request short", 7},
        {"request corrupt", 7}, {"power loss before request", 7}, {"power loss after chunk", 3},
        {"power loss at restart", 2}, {"no return after restart", 2}, {"erase never ends", 4},
        {"filter needs host restart", 1}};
    // By the same reckoning 5*5 + 2*2 + 2*1 + 1 = 32.
    const std::map<std::string, std::size_t> bridge = {
        {"command fails", 5}, {"command check condition", 5}, {"command short", 5}, {"power loss before command", 5},
        {"command never ends", 5}, {"power loss in part", 2}, {"part corrupted", 2}, {"power loss at reset", 1},
        {"no return after reset", 1}, {"driver fails on return", 1}};
    EXPECT_EQ(PerKind(points, "hub1"), hub);
    EXPECT_EQ(PerKind(points, "bridge1"), bridge);
    ASSERT_EQ(points.size(), 54u + 32u);
    // The index is the place in the whole list and runs on across both devices, 0 to 85.
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].index, i);
    // Every kind the formats document, and none besides.
    EXPECT_EQ(simpc::FaultKinds("hub_controllers").size(), hub.size());
    EXPECT_EQ(simpc::FaultKinds("usb_bridges").size(), bridge.size());
    // Counts alone make no point: a device kind without fault kinds gives an empty list, not an
    // error.
    EXPECT_TRUE(simpc::EnumeratePoints({DeviceEvents{"x", "usb_host_controllers", 9, 9, 9, 9}}, {}).empty());
}

// Goes by kind and position but not by device, which is enough because the hub's and the bridge's
// kinds share no name. A missing point throws, so the test fails naming it. The reference points
// into the caller's vector, which has to outlive it.
const FaultPoint& Find(const std::vector<FaultPoint>& points, const std::string& kind, std::uint64_t position) {
    for (const FaultPoint& p : points) {
        if (p.kind == kind && p.position == position) return p;
    }
    throw std::runtime_error("no point " + kind + " " + std::to_string(position));
}

struct FaultTextCase {
    const char* kind;
    // Counted from 1 for the kinds tied to an event; 0 for the two kinds with one point per
    // device.
    std::uint64_t position;
    json faults;
};

class FaultTextTest : public ::testing::TestWithParam<FaultTextCase> {};

TEST_P(FaultTextTest, FaultHitsItsEventInTheDevicesFormat) {
    const FaultTextCase& c = GetParam();
    // The 1500 has to come back as power_back_after_ms in the power loss kinds and in no other.
    const auto points = simpc::EnumeratePoints({kHub, kBridge}, simpc::PowerLoss{1500});
    const FaultPoint& p = Find(points, c.kind, c.position);
    // The point holds its faults as text; parsing it leaves key order and spacing out of the
    // comparison.
    EXPECT_EQ(json::parse(p.faults), c.faults);
    // The device's own reader takes it.
    if (p.device == "hub1") {
        sim::HubFaults faults;
        EXPECT_NO_THROW(sim::ReadHubFaults(json::parse(p.faults), p.device, faults));
    } else {
        sim::BridgeFaults faults;
        EXPECT_NO_THROW(sim::ReadBridgeFaults(json::parse(p.faults), p.device, faults));
    }
}

// Rule("requests", r) gives {"requests": [r]}. json::array is spelled out because bare braces
// around one json value may be taken as a copy of it instead of a list of one.
json Rule(const char* list, json rule) { return {{list, json::array({rule})}}; }

// A rule skips the events before its target and then hits one, so skip is position - 1: position 7
// gives skip 6, times 1. Keys outside a rule list take the position itself, as 5 for the fifth
// request, or true where there is no event to count.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTextTest,
    ::testing::Values(
        FaultTextCase{"request fails", 1, Rule("requests", {{"kind", "fail"}, {"skip", 0}, {"times", 1}})},
        FaultTextCase{"request fails on completion", 7,
                      Rule("requests", {{"kind", "fail_on_completion"}, {"skip", 6}, {"times", 1}})},
        FaultTextCase{"request without event", 4, Rule("requests", {{"kind", "no_event"}, {"skip", 3}, {"times", 1}})},
        FaultTextCase{"request short", 2, Rule("requests", {{"kind", "short"}, {"bytes", 0}, {"skip", 1}, {"times", 1}})},
        FaultTextCase{"request corrupt", 3, Rule("requests", {{"kind", "corrupt"}, {"bytes", 0}, {"skip", 2}, {"times", 1}})},
        FaultTextCase{"power loss before request", 5, {{"power_loss_before_request", 5}, {"power_back_after_ms", 1500}}},
        FaultTextCase{"power loss after chunk", 3, {{"power_loss_after_chunk", 3}, {"power_back_after_ms", 1500}}},
        FaultTextCase{"power loss at restart", 2, {{"power_loss_on_reset", 2}, {"power_back_after_ms", 1500}}},
        FaultTextCase{"no return after restart", 1, {{"no_return_after_reset", 1}}},
        FaultTextCase{"erase never ends", 4, {{"erase_never_completes", 4}}},
        FaultTextCase{"filter needs host restart", 0, {{"filter_needs_host_restart", true}}},
        FaultTextCase{"command fails", 5, Rule("commands", {{"kind", "fail"}, {"skip", 4}, {"times", 1}})},
        FaultTextCase{"command check condition", 1, Rule("commands", {{"kind", "check_condition"}, {"skip", 0}, {"times", 1}})},
        FaultTextCase{"command short", 2, Rule("commands", {{"kind", "short"}, {"bytes", 0}, {"skip", 1}, {"times", 1}})},
        FaultTextCase{"power loss before command", 3, {{"power_loss_before_command", 3}, {"power_back_after_ms", 1500}}},
        FaultTextCase{"command never ends", 4, {{"command_never_ends", 4}}},
        FaultTextCase{"power loss in part", 2, {{"power_loss_in_part", 2}, {"power_back_after_ms", 1500}}},
        FaultTextCase{"part corrupted", 1, {{"corrupt_part", 1}}},
        FaultTextCase{"power loss at reset", 1, {{"power_loss_on_reset", 1}, {"power_back_after_ms", 1500}}},
        FaultTextCase{"no return after reset", 1, {{"no_return_after_reset", 1}}},
        FaultTextCase{"driver fails on return", 0, {{"driver_fails_on_return", true}}}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names and wants them
        // unique: "request fails" at 1 becomes request_fails_1.
        std::string name = info.param.kind;
        for (char& ch : name) ch = ch == ' ' ? '_' : ch;
        return name + "_" + std::to_string(info.param.position);
    });

TEST(FaultPointsTest, PowerThatNeverReturnsLeavesTheReturnOut) {
    const auto points = simpc::EnumeratePoints({kHub}, simpc::PowerLoss{std::nullopt});
    // The comparison is with an object of exactly one key, so a power_back_after_ms of null or 0
    // would fail too.
    EXPECT_EQ(json::parse(Find(points, "power loss after chunk", 2).faults), json({{"power_loss_after_chunk", 2}}));
}

TEST(FaultPointsTest, CountsReadFromTheReportsDevices) {
    // The host controller in the middle has no fault kinds and must be dropped, which leaves the
    // bridge at index 1.
    const json report = {{"devices",
                          {{{"kind", "hub_controllers"}, {"id", "hub1"}, {"requests", 99}, {"checked_requests", 90},
                            {"download_chunks", 80}, {"processor_restarts", 1}, {"erases", 4}},
                           {{"kind", "usb_host_controllers"}, {"id", "xhci"}},
                           {{"kind", "usb_bridges"}, {"id", "b1"}, {"commands", 12}, {"firmware_parts", 2},
                            {"processor_resets", 1}, {"refused", 3}}}}};
    const auto events = simpc::EventsOfReport(report);
    ASSERT_EQ(events.size(), 2u);
    // The numbered requests are those past the driver's checks, not every request.
    EXPECT_EQ(events[0].device, "hub1");
    EXPECT_EQ(events[0].requests, 90u);
    EXPECT_EQ(events[0].chunks, 80u);
    EXPECT_EQ(events[0].restarts, 1u);
    EXPECT_EQ(events[0].erases, 4u);
    EXPECT_EQ(events[1].device, "b1");
    // The bridge's own names land in the shared fields: commands in requests, firmware_parts in
    // chunks, processor_resets in restarts.
    EXPECT_EQ(events[1].requests, 12u);
    EXPECT_EQ(events[1].chunks, 2u);
    EXPECT_EQ(events[1].restarts, 1u);
    EXPECT_TRUE(simpc::EventsOfReport(json::object()).empty());
}

TEST(FaultPointsTest, StrideKeepsEveryNthOfEachSeriesFromItsFirst) {
    const auto points = simpc::EnumeratePoints({kHub}, {});
    // The step is taken within each series, not over the whole list: of 7 positions 1, 4 and 7
    // stay, of 2 only the first.
    const auto thinned = simpc::Stride(points, 3);
    std::vector<std::uint64_t> requestFails, restarts;
    for (const FaultPoint& p : thinned) {
        if (p.kind == "request fails") requestFails.push_back(p.position);
        if (p.kind == "power loss at restart") restarts.push_back(p.position);
    }
    EXPECT_EQ(requestFails, (std::vector<std::uint64_t>{1, 4, 7}));
    EXPECT_EQ(restarts, (std::vector<std::uint64_t>{1}));
    // No series is lost, however short, because its first point stays.
    EXPECT_EQ(PerKind(thinned, "hub1").size(), PerKind(points, "hub1").size());
    EXPECT_EQ(simpc::Stride(points, 1).size(), points.size());
}

TEST(FaultPointsTest, SampleIsFixedBySeedAndReachesEverySeries) {
    const auto points = simpc::EnumeratePoints({kHub, kBridge}, {});
    const auto a = simpc::Sample(points, 30, 7);
    const auto b = simpc::Sample(points, 30, 7);
    const auto c = simpc::Sample(points, 30, 8);
    auto indexes = [](const std::vector<FaultPoint>& ps) {
        std::vector<std::size_t> out;
        for (const FaultPoint& p : ps) out.push_back(p.index);
        return out;
    };
    ASSERT_EQ(a.size(), 30u);
    const std::vector<std::size_t> drawn = indexes(a);
    EXPECT_EQ(drawn, indexes(b));
    // True of these two seeds; another pair could happen to draw the same points.
    EXPECT_NE(drawn, indexes(c));
    EXPECT_TRUE(std::is_sorted(drawn.begin(), drawn.end()));
    EXPECT_EQ(std::set<std::size_t>(drawn.begin(), drawn.end()).size(), 30u);  // no point twice
    // 21 series: 30 points reach every one of them.
    EXPECT_EQ(PerKind(a, "hub1").size() + PerKind(a, "bridge1").size(), 21u);
    // Asking for more than there is gives the 86 points, not an error.
    EXPECT_EQ(simpc::Sample(points, 1000, 7).size(), points.size());
}

}  // namespace
