/*
 * Hooks into the machine's dialog notifications to remember which processes showed a window, then
 * adds that and the device reports to the judgement's JSON.
 */
#include "tools/simpc/run_watch.h"

#include "sim/machine/device_model.h"
#include "tools/simpc/report.h"

namespace simpc {

RunWatch::RunWatch(sim::Machine& machine) : machine_(machine), before_(machine.onDialogChange) {
    machine.onDialogChange = [this](std::uint32_t pid, const sim::DialogState& state) {
        if (state.windowVisible) shown_.insert(pid);
        if (before_) before_(pid, state);
    };
}

// Puts the saved handler back, since the installed one holds this object's address. Watchers
// stacked on one machine must therefore be destroyed in reverse order of creation.
RunWatch::~RunWatch() { machine_.onDialogChange = before_; }

nlohmann::json RunWatch::report(const sim::RunJudgement& judgement, const sim::Machine::RunResult& result,
                                const std::wstring& program) const {
    nlohmann::json report = judgement.report(machine_, result, StatusControlOf(program));
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& model : machine_.models()) {
        nlohmann::json device = model->report();
        device["kind"] = model->kind();
        devices.push_back(std::move(device));
    }
    report["devices"] = std::move(devices);
    report["window_shown"] = shown_.count(result.processId) > 0;
    return report;
}

}  // namespace simpc
