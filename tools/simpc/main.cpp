// simpc: builds or loads a simulated PC, runs one of the programs in it and reports what happened.
//
//   simpc run [--machine SCENARIO.json|SAVED_DIR | --demo hubs|chain] [--keep DIR] [--trace] [--quiet]
//             [--report FILE] [--power-cycle] [--fault DEVICE:JSON]... -- PROGRAM [ARGS...]
//   simpc campaign [--machine SCENARIO.json | --demo hubs|chain] [-j N] [--stride N | --sample N]
//                  [--seed S] [--point N] [--json FILE] [--power-back-ms MS|never] -- PROGRAM [ARGS...]
//                                       every fault point of a run, each judged (tools/simpc/campaign.h)
//   simpc bench [--sizes 1,2,4,8,16] [--largest-image-sizes 8]
//                                       HubFlash on cascades of hub controllers: virtual and real time
//   simpc demo-scenario [--chain]       prints a built-in demo machine
//   simpc cascade-scenario --hubs N     prints the benchmark's machine of N hubs
//   simpc make-firmware ...             writes a test firmware file (see --help)
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <nlohmann/json.hpp>

#include "sim/scenarios/cascade_machine.h"
#include "sim/machine/json_text.h"
#include "sim/machine/machine_state.h"
#include "sim/machine/printable_text.h"
#include "sim/report/run_judgement.h"
#include "sim/scenarios/scenario.h"
#include "tools/simpc/bench.h"
#include "tools/simpc/campaign.h"
#include "tools/simpc/dialog_view.h"
#include "tools/simpc/machine_changes.h"
#include "tools/simpc/report.h"
#include "tools/simpc/run_watch.h"
#include "tools/simpc/temporary_folder.h"

namespace fs = std::filesystem;

namespace {

// What the run command was asked for, filled in by the parser in main. An empty machineFile means
// a demo machine, an empty keepDir a temporary folder, an empty reportFile no JSON report, and no
// seed the scheduler's own.
struct RunOptions {
    std::string machineFile;
    std::string demo = "hubs";
    std::string keepDir;
    std::string reportFile;
    bool trace = false;
    bool quiet = false;
    bool powerCycle = false;
    std::vector<std::string> faults;
    std::optional<std::uint64_t> seed;
    // The program's name comes first, its arguments after it. Run takes front() unchecked, which
    // the parser's required() makes valid.
    std::vector<std::string> command;
};

// Leaves out args[0], the program's name, and joins the rest with single spaces, adding no quotes:
// HubFlash, one, two gives "one two", and a program alone gives an empty line.
std::wstring JoinCommandLine(const std::vector<std::string>& args) {
    std::wstring line;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i > 1) line += L" ";
        line += sim::Widen(args[i]);
    }
    return line;
}

bool WriteReport(const std::string& path, const nlohmann::json& report) {
    std::ofstream out(path);
    out << report.dump(2) << "\n";
    // Closed before the test, since buffered text may fail only when it is written out. A file
    // that could not be opened also leaves the stream failed, so one test covers opening, writing
    // and closing.
    out.close();
    if (!out) {
        std::fprintf(stderr, "simpc: cannot write the report %s\n", path.c_str());
        return false;
    }
    return true;
}

// The built-in demo machines: HubFlash's own, and the whole chain from StorFlash.
std::string DemoText(const std::string& name) {
    return name == "chain" ? sim::ChainDemoScenarioText() : sim::DemoScenarioText();
}

