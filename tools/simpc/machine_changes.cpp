#include "tools/simpc/machine_changes.h"

#include <stdexcept>

#include "sim/machine/device_model.h"
#include "sim/machine/json_text.h"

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

namespace {
// Windows starting: every device that the PC's start brought onto its buses is enumerated before any
// program runs; far longer than any enumeration of the simulated buses.
constexpr sim::Nanos kPcStartTime = 30'000 * sim::kMillisecond;
}  // namespace

void RestartPc(sim::Machine& machine) {
    for (const auto& model : machine.models()) model->restartPc();
    sim::Scheduler& scheduler = machine.scheduler();
    scheduler.spawn([&scheduler] { scheduler.sleep(kPcStartTime); }, "the PC starting", 0);
    scheduler.run();
}

}  // namespace simpc
