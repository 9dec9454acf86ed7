// The end-of-run report as JSON, for programs: the run's outcome, the message boxes, the processes, each
// model's own report under its kind, and what the run did to the USB-to-SATA bridges against what it was
// meant to do (sim/bridge_run_report.h).
#pragma once

#include <nlohmann/json.hpp>

#include "sim/bridge_run_report.h"
#include "sim/machine.h"

namespace simpc {

nlohmann::json JsonReport(sim::Machine& machine, const sim::Machine::RunResult& result,
                          const sim::BridgeRunRecord& bridges);

}  // namespace simpc