// The machine the run starts from: a demo machine, a scenario file, or a saved machine's folder.
// A saved machine runs in its own folder only when --keep names that folder; otherwise in a copy, so
// that the save stays as it was.
std::unique_ptr<sim::Machine> OpenMachine(const RunOptions& options, const fs::path& sandbox) {
    std::error_code ec;
    // With the error code a missing path counts as no folder instead of throwing, and goes on to
    // the scenario branch, which reports that it cannot be read.
    if (!options.machineFile.empty() && fs::is_directory(options.machineFile, ec)) {
        // Before anything of it is read or copied: a link inside would lead outside the folder.
        sim::CheckSavedMachineFolder(options.machineFile);
        // symlink_status looks at the entry itself and does not follow it, so a link in the place
        // of the saved file is refused as well.
        if (!fs::is_regular_file(fs::symlink_status(fs::path(options.machineFile) / sim::kSavedMachineFile, ec))) {
            throw std::runtime_error(options.machineFile + " holds no saved machine (no " + sim::kSavedMachineFile + ")");
        }
        // equivalent compares the folders and not their spelling, so a relative and an absolute
        // path to one folder match. It yields false when the sandbox does not exist yet, which
        // leads to the copy.
        if (!fs::equivalent(options.machineFile, sandbox, ec)) {
            fs::copy(options.machineFile, sandbox, fs::copy_options::recursive);
        }
        return sim::LoadMachine(sandbox, options.machineFile);
    }
    nlohmann::json scenario;
    if (options.machineFile.empty()) {
        scenario = nlohmann::json::parse(DemoText(options.demo));
    } else {
        std::ifstream in(options.machineFile);
        if (!in) throw std::runtime_error("cannot read " + options.machineFile);
        scenario = sim::ParseJson(in, options.machineFile);
    }
    auto machine = std::make_unique<sim::Machine>(sandbox);
    sim::LoadScenario(*machine, scenario);
    return machine;
}

// Hooks the live output to the machine, so it has to be called before the run. The dialog callback
// holds references to machine and view, which must stay alive while the program runs. quiet and
// trace are independent: with both set, the trace lines are still printed.
void Observe(sim::Machine& machine, const RunOptions& options, simpc::DialogView& view) {
    if (!options.quiet) {
        machine.onDialogChange = [&](std::uint32_t pid, const sim::DialogState& state) {
            view.update(machine.scheduler().now(), pid, state);
        };
        machine.onMessageBox = [](const sim::MessageBoxRecord& box) {
            std::printf("%s [%u] message box \"%s\": %s -> %s%s\n", simpc::Seconds(box.at).c_str(), box.processId,
                        sim::PrintableText(sim::Narrow(box.caption)).c_str(),
                        sim::PrintableText(sim::Narrow(box.text)).c_str(), simpc::AnswerName(box.answer),
                        box.defaulted ? " (not in the scenario: default)" : "");
        };
    }
    if (options.trace) {
        machine.onTrace = [](const sim::TraceLine& line) {
            std::printf("%s [%u] %s\n", simpc::Seconds(line.at).c_str(), line.processId,
                        sim::PrintableText(simpc::OneLine(line.text)).c_str());
        };
    }
}

