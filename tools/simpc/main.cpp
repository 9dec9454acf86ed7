// simpc: builds or loads a simulated PC, runs one of the programs in it and reports what happened.
//
//   simpc run [--machine SCENARIO.json] [--keep DIR] [--trace] [--quiet] -- PROGRAM [ARGS...]
//   simpc demo-scenario                 prints the built-in demo machine
//   simpc make-firmware ...             writes a test firmware file (see --help)
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "sim/scenario.h"
#include "tools/simpc/dialog_view.h"
#include "tools/simpc/report.h"

namespace fs = std::filesystem;

namespace {

struct RunOptions {
    std::string machineFile;
    std::string keepDir;
    bool trace = false;
    bool quiet = false;
    std::vector<std::string> command;
};

std::wstring JoinCommandLine(const std::vector<std::string>& args) {
    std::wstring line;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i > 1) line += L" ";
        line += sim::Widen(args[i]);
    }
    return line;
}

int Run(const RunOptions& options) {
    nlohmann::json scenario;
    try {
        if (options.machineFile.empty()) {
            scenario = nlohmann::json::parse(sim::DemoScenarioText());
        } else {
            std::ifstream in(options.machineFile);
            if (!in) {
                std::fprintf(stderr, "simpc: cannot read %s\n", options.machineFile.c_str());
                return 2;
            }
            scenario = nlohmann::json::parse(in);
        }
    } catch (const nlohmann::json::exception& e) {
        std::fprintf(stderr, "simpc: %s: %s\n", options.machineFile.c_str(), e.what());
        return 2;
    }

    fs::path sandbox;
    if (options.keepDir.empty()) {
        sandbox = fs::temp_directory_path() / ("simpc-" + std::to_string(::getpid()));
        fs::remove_all(sandbox);
    } else {
        sandbox = fs::absolute(options.keepDir);
        if (fs::exists(sandbox) && !fs::is_empty(sandbox)) {
            std::fprintf(stderr, "simpc: %s is not empty\n", sandbox.c_str());
            return 2;
        }
    }

    int exitCode = 0;
    {
        sim::Machine machine(sandbox);
        sim::RegisterPrograms(machine);
        try {
            sim::LoadScenario(machine, scenario);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "simpc: %s\n", e.what());
            return 2;
        }
        simpc::DialogView view(stdout);
        if (!options.quiet) {
            machine.onDialogChange = [&](std::uint32_t pid, const sim::DialogState& state) {
                view.update(machine.scheduler().now(), pid, state);
            };
            machine.onMessageBox = [&](const sim::MessageBoxRecord& box) {
                std::printf("%s [%u] message box \"%s\": %s -> %s%s\n", simpc::Seconds(box.at).c_str(), box.processId,
                            sim::Narrow(box.caption).c_str(), sim::Narrow(box.text).c_str(),
                            simpc::AnswerName(box.answer), box.defaulted ? " (not in the scenario: default)" : "");
            };
        }
        if (options.trace) {
            machine.onTrace = [&](const sim::TraceLine& line) {
                std::printf("%s [%u] %s\n", simpc::Seconds(line.at).c_str(), line.processId,
                            simpc::OneLine(line.text).c_str());
            };
        }
        const std::wstring program = sim::Widen(options.command.front());
        if (!machine.program(program)) {
            std::fprintf(stderr, "simpc: no program called %s (HubFlash)\n", options.command.front().c_str());
            return 2;
        }
        const auto result = machine.run(program, JoinCommandLine(options.command));
        simpc::PrintReport(stdout, machine, result);
        exitCode = result.exitCode;
    }
    if (options.keepDir.empty()) fs::remove_all(sandbox);
    return exitCode;
}

}  // namespace

void addMakeFirmwareCommand(CLI::App& app);

int main(int argc, char** argv) {
    CLI::App app{"simpc: runs the update programs inside a simulated PC"};
    app.require_subcommand(1);

    RunOptions options;
    auto* run = app.add_subcommand("run", "run a program in a simulated machine");
    run->add_option("--machine", options.machineFile, "scenario file (JSON); the demo machine when absent");
    run->add_option("--keep", options.keepDir, "keep the machine's files in this (new or empty) folder");
    run->add_flag("--trace", options.trace, "print the programs' debug output");
    run->add_flag("--quiet", options.quiet, "do not show the dialog and message boxes");
    run->add_option("command", options.command, "PROGRAM [ARGS...]")->required();
    run->prefix_command(false);

    auto* demo = app.add_subcommand("demo-scenario", "print the built-in demo machine");
    addMakeFirmwareCommand(app);

    CLI11_PARSE(app, argc, argv);
    if (demo->parsed()) {
        std::cout << nlohmann::json::parse(sim::DemoScenarioText()).dump(2) << "\n";
        return 0;
    }
    return Run(options);
}
