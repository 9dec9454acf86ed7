// Running HubFlash's own code inside a simulated machine: a HubFlash process with a fresh application
// object whose log writes everything, and the questions tests ask of the machine afterwards.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "hubflash/app.h"
#include "sim/machine/machine.h"
#include "sim/scenarios/scenario.h"
#include "tests/support/usb_machine.h"

namespace tests {

// Runs `body` in a HubFlash process that selects the maker's hubs, as the program does after start-up.
inline sim::Machine::RunResult RunHubFlash(sim::Machine& machine, const std::function<void(hubflash::CMyHubFlashApp&)>& body) {
    const auto result = machine.runFunction(L"HubFlash", [&](os::System& system) {
        hubflash::CMyHubFlashApp app(system);
        app.m_Log.setLevel(common::kLogAll);
        app.pUtility.strVID_Indetify = hubflash::kDefaultTargetVID;
        body(app);
        return 0;
    });
    EXPECT_FALSE(result.hung);
    return result;
}

// A machine with the filter driver installed and HubFlash registered, loaded from `scenario`.
inline void LoadHubMachine(sim::Machine& machine, const nlohmann::json& scenario) {
    sim::RegisterPrograms(machine);
    InstallFilterDriver(machine);
    sim::LoadScenario(machine, scenario);
}

// How many trace lines contain `part`.
inline int Traced(const sim::Machine& machine, const std::wstring& part) {
    int n = 0;
    for (const auto& line : machine.trace()) n += line.text.find(part) != std::wstring::npos;
    return n;
}

// Processes of a program that were started in the machine.
inline int Started(const sim::Machine& machine, const std::wstring& moduleName) {
    int n = 0;
    for (const auto& record : machine.processes()) n += record->moduleName == moduleName;
    return n;
}

// The instance id of the present device whose instance id begins with `prefix` ("USB\VID_7408&PID_3473\").
inline std::wstring InstanceIdOf(const sim::Machine& machine, const std::wstring& prefix, int nth = 0) {
    for (const sim::DevNode* node : machine.pnp().presentNodes()) {
        if (node->spec.instanceId.rfind(prefix, 0) == 0 && nth-- == 0) return node->spec.instanceId;
    }
    return {};
}

}  // namespace tests