// Prepares the folder and the machine, then applies the power cycle, the faults and the seed, and
// only then runs the program, reports and saves. Failures it handles itself return 2; otherwise
// the program's exit code is returned.
int Run(const RunOptions& options) {
    // Declared before the machine and so destroyed after it, which keeps the folder in place as
    // long as the machine exists. With --keep its path is never set, as that folder has to stay.
    simpc::TemporaryFolder temporary;
    fs::path sandbox;
    if (options.keepDir.empty()) {
        // The process id gives runs going on at the same time a folder each; what an ended process
        // with the same id left behind is cleared first.
        sandbox = temporary.path = fs::temp_directory_path() / ("simpc-" + std::to_string(::getpid()));
        fs::remove_all(sandbox);
    } else {
        sandbox = fs::absolute(options.keepDir);
        std::error_code ec;
        // The folder may hold files only when it is the saved machine being run. Any other folder
        // must be new or empty, so that the save does not mix with what lies there.
        const bool inPlace = !options.machineFile.empty() && fs::equivalent(options.machineFile, sandbox, ec);
        if (!inPlace && fs::exists(sandbox) && !fs::is_empty(sandbox)) {
            std::fprintf(stderr, "simpc: %s is not empty\n", sandbox.c_str());
            return 2;
        }
    }

    std::unique_ptr<sim::Machine> machine;
    try {
        machine = OpenMachine(options, sandbox);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simpc: %s\n", e.what());
        return 2;
    }
    try {
        // Restarting comes first because it leaves every fault behind; faults added before it
        // would be lost.
        if (options.powerCycle) simpc::RestartPc(*machine);
        for (const std::string& fault : options.faults) simpc::InjectFault(*machine, simpc::ParseFaultInjection(fault));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simpc: %s\n", e.what());
        return 2;
    }
    // Set after the power cycle, so the seed governs the scheduler from here on and not during the
    // restart.
    if (options.seed) machine->scheduler().setSeed(*options.seed);
    sim::RegisterPrograms(*machine);
    const std::wstring program = sim::Widen(options.command.front());
    if (!machine->program(program)) {
        std::fprintf(stderr, "simpc: no program called %s (HubFlash, StorFlash)\n", options.command.front().c_str());
        return 2;
    }
    simpc::DialogView view(stdout);
    Observe(*machine, options, view);
    // Made before the run, like the judgement below, since the run changes the machine; both are
    // used afterwards for the reports.
    const simpc::RunWatch watch(*machine);
    const std::wstring commandLine = JoinCommandLine(options.command);
    const sim::RunJudgement judgement = sim::RunJudgement::Before(*machine, program, commandLine);
    const auto result = machine->run(program, commandLine);
    // Comes before PrintReport, which writes to the same stdout, so that dialog output does not
    // land behind the report.
    if (!options.quiet) view.flush(machine->scheduler().now());
    simpc::PrintReport(stdout, *machine, result, judgement);
    if (!options.reportFile.empty()) {
        if (!WriteReport(options.reportFile, watch.report(judgement, result, program))) return 2;
    }
    if (!options.keepDir.empty()) {
        try {
            sim::SaveMachine(*machine);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "simpc: saving the machine: %s\n", e.what());
            return 2;
        }
        std::printf("machine saved in %s\n", sandbox.c_str());
    }
    return result.exitCode;
}

// One row of the benchmark: a cascade of `hubs` hub controllers and the body size of its image.
struct BenchRow {
    int hubs;
    std::size_t firmwareBody;
};

