/*
 * Gathers the outcome of a finished run into one JSON object by walking the machine's message
 * boxes, processes and device models.
 */
#include "tools/simpc/json_report.h"

#include "sim/device_model.h"
#include "sim/scenario.h"
#include "tools/simpc/report.h"

namespace simpc {

nlohmann::json JsonReport(sim::Machine& machine, const sim::Machine::RunResult& result,
                          const sim::BridgeRunRecord& bridges) {
    nlohmann::json boxes = nlohmann::json::array();
    for (const auto& box : machine.boxes()) {
        boxes.push_back({{"caption", sim::Narrow(box.caption)}, {"text", sim::Narrow(box.text)},
                         {"answer", AnswerName(box.answer)}, {"defaulted", box.defaulted}});
    }
    nlohmann::json processes = nlohmann::json::array();
    for (const auto& record : machine.processes()) {
        // Records with no process object behind them are left out of the list.
        if (!record->process) continue;
        processes.push_back({{"id", record->id}, {"image", sim::Narrow(record->imagePath)},
                             {"running", record->running}, {"exit_code", record->exitCode}, {"crashed", record->crashed}});
    }
    nlohmann::json models = nlohmann::json::object();
    for (const auto& model : machine.models()) {
        // The first model of a kind creates that kind's list and later ones join it, so two hubs
        // end up in one array.
        if (!models.contains(model->kind())) models[model->kind()] = nlohmann::json::array();
        models[model->kind()].push_back(model->report());
    }
    // For a hung run null takes the place of the exit code, whatever result.exitCode holds. Both
    // arms are json because the conditional needs one type.
    return {{"exit_code", result.hung ? nlohmann::json(nullptr) : nlohmann::json(result.exitCode)},
            {"hung", result.hung},
            {"virtual_time_ns", result.virtualTime},
            {"device_requests", machine.requestCount()},
            {"message_boxes", boxes},
            {"processes", processes},
            {"models", models},
            {"bridge_update", bridges.report(machine)}};
}

}  // namespace simpc
