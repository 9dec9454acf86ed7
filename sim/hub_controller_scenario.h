// Simulated hub controllers described in a scenario, and the report of what they hold.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/machine.h"

namespace sim {

void loadHubControllers(Machine& machine, const nlohmann::json& list);
// What each controller of the machine now holds, one or more lines each; empty when there are none.
std::string describeHubControllers(const Machine& machine);

}  // namespace sim