// Runs the rows in order, each in a folder of its own that lasts for its turn. The first failure
// prints a message and returns 2, so the rows after it are not run; those already printed stand.
int Bench(const std::vector<BenchRow>& rows) {
    simpc::PrintBenchmarkHeader(stdout);
    for (const auto& [hubs, body] : rows) {
        simpc::TemporaryFolder sandbox;
        // The body size is part of the name because hub counts can repeat: the default rows hold 8
        // hubs twice, once with each image size.
        sandbox.path = fs::temp_directory_path() / ("simpc-bench-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(hubs) + "-" + std::to_string(body));
        fs::remove_all(sandbox.path);
        try {
            simpc::PrintBenchmarkRun(stdout, simpc::RunBenchmark(hubs, sandbox.path, body));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "simpc: bench of %d hubs: %s\n", hubs, e.what());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

void addMakeFirmwareCommand(CLI::App& app);

// Declares the commands, lets CLI11 parse, then acts on the one that was given. bench, campaign,
// cascade-scenario and demo-scenario each return from their own block; run comes last.
int main(int argc, char** argv) {
    CLI::App app{"simpc: runs the update programs inside a simulated PC"};
    app.require_subcommand(1);

    // The parser keeps references to this and the variables below and writes to them in
    // CLI11_PARSE, so they must live until then. What they hold before parsing serves as the
    // default.
    RunOptions options;
    auto* run = app.add_subcommand("run", "run a program in a simulated machine");
    auto* machineOption = run->add_option("--machine", options.machineFile,
                                          "scenario file (JSON) or folder of a saved machine; a demo machine when absent");
    // Excludes --machine because OpenMachine looks at demo only when machineFile is empty; given
    // together, --demo would be ignored without a word.
    run->add_option("--demo", options.demo,
                    "the demo machine: hubs (HubFlash with the driver installed) or chain (StorFlash, HubSetup, "
                    "HubFlash nested, no driver)")
        ->check(CLI::IsMember({"hubs", "chain"}))
        ->excludes(machineOption);
    run->add_option("--keep", options.keepDir,
                    "save the machine at the end into this folder (new or empty, or the --machine folder itself)");
    run->add_flag("--trace", options.trace, "print the programs' debug output");
    run->add_flag("--quiet", options.quiet, "do not show the dialog and message boxes");
    run->add_option("--report", options.reportFile,
                    "write the run report (JSON: exit code, status, time, requests, what each hub and bridge holds, "
                    "the simulator's verdict, the processes and their exit codes) here");
    run->add_flag("--power-cycle", options.powerCycle,
                  "the PC starts again before the run: every device powered and booted from its flash, what was "
                  "pending passed, every fault left behind")
        ->needs(machineOption);
    run->add_option("--fault", options.faults,
                    "DEVICE:JSON: adds faults in the device's scenario format (its \"faults\" object) to the "
                    "device with that id, for this run; may be given more than once");
    run->add_option("--seed", options.seed, "the seed of the scheduler's unordered choices (a fixed one when absent)");
    run->add_option("command", options.command, "PROGRAM [ARGS...]")->required();
    run->prefix_command(false);

    simpc::CampaignOptions campaignOptions;
    // hardware_concurrency may return 0 when it cannot tell, and max keeps at least one job.
    campaignOptions.jobs = std::max(1u, std::thread::hardware_concurrency());
    // Kept as text because it may be a number or the word never; it is turned into powerBackMs
    // after parsing.
    std::string powerBack = "2000";
    auto* campaign = app.add_subcommand("campaign", "run a program once per fault point and judge every run");
    auto* campaignMachine =
        campaign->add_option("--machine", campaignOptions.machine, "scenario file (JSON); a demo machine when absent");
    campaign->add_option("--demo", campaignOptions.demo, "the demo machine when no --machine: hubs or chain")
        ->check(CLI::IsMember({"hubs", "chain"}))
        ->excludes(campaignMachine);
    campaign->add_option("-j,--jobs", campaignOptions.jobs, "runs at a time (default: the processors)")
        ->check(CLI::Range(1u, 256u));
    auto* strideOption =
        campaign->add_option("--stride", campaignOptions.stride, "every n-th point of each device's fault kind");
    auto* sampleOption = campaign->add_option("--sample", campaignOptions.sample,
                                              "so many points drawn with the seed, every fault kind of every device in turn")
                             ->excludes(strideOption);
    campaign->add_option("--seed", campaignOptions.seed, "the sample's seed, also each run's scheduler seed (1)");
    campaign->add_option("--point", campaignOptions.point, "run this point alone (its number in the JSON file)")
        ->excludes(strideOption)
        ->excludes(sampleOption);
    campaign->add_option("--json", campaignOptions.jsonFile, "write every point and its outcome here");
    campaign->add_option("--power-back-ms", powerBack,
                         "how long a device that lost its power is without it (2000), or \"never\"");
    campaign->add_option("--real-time-bound", campaignOptions.realTimeBoundSeconds,
                         "seconds of real time after which a run is stopped and judged a hang (600)");
    // The leading exclamation mark makes this a negative flag in CLI11: giving --no-progress sets
    // progress to false.
    campaign->add_flag("!--no-progress", campaignOptions.progress, "show no progress line");
    campaign->add_option("command", campaignOptions.command, "PROGRAM [ARGS...]")->required();
    campaign->prefix_command(false);

    std::vector<int> benchSizes{1, 2, 4, 8, 16};
    std::vector<int> benchLargest{8};
    auto* bench = app.add_subcommand("bench", "run HubFlash on cascades of hub controllers and time it");
    const std::string hubCounts = "1 to " + std::to_string(sim::kMaxCascadeHubs);
    auto* sizesOption = bench->add_option("--sizes", benchSizes, "hub counts with the usual image, " + hubCounts)
                            ->delimiter(',')
                            ->check(CLI::Range(1, sim::kMaxCascadeHubs));
    auto* largestOption =
        bench->add_option("--largest-image-sizes", benchLargest, "hub counts with the largest image, " + hubCounts)
            ->delimiter(',')
            ->check(CLI::Range(1, sim::kMaxCascadeHubs));

    auto* demo = app.add_subcommand("demo-scenario", "print a built-in demo machine");
    bool chainDemo = false;
    demo->add_flag("--chain", chainDemo, "the machine of the whole chain from StorFlash");
    int cascadeHubs = 8;
    auto* cascade = app.add_subcommand("cascade-scenario", "print the benchmark's machine of a number of hubs");
    cascade->add_option("--hubs", cascadeHubs, "hub controllers, 1 to " + std::to_string(sim::kMaxCascadeHubs) +
                                                   " (8: three levels, 16: four, 62: five)")
        ->check(CLI::Range(1, sim::kMaxCascadeHubs));
    addMakeFirmwareCommand(app);

    CLI11_PARSE(app, argc, argv);
    if (bench->parsed()) {
        // Rows asked for by one option leave out the other's defaults.
        if (sizesOption->count() > 0 && largestOption->count() == 0) benchLargest.clear();
        if (largestOption->count() > 0 && sizesOption->count() == 0) benchSizes.clear();
        std::vector<BenchRow> rows;
        // With neither option this makes six rows: 1, 2, 4, 8 and 16 hubs with the usual image,
        // then 8 with the largest. With --sizes 1,2 alone it makes two, both with the usual image.
        for (int hubs : benchSizes) rows.push_back({hubs, sim::kCascadeFirmwareBody});
        for (int hubs : benchLargest) rows.push_back({hubs, sim::kLargestFirmwareBody});
        return Bench(rows);
    }
    if (campaign->parsed()) {
        if (powerBack != "never") {
            try {
                std::size_t used = 0;
                const unsigned long ms = std::stoul(powerBack, &used);
                // stoul stops at the first character it cannot use: of "2000ms" it reads 4 of 6
                // characters, so the comparison refuses it. The upper bound keeps the cast to 32
                // bits from changing the value. The exceptions of stoul itself, for text without a
                // number or one too large, end in the same handler as this throw.
                if (used != powerBack.size() || ms > 0xFFFFFFFFul) throw std::out_of_range(powerBack);
                campaignOptions.powerBackMs = static_cast<std::uint32_t>(ms);
            } catch (const std::exception&) {
                std::fprintf(stderr, "simpc campaign: --power-back-ms: milliseconds or \"never\", not %s\n", powerBack.c_str());
                return 2;
            }
        } else {
            campaignOptions.powerBackMs.reset();
        }
        std::error_code ec;
        // The path of the running executable, read from Linux's /proc, does not depend on how
        // simpc was called. With the error code a failure gives an empty path, and argv[0] then
        // takes its place.
        campaignOptions.simpc = fs::read_symlink("/proc/self/exe", ec).string();
        if (campaignOptions.simpc.empty()) campaignOptions.simpc = fs::absolute(argv[0]).string();
        // An empty name must stay empty, as it selects the demo machine; a given one is made
        // absolute so that it holds from any working directory.
        if (!campaignOptions.machine.empty()) campaignOptions.machine = fs::absolute(campaignOptions.machine).string();
        return simpc::RunCampaign(campaignOptions);
    }
    if (cascade->parsed()) {
        std::cout << sim::CascadeScenario(sim::CascadeLevels(cascadeHubs)).dump(2) << "\n";
        return 0;
    }
    if (demo->parsed()) {
        std::cout << nlohmann::json::parse(DemoText(chainDemo ? "chain" : "hubs")).dump(2) << "\n";
        return 0;
    }
    // Caught here so that the stack unwinds and the run's temporary folder goes, whatever failed.
    try {
        // Run handles failures in opening, changing and saving the machine itself; what it lets
        // through, such as an exception out of machine->run, is reported here.
        return Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simpc: %s\n", e.what());
        return 2;
    }
}
