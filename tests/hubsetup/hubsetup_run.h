// One simulated PC for HubSetup runs, with a HubFlash that reports what it was given: its command line,
// its current folder, whether the filter driver was in place while it ran; it ends with a chosen code
// and, on request, leaves a version file where the real one does.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/system_helpers.h"
#include "sim/machine/machine.h"
#include "sim/scenarios/scenario.h"
#include "sim/tools/setup_tool.h"
#include "sim/adapter/sim_process.h"
#include "tests/support/sandbox.h"

namespace tests {

using nlohmann::json;

constexpr char kUsbClassKeyText[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}";
constexpr wchar_t kTempDir[] = L"C:\\Users\\User\\AppData\\Local\\Temp";
constexpr wchar_t kWorkingDir[] = L"C:\\Users\\User\\AppData\\Local\\Temp\\VLM473xFW";
constexpr wchar_t kInstalledDriver[] = L"C:\\Windows\\System32\\drivers\\vlmrufdriver.sys";

inline json CurrentDriverFile() {
    return {{"path", "C:\\Windows\\System32\\drivers\\vlmrufdriver.sys"}, {"hex", "4D5A"}, {"version", "1.0.5.0"}};
}
inline json DriverRegistration() {
    return {{"key", kUsbClassKeyText},
            {"values", json::array({{{"name", "UpperFilters"}, {"type", "REG_MULTI_SZ"}, {"data", {"VLMRFILTER"}}}})}};
}

// The bytes of one of HubSetup's payloads, by resource id; empty when it has none of that id.
inline os::Bytes HubSetupPayload(int id) {
    for (const sim::EmbeddedResource* r = sim::kHubSetupResources; r->type; ++r) {
        if (r->id == id) return os::Bytes(r->data, r->data + r->size);
    }
    return {};
}

// HubSetup's resources with the payloads of `ids` replaced by `bytes`, which must outlive the table.
inline std::vector<sim::EmbeddedResource> HubSetupResourcesWith(std::initializer_list<int> ids, const os::Bytes& bytes) {
    std::vector<sim::EmbeddedResource> table;
    for (const sim::EmbeddedResource* r = sim::kHubSetupResources; r->type; ++r) {
        sim::EmbeddedResource entry = *r;
        if (std::find(ids.begin(), ids.end(), r->id) != ids.end()) {
            entry.data = bytes.data();
            entry.size = bytes.size();
        }
        table.push_back(entry);
    }
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

class HubSetupRun {
public:
    explicit HubSetupRun(const std::filesystem::path& root) : machine(root) {
        sim::RegisterPrograms(machine);
        machine.registerProgram(sim::ProgramInfo{L"HubFlash", L"HubFlash.exe",
                                                 [this](os::System& s, const std::wstring& c) { return hubFlash(s, c); },
                                                 sim::kHubFlashResources});
        // rundll32 with the simulated setup API; on request it never ends for one INF, as the setup API
        // does when it waits for an answer to a prompt that nobody sees.
        machine.registerProgram(sim::ProgramInfo{L"rundll32", L"rundll32.exe", [this](os::System& s, const std::wstring& c) {
                                                     if (!setupHangsOn.empty() && c.find(setupHangsOn) != std::wstring::npos) {
                                                         waitForever(s);
                                                     }
                                                     return sim::SetupToolMain(s, c);
                                                 }});
        // A program that must never run: planted where a careless search would find it first.
        machine.registerProgram(sim::ProgramInfo{L"Planted", L"Planted.exe", [this](os::System&, const std::wstring&) {
                                                     ++plantedRuns;
                                                     return 0;
                                                 }});
    }

    sim::Machine::RunResult run(const std::wstring& commandLine, json scenario = json::object(),
                                const std::wstring& program = L"HubSetup") {
        load(std::move(scenario));
        return start(commandLine, program);
    }
    // The two halves of run, for a test that looks at the machine in between.
    void load(json scenario) {
        if (!scenario.contains("os")) scenario["os"] = {{"version", "6.1"}, {"program_dir", "C:\\Velmora"}};
        sim::LoadScenario(machine, scenario);
    }
    sim::Machine::RunResult start(const std::wstring& commandLine, const std::wstring& program = L"HubSetup") {
        result = machine.run(program, commandLine);
        return result;
    }

    bool driverRegistered() {
        sim::RegistryValue value;
        if (machine.registry().query(L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}",
                                     L"UpperFilters", value) != 0) {
            return false;
        }
        const std::wstring text = common::FromUtf16Le(value.data.data(), value.data.size(), false);
        return common::UpperCase(text).find(L"VLMRFILTER") != std::wstring::npos;
    }
    bool exists(const std::wstring& path) const { return machine.files().exists(path); }
    std::vector<std::wstring> boxTexts() const {
        std::vector<std::wstring> texts;
        for (const auto& box : machine.boxes()) texts.push_back(box.text);
        return texts;
    }
    int runsOf(const std::wstring& moduleName) const {
        int runs = 0;
        for (const auto& p : machine.processes()) runs += common::EqualsNoCase(p->moduleName, moduleName);
        return runs;
    }
    std::wstring trace() const {
        std::wstring all;
        for (const auto& line : machine.trace()) all += line.text;
        return all;
    }

    sim::Machine machine;
    sim::Machine::RunResult result;
    // What HubFlash does and saw.
    int hubFlashExitCode = 0;
    bool hubFlashWritesVersionFile = false;
    int hubFlashRuns = 0;
    std::wstring hubFlashCommandLine;
    std::wstring hubFlashFolder;
    bool driverInPlaceForHubFlash = false;
    int plantedRuns = 0;
    bool hubFlashNeverEnds = false;
    std::wstring setupHangsOn;  // an INF name: the setup API never ends on it
    // When a child that never ends was started (virtual time), for telling when it was ended.
    sim::Nanos hungChildStartedAt = 0;

private:
    // A modal wait for an answer that never comes; only ending the process ends it.
    [[noreturn]] void waitForever(os::System& system) {
        hungChildStartedAt = machine.scheduler().now();
        auto never = system.threads().createEvent(true, false);
        for (;;) never->wait(os::kInfinite);
    }

    int hubFlash(os::System& system, const std::wstring& commandLine) {
        ++hubFlashRuns;
        hubFlashCommandLine = commandLine;
        hubFlashFolder = system.files().currentDirectory();
        if (hubFlashNeverEnds) waitForever(system);
        std::uint16_t version[4] = {};
        driverInPlaceForHubFlash = driverRegistered() && system.fileVersion(kInstalledDriver, version) &&
                                   version[0] == 1 && version[1] == 0 && version[2] == 5 && version[3] == 0;
        if (hubFlashWritesVersionFile) {
            system.files().writeFile(std::wstring(kWorkingDir) + L"\\VLM473xVersion.txt", os::Bytes{'v', '1'});
        }
        return hubFlashExitCode;
    }
};

}  // namespace tests
