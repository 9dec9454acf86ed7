// Scenario files: any bytes give a machine or a clear error (std::runtime_error, nothing else), no file
// lands outside the machine's sandbox, and the descriptions of a machine's models (hub controllers, USB
// host controllers with their trees), read as a scenario of their own, give the same models again.
#include <string>

#include "sim/machine/device_model.h"
#include "sim/machine/json_text.h"
#include "sim/machine/machine.h"
#include "sim/scenarios/scenario.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::Sandbox sandbox("scenario");
    const auto pc = sandbox.fresh() / "pc";
    nlohmann::json scenario;
    try {
        scenario = sim::ParseJson(fuzz::NarrowText(data, size), "scenario.json");
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(std::string(e.what()).rfind("scenario.json: ", 0) == 0);
        return 0;
    }
    sim::Machine machine(pc);
    bool loaded = true;
    try {
        sim::LoadScenario(machine, scenario);
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(*e.what() != '\0');
        loaded = false;
    }
    FUZZ_CHECK(sandbox.holdsOnly(pc));
    if (!loaded) return 0;
    nlohmann::json described = nlohmann::json::object();
    for (const auto& model : machine.models()) described[model->kind()].push_back(model->configJson());
    sim::Machine again(pc.parent_path() / "again");
    sim::LoadScenario(again, described);
    FUZZ_CHECK(again.models().size() == machine.models().size());
    for (const auto& model : machine.models()) {
        const auto other = again.model<sim::DeviceModel>(model->id());
        FUZZ_CHECK(other && other->kind() == model->kind() && other->configJson() == model->configJson());
    }
    return 0;
}
