// Scenario files: any bytes give a machine or a clear error (std::runtime_error, nothing else), no file
// lands outside the machine's sandbox, and each hub controller's description reads back as the same
// configuration.
#include <string>

#include "sim/hub_controller.h"
#include "sim/hub_controller_scenario.h"
#include "sim/json_text.h"
#include "sim/machine.h"
#include "sim/scenario.h"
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
    for (const auto& hub : machine.models<sim::HubController>()) {
        const nlohmann::json description = sim::HubControllerConfigToJson(hub->config());
        const sim::HubControllerConfig again = sim::HubControllerConfigFromJson(description, 0);
        FUZZ_CHECK(sim::HubControllerConfigToJson(again) == description);
    }
    return 0;
}
