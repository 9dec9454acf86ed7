// HubFlash run as a caller runs it, in machines built from scenario JSON: the fixture that loads a
// machine, runs the program with a command line and keeps the run report with the simulator's verdict, and
// the questions tests ask of the outcome and the machine afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "resources/hubflash_ids.h"
#include "sim/scenarios/cascade_machine.h"
#include "sim/machine/machine.h"
#include "sim/machine/machine_state.h"
#include "sim/report/run_judgement.h"
#include "sim/scenarios/scenario.h"
#include "sim/adapter/sim_process.h"
#include "tests/support/sandbox.h"

namespace tests {

constexpr char kOldVersion[] = "121306000201";
constexpr char kNewVersion[] = "130509030201";  // the cascade machine's packaged image
constexpr wchar_t kProgramDir[] = L"C:\\Velmora";

struct Outcome {
    sim::Machine::RunResult result;
    nlohmann::json report;

    int exitCode() const { return result.exitCode; }
    std::string status() const {
        return report.at("status_text").is_string() ? report.at("status_text").get<std::string>() : "";
    }
    const nlohmann::json& hub(int i) const { return report.at("hub_controllers").at(i); }
    std::string running(int i) const { return hub(i).at("running_version"); }
    // Both images hold the firmware and the table that the run was meant to write.
    bool asMeant(int i) const {
        for (const nlohmann::json& image : hub(i).at("images")) {
            if (image.at("firmware_as_meant") != true || image.at("configuration_table_as_meant") != true) return false;
        }
        return true;
    }
    int hubs() const { return static_cast<int>(report.at("hub_controllers").size()); }
};

inline nlohmann::json Cascade(int hubs) { return sim::CascadeScenario(sim::CascadeLevels(hubs)); }
inline nlohmann::json& Hub(nlohmann::json& scenario, int i) { return scenario["hub_controllers"][i]; }

// The firmware files of a scenario (any "*.bin" but the program's) replaced by one other file.
inline void SetFirmwareFile(nlohmann::json& scenario, const std::string& path, const nlohmann::json& firmware) {
    nlohmann::json& files = scenario["files"];
    const auto binFile = [](const nlohmann::json& f) { return f.value("path", "").find(".bin") != std::string::npos; };
    files.erase(std::remove_if(files.begin(), files.end(), binFile), files.end());
    files.push_back({{"path", path}, {"firmware", firmware}});
}

class HubFlashScenarioTest : public ::testing::Test {
protected:
    // A fresh machine of `scenario`, HubFlash run in it. `seed` orders what the system leaves unordered
    // (which waiter of a lock goes first).
    Outcome run(const nlohmann::json& scenario, const std::wstring& commandLine,
                std::optional<std::uint64_t> seed = std::nullopt) {
        folder = sandbox.path("pc" + std::to_string(++machines));
        machine = std::make_unique<sim::Machine>(folder);
        if (seed) machine->scheduler().setSeed(*seed);
        sim::LoadScenario(*machine, scenario);
        sim::RegisterPrograms(*machine);
        return runAgain(commandLine);
    }
    Outcome runAgain(const std::wstring& commandLine) {
        const sim::RunJudgement judgement = sim::RunJudgement::Before(*machine, L"HubFlash", commandLine);
        Outcome outcome;
        outcome.result = machine->run(L"HubFlash", commandLine);
        outcome.report = judgement.report(*machine, outcome.result, IDC_STATUS);
        EXPECT_FALSE(outcome.result.hung);
        return outcome;
    }
    // The machine saved and loaded again, as after the power came back and the PC was restarted.
    void saveAndLoad() {
        sim::SaveMachine(*machine);
        machine.reset();
        machine = sim::LoadMachine(folder);
        sim::RegisterPrograms(*machine);
    }
    os::Bytes file(const std::wstring& path) const {
        os::Bytes bytes;
        std::uint32_t error = 0;
        machine->files().read(path, bytes, error);
        return bytes;
    }
    bool exists(const std::wstring& path) const { return machine->files().exists(path); }
    int traced(const std::wstring& part) const {
        int n = 0;
        for (const auto& line : machine->trace()) n += line.text.find(part) != std::wstring::npos;
        return n;
    }
    // How many hub rows of the dialog ended green.
    int greenRows(const Outcome& out) const {
        const sim::ProcessRecord* record = machine->process(out.result.processId);
        if (record == nullptr || !record->process) return -1;
        const auto& controls = record->process->simUi().state().controls;
        int green = 0;
        for (int bar : {IDC_HUB1_PROGRESS, IDC_HUB2_PROGRESS, IDC_HUB3_PROGRESS, IDC_HUB4_PROGRESS, IDC_HUB5_PROGRESS}) {
            const auto control = controls.find(bar);
            green += control != controls.end() && control->second.hasColour && control->second.colour == os::Rgb(50, 255, 50);
        }
        return green;
    }
    // The depths of the hubs in the order their processors were restarted.
    std::vector<int> resetDepths() const {
        std::vector<int> depths;
        const std::wstring mark = L"m_ucHubDepth=";
        for (const auto& line : machine->trace()) {
            if (line.text.find(L"unlock to do CPU rest") == std::wstring::npos) continue;
            depths.push_back(std::stoi(line.text.substr(line.text.find(mark) + mark.size())));
        }
        return depths;
    }

    Sandbox sandbox;
    std::unique_ptr<sim::Machine> machine;
    std::filesystem::path folder;  // the current machine's sandbox
    int machines = 0;
};

}  // namespace tests
