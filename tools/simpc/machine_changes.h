// What `simpc run` changes on a machine before the program starts: the PC started again after a power
// cut, and faults added to its devices for this run.
#pragma once

#include <string>

#include "sim/machine/machine.h"

namespace simpc {

// "DEVICE:JSON": the id of a device model and a "faults" object in that device's scenario format.
struct FaultInjection {
    std::string device;
    std::string faults;  // JSON text
    std::string text() const { return device + ":" + faults; }
};

// Reads "DEVICE:JSON"; throws std::runtime_error naming what is wrong.
FaultInjection ParseFaultInjection(const std::string& text);

// Adds the faults to the named device of the machine; throws std::runtime_error naming the device and the
// fault (no such device, a device that takes no faults, a fault its format does not know).
void InjectFault(sim::Machine& machine, const FaultInjection& injection);

// Every model starts as after the PC's power was off: powered, booted from its flash, nothing pending,
// every fault left behind; the machine's clock then passes the PC's start, in which the buses enumerate
// what came back.
void RestartPc(sim::Machine& machine);

}  // namespace simpc
