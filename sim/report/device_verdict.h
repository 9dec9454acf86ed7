// The simulator's own verdict on a device that a run was meant to update, from the device's state alone and
// never from what the program says.
//
// A device is as meant only when all of these hold, checked in this order, the first that fails naming
// its state:
//   "without power"  its power was cut by a fault and has not returned
//   "off the bus"    powered, but the USB tree does not show it (it never came back, or the hub above it
//                    went: "behind_power_cut" names a hub above it without power); the tree is the one
//                    truth of what is on the bus
//   "rom code"       on the bus, but its processor runs the boot ROM's code where firmware was meant
//   "not as meant"   another version than the meant one runs, or its flash or EEPROM does not hold what
//                    was meant
// A run that was meant to change nothing (no firmware file, or one that cannot be written as it is) means
// the device as it was before the run: the same code from the same place, the same bytes. Where no program
// could update the device (a file it refuses, a file its boot ROM would not boot, a device whose flash
// cannot be read back to verify), the run is also meant to fail: a success claimed there is false.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

inline constexpr char kStateAsMeant[] = "as meant";

// What a device does after a run, in the verdict's terms.
struct DeviceFacts {
    bool powered = true;
    bool onBus = true;
    bool romCode = false;
    std::string runningVersion;
    std::string behindPowerCut;  // the device above it on the bus whose power is cut (PowerCutAbove)
};

// What the run was meant to leave in a device.
struct DeviceMeaning {
    std::string version;   // the version it is to run
    bool romCode = false;  // it is to go on running its ROM code (a run meant to change nothing)
    std::string holds;     // why its flash or EEPROM does not hold what was meant; empty when it does
    std::string noUpdate;  // why no program could update it, so that the run must fail; empty when one could
};

struct DeviceVerdict {
    std::string id;
    std::string kind;   // the model's kind: "hub_controllers", "usb_bridges"
    std::string state;  // kStateAsMeant or one of the states above
    std::string why;    // empty when as meant
    std::string noUpdate;  // DeviceMeaning::noUpdate
    std::string behindPowerCut;  // off the bus only because this device above it has no power

    bool asMeant() const { return state == kStateAsMeant; }
    // {"id", "kind", "as_meant", "state", "why"}, and "no_update" (why no program could update it) and
    // "behind_power_cut" (the id of the device above it without power) where that is so
    nlohmann::json json() const;
};

DeviceVerdict JudgeDevice(const std::string& id, const std::string& kind, const DeviceFacts& facts,
                          const DeviceMeaning& meant);

// Whether the machine's USB trees show the model on the bus: each of its functions that a tree holds is
// present there. A model that no tree holds is on no bus.
bool ShownOnBus(const Machine& machine, const DeviceModel& model);
// The nearest device above the model on the bus whose power is cut, which takes the model off the bus with
// it; empty when no device above it lacks power.
std::string PowerCutAbove(const Machine& machine, const DeviceModel& model);

// {"as_meant": every target as meant, "success_meant": no target that no program could update,
//  "targets": [each target's verdict]}
nlohmann::json VerdictJson(const std::vector<DeviceVerdict>& targets);
// The verdict in one line for people: "as meant", or "not as meant: hub2 off the bus (...); ...".
std::string VerdictLine(const nlohmann::json& verdict);

}  // namespace sim
