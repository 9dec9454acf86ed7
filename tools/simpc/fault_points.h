// The fault points of a campaign: every place in a run where a device can take one fault, numbered from a
// clean run's counts, and the fault each one injects in the device's scenario format.
//
// A clean run tells, for every device, how many of each event it saw (sim/devices/hub_controller.h and
// sim/devices/usb_bridge.h, "fault points"). Each fault kind that a device's format documents then gives one point
// per event: a request fault of each kind on every request that passed the driver's checks, a power loss
// as each request arrives, after each download chunk, at each restart, no return after each restart, each
// erase never ending; for a bridge a fault of each kind on every command, a power loss as each command
// arrives, in each firmware part, at each reset, no return after each reset, each part corrupted, each
// command never ending. Faults that hold for a whole run (a filter driver that needs a host-controller
// restart, a storage driver that fails whenever the bridge returns) give one point, at position 0.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace simpc {

// What a clean run saw of one device.
struct DeviceEvents {
    std::string device;  // the model's id
    std::string kind;    // the model kind: "hub_controllers" or "usb_bridges"
    std::uint64_t requests = 0;  // requests past the driver's checks; a bridge's commands
    std::uint64_t chunks = 0;    // download chunks; a bridge's firmware parts
    std::uint64_t restarts = 0;  // processor restarts (resets)
    std::uint64_t erases = 0;    // block erases (a hub's)
};

// The events of every device that takes faults, from the "devices" list of a run report (each model's
// own report); models of other kinds are passed over.
std::vector<DeviceEvents> EventsOfReport(const nlohmann::json& report);

struct FaultPoint {
    std::size_t index = 0;  // in the whole list of the campaign, from 0
    std::string device;
    std::string kind;       // the fault kind, e.g. "power loss after chunk"
    std::uint64_t position = 0;  // the event it hits, from 1; 0 for a fault of the whole run
    std::string faults;     // the device's "faults" object, as JSON text
};

// How long a device that lost its power is without it before the power returns; nothing: never.
struct PowerLoss {
    std::optional<std::uint32_t> backAfterMs = 2000;
};

// Every point, device by device in the order given, kind by kind in the order of the kinds' table, then by
// position.
std::vector<FaultPoint> EnumeratePoints(const std::vector<DeviceEvents>& devices, const PowerLoss& power);

// The names of the fault kinds of a model kind, in the table's order.
std::vector<std::string> FaultKinds(const std::string& modelKind);

// Every n-th point of each (device, kind) series, from its first.
std::vector<FaultPoint> Stride(const std::vector<FaultPoint>& points, std::uint64_t n);
// `count` points (all when there are fewer) drawn with a seed: the series take turns, each giving a point
// of its own drawn from those it has left, so that every series is sampled; the result in index order.
std::vector<FaultPoint> Sample(const std::vector<FaultPoint>& points, std::size_t count, std::uint64_t seed);

}  // namespace simpc
