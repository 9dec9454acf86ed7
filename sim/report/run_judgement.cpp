/*
 * Joins the hub record and the bridge record of one run into a single JSON report, with the
 * verdict, the processes and the restart requests beside them. Before takes both records and the
 * count of processes ahead of the run. Afterwards report starts from the hubs' JSON and adds the
 * other keys, while verdict judges the targets of both records together. Both read the machine as
 * it stands when called, so it must still be as the run left it.
 */
#include "sim/report/run_judgement.h"

#include "common/wide_text.h"
#include "sim/scenarios/scenario.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr wchar_t kStorFlash[] = L"STORFLASH";

const char* Ending(const ProcessRecord& process) {
    // The order settles overlaps: a process marked both killed and crashed reads "killed", in step
    // with the null exit code that report gives it.
    if (process.running) return "running";
    if (process.killed) return "killed";
    return process.crashed ? "crashed" : "exited";
}

}  // namespace

RunJudgement RunJudgement::Before(Machine& machine, const std::wstring& program, const std::wstring& commandLine) {
    const bool updatesBridges = common::UpperCase(program) == kStorFlash;
    return RunJudgement(RunRecord::Before(machine, program, commandLine),
                        BridgeRunRecord::Before(machine, updatesBridges), machine.processes().size());
}

json RunJudgement::verdict(Machine& machine) const {
    std::vector<DeviceVerdict> targets = hubs_.targets(machine);
    for (DeviceVerdict& bridge : bridges_.targets(machine)) targets.push_back(std::move(bridge));
    return VerdictJson(targets);
}

json RunJudgement::report(Machine& machine, const Machine::RunResult& result, int statusControl) const {
    json out = hubs_.report(machine, result, statusControl);
    const json bridgeUpdate = bridges_.report(machine);
    if (!bridgeUpdate.empty()) out["bridge_update"] = bridgeUpdate;
    out["verdict"] = verdict(machine);
    json processes = json::array();
    json restarts = json::array();
    const auto& all = machine.processes();
    // Processes noted before the run are skipped by index: with 3 of them, the run's own begin at
    // all[3].
    for (std::size_t i = processesBefore_; i < all.size(); ++i) {
        const ProcessRecord& p = *all[i];
        if (!p.process) continue;
        const bool ended = !p.running && !p.killed;
        processes.push_back({{"program", Narrow(p.moduleName)},
                             {"process_id", p.id},
                             {"command_line", Narrow(p.commandLine)},
                             {"ended", Ending(p)},
                             {"exit_code", ended ? json(p.exitCode) : json(nullptr)}});
        if (p.restartRequests > 0 || p.refusedRestartRequests > 0) {
            restarts.push_back({{"program", Narrow(p.moduleName)},
                                {"process_id", p.id},
                                {"made", p.restartRequests},
                                {"refused", p.refusedRestartRequests}});
        }
    }
    out["processes"] = processes;
    out["restart_requests"] = restarts;
    return out;
}

}  // namespace sim
