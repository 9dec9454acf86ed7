// The whole report of one program run in the simulated PC, with the simulator's own verdict on it: what
// the hub part (sim/report/run_report.h) and the bridge part (sim/report/bridge_run_report.h) say, and beside them
//   "verdict"           {"as_meant": every target device as meant, "success_meant": no target that no
//                       program could update, "targets": [{"id", "kind", "as_meant", "state", "why", and
//                       "no_update" where no program could update it}]}, the devices the run was meant to
//                       update judged as sim/report/device_verdict.h says, hubs first
//   "processes"         every program process the run started, the run's own first: {"program",
//                       "process_id", "command_line", "ended": "running", "exited", "crashed" or "killed",
//                       "exit_code": its code, null while it runs or when it was killed}
//   "restart_requests"  the restarts of the PC that processes of the run asked for: {"program",
//                       "process_id", "made", "refused"} for each that asked
// so that a reader can hold the program's verdict against the truth without reading any text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/report/bridge_run_report.h"
#include "sim/machine/machine.h"
#include "sim/report/run_report.h"

namespace sim {

class RunJudgement {
public:
    // Notes what the report needs from before a run of `program` with `commandLine`; call it before
    // Machine::run.
    static RunJudgement Before(Machine& machine, const std::wstring& program, const std::wstring& commandLine);

    // The report of the run that followed; `statusControl` is the dialog control that holds the program's
    // status line (0: none). "bridge_update" is there when the machine has bridges.
    nlohmann::json report(Machine& machine, const Machine::RunResult& result, int statusControl) const;
    // The verdict alone.
    nlohmann::json verdict(Machine& machine) const;
    // The bridges' part for people (sim/report/bridge_run_report.h).
    void printBridges(std::FILE* out, Machine& machine) const { bridges_.print(out, machine); }

private:
    RunJudgement(RunRecord hubs, BridgeRunRecord bridges, std::size_t processesBefore)
        : hubs_(std::move(hubs)), bridges_(std::move(bridges)), processesBefore_(processesBefore) {}

    RunRecord hubs_;
    BridgeRunRecord bridges_;
    std::size_t processesBefore_;
};

}  // namespace sim
