#include "tools/simpc/machine_changes.h"

#include <stdexcept>

#include "sim/device_model.h"
#include "sim/json_text.h"

namespace simpc {

FaultInjection ParseFaultInjection(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) {
        throw std::runtime_error("--fault " + text + ": expected DEVICE:JSON, as hub1:{\"power_loss_after_chunk\": 10}");
    }
    return FaultInjection{text.substr(0, colon), text.substr(colon + 1)};
}

void InjectFault(sim::Machine& machine, const FaultInjection& injection) {
    const auto model = machine.model<sim::DeviceModel>(injection.device);
    if (!model) throw std::runtime_error("--fault: the machine has no device \"" + injection.device + "\"");
    model->addFaults(sim::ParseJson(injection.faults, "--fault " + injection.device));
}

void RestartPc(sim::Machine& machine) {
    for (const auto& model : machine.models()) model->restartPc();
}

}  // namespace simpc
