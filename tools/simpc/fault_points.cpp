/*
 * Turns the event counts of a clean run into a numbered list of faults to inject, and thins that
 * list out. EventsOfReport reads the counts of each hub and bridge; EnumeratePoints crosses them
 * with the table in Kinds, whose rows name the count that numbers their points and build the
 * fault's JSON. Stride and Sample then pick from the list by way of Series, which needs the points
 * of one device and kind to lie next to each other, as EnumeratePoints leaves them.
 */
#include "tools/simpc/fault_points.h"

#include <algorithm>
#include <functional>
#include <random>

#include "sim/devices/hub_controller.h"
#include "sim/devices/usb_bridge.h"

namespace simpc {
namespace {

using nlohmann::json;

// Which of a device's counts numbers a kind's points.
enum class Counted { Requests, Chunks, Restarts, Erases, WholeRun };

struct KindRow {
    const char* modelKind;
    const char* name;
    Counted counted;
    // The "faults" object that hits event `n`.
    std::function<json(std::uint64_t n, const PowerLoss& power)> fault;
};

// A request (or command) rule that hits the n-th one only.
std::function<json(std::uint64_t, const PowerLoss&)> RuleOn(const char* list, json rule) {
    // The rule is captured by value, since the lambda lives on in the static table after RuleOn
    // returns. For n = 3 it sets skip 2 and times 1. An n of 0 would wrap round in the unsigned
    // subtraction, so these rows must not be counted as WholeRun.
    return [list, rule](std::uint64_t n, const PowerLoss&) {
        json r = rule;
        r["skip"] = n - 1;
        r["times"] = 1;
        return json{{list, json::array({r})}};
    };
}

std::function<json(std::uint64_t, const PowerLoss&)> At(const char* key) {
    return [key](std::uint64_t n, const PowerLoss&) { return json{{key, n}}; };
}

// An empty backAfterMs leaves the second key out, which stands for power that never returns. With
// the default and n = 3 the object is {"power_back_after_ms":2000,"power_loss_on_reset":3}.
std::function<json(std::uint64_t, const PowerLoss&)> PowerLossAt(const char* key) {
    return [key](std::uint64_t n, const PowerLoss& power) {
        json j{{key, n}};
        if (power.backAfterMs) j["power_back_after_ms"] = *power.backAfterMs;
        return j;
    };
}

std::function<json(std::uint64_t, const PowerLoss&)> Always(const char* key) {
    return [key](std::uint64_t, const PowerLoss&) { return json{{key, true}}; };
}

// Built once, on the first call. The row order decides the index of every point, so a row put in
// the middle shifts the numbers of the points after it, and with them what --point selects.
const std::vector<KindRow>& Kinds() {
    static const char* const kHub = sim::HubController::kKind;
    static const char* const kBridge = sim::UsbBridge::kKind;
    static const std::vector<KindRow> kinds = {
        {kHub, "request fails", Counted::Requests, RuleOn("requests", {{"kind", "fail"}})},
        {kHub, "request fails on completion", Counted::Requests, RuleOn("requests", {{"kind", "fail_on_completion"}})},
        {kHub, "request without event", Counted::Requests, RuleOn("requests", {{"kind", "no_event"}})},
        {kHub, "request short", Counted::Requests, RuleOn("requests", {{"kind", "short"}, {"bytes", 0}})},
        {kHub, "request corrupt", Counted::Requests, RuleOn("requests", {{"kind", "corrupt"}, {"bytes", 0}})},
        {kHub, "power loss before request", Counted::Requests, PowerLossAt("power_loss_before_request")},
        {kHub, "power loss after chunk", Counted::Chunks, PowerLossAt("power_loss_after_chunk")},
        {kHub, "power loss at restart", Counted::Restarts, PowerLossAt("power_loss_on_reset")},
        {kHub, "no return after restart", Counted::Restarts, At("no_return_after_reset")},
        {kHub, "erase never ends", Counted::Erases, At("erase_never_completes")},
        {kHub, "filter needs host restart", Counted::WholeRun, Always("filter_needs_host_restart")},
        {kBridge, "command fails", Counted::Requests, RuleOn("commands", {{"kind", "fail"}})},
        {kBridge, "command check condition", Counted::Requests, RuleOn("commands", {{"kind", "check_condition"}})},
        {kBridge, "command short", Counted::Requests, RuleOn("commands", {{"kind", "short"}, {"bytes", 0}})},
        {kBridge, "power loss before command", Counted::Requests, PowerLossAt("power_loss_before_command")},
        {kBridge, "command never ends", Counted::Requests, At("command_never_ends")},
        {kBridge, "power loss in part", Counted::Chunks, PowerLossAt("power_loss_in_part")},
        {kBridge, "part corrupted", Counted::Chunks, At("corrupt_part")},
        {kBridge, "power loss at reset", Counted::Restarts, PowerLossAt("power_loss_on_reset")},
        {kBridge, "no return after reset", Counted::Restarts, At("no_return_after_reset")},
        {kBridge, "driver fails on return", Counted::WholeRun, Always("driver_fails_on_return")},
    };
    return kinds;
}

// A count of 0 gives a kind no points; WholeRun is 1 whatever the device saw, which gives its
// single point.
std::uint64_t CountOf(const DeviceEvents& d, Counted counted) {
    switch (counted) {
    case Counted::Requests: return d.requests;
    case Counted::Chunks: return d.chunks;
    case Counted::Restarts: return d.restarts;
    case Counted::Erases: return d.erases;
    case Counted::WholeRun: return 1;
    }
    return 0;
}

std::uint64_t Count(const json& report, const char* key) {
    const auto found = report.find(key);
    // The sign is tested before the unsigned conversion, which would turn -1 into a huge count for
    // the loop in EnumeratePoints. A missing key, a fraction or text counts as 0 too.
    if (found == report.end() || !found->is_number_integer() || found->get<std::int64_t>() < 0) return 0;
    return found->get<std::uint64_t>();
}

}  // namespace

std::vector<DeviceEvents> EventsOfReport(const json& report) {
    std::vector<DeviceEvents> out;
    const auto devices = report.find("devices");
    if (devices == report.end() || !devices->is_array()) return out;
    for (const json& d : *devices) {
        const std::string kind = d.value("kind", "");
        // The counts start at 0 by the struct's defaults, so a bridge, for which erases is not
        // read, keeps 0 there.
        DeviceEvents e{d.value("id", ""), kind};
        if (kind == sim::HubController::kKind) {
            e.requests = Count(d, "checked_requests");
            e.chunks = Count(d, "download_chunks");
            e.restarts = Count(d, "processor_restarts");
            e.erases = Count(d, "erases");
        } else if (kind == sim::UsbBridge::kKind) {
            e.requests = Count(d, "commands");
            e.chunks = Count(d, "firmware_parts");
            e.restarts = Count(d, "processor_resets");
        } else {
            continue;
        }
        out.push_back(e);
    }
    return out;
}

std::vector<std::string> FaultKinds(const std::string& modelKind) {
    std::vector<std::string> names;
    for (const KindRow& row : Kinds()) {
        if (modelKind == row.modelKind) names.push_back(row.name);
    }
    return names;
}

std::vector<FaultPoint> EnumeratePoints(const std::vector<DeviceEvents>& devices, const PowerLoss& power) {
    std::vector<FaultPoint> points;
    for (const DeviceEvents& device : devices) {
        for (const KindRow& row : Kinds()) {
            if (device.kind != row.modelKind) continue;
            const std::uint64_t count = CountOf(device, row.counted);
            // With 3 chunks n runs over 1, 2 and 3; a whole-run fault gets n = 0 alone.
            const std::uint64_t first = row.counted == Counted::WholeRun ? 0 : 1;
            for (std::uint64_t n = first; n < first + count; ++n) {
                // The size before the push is the new point's index, so index and place in the
                // list agree. Stride and Sample keep the number in what they pick.
                points.push_back(FaultPoint{points.size(), device.device, row.name, n, row.fault(n, power).dump()});
            }
        }
    }
    return points;
}

namespace {

// The points in series of one (device, kind) each, in the order they first come.
std::vector<std::vector<FaultPoint>> Series(const std::vector<FaultPoint>& points) {
    std::vector<std::vector<FaultPoint>> series;
    for (const FaultPoint& p : points) {
        // Only the last series is compared, so interleaved points would split into several series.
        // Each series gets a point right after it is created, which keeps front() valid here.
        if (series.empty() || series.back().front().device != p.device || series.back().front().kind != p.kind) {
            series.emplace_back();
        }
        series.back().push_back(p);
    }
    return series;
}

}  // namespace

// A step of 0 returns nothing, as the loop would never advance. With n = 4 a series of 10 gives
// its 1st, 5th and 9th points, and a shorter one still gives its first.
std::vector<FaultPoint> Stride(const std::vector<FaultPoint>& points, std::uint64_t n) {
    std::vector<FaultPoint> out;
    if (n == 0) return out;
    for (const auto& series : Series(points)) {
        for (std::size_t i = 0; i < series.size(); i += n) out.push_back(series[i]);
    }
    return out;
}

std::vector<FaultPoint> Sample(const std::vector<FaultPoint>& points, std::size_t count, std::uint64_t seed) {
    if (count >= points.size()) return points;
    auto series = Series(points);
    // The engine's sequence is fixed by the standard, so a seed draws the same points everywhere.
    std::mt19937_64 random(seed);
    std::vector<FaultPoint> out;
    // Ends because count is below the total, so some series has points left until out is full.
    // With series of 5, 1 and 2 points and a count of 6, the rounds draw 3, 2 and 1 points. A
    // count below the number of series reaches only the first ones.
    while (out.size() < count) {
        for (auto& s : series) {
            if (s.empty() || out.size() == count) continue;
            // The remainder keeps the draw the same everywhere; the results of the library's
            // distributions may differ between implementations.
            const std::size_t pick = static_cast<std::size_t>(random() % s.size());
            out.push_back(s[pick]);
            s.erase(s.begin() + static_cast<std::ptrdiff_t>(pick));
        }
    }
    std::sort(out.begin(), out.end(), [](const FaultPoint& a, const FaultPoint& b) { return a.index < b.index; });
    return out;
}

}  // namespace simpc
