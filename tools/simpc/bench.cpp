/*
 * Runs HubFlash on one simulated cascade and prints the result as a table row. RunBenchmark fills
 * a BenchRun: it builds the machine, loads the scenario, registers the programs, opens the record,
 * runs, and has the record make the JSON report. PrintBenchmarkRun takes most of its columns from
 * that report and lets HubsAsMeant count the hubs in it.
 */
#include "tools/simpc/bench.h"

#include <chrono>
#include <string>

#include "resources/hubflash_ids.h"
#include "sim/scenarios/cascade_machine.h"
#include "sim/report/run_report.h"
#include "sim/scenarios/scenario.h"

namespace simpc {
namespace {

constexpr wchar_t kProgram[] = L"HubFlash";
constexpr wchar_t kCommandLine[] = L"/S";

// Joins the levels with plus signs: {1, 2, 4} gives "1+2+4", and no levels give an empty text.
std::string LevelsText(const std::vector<int>& levels) {
    std::string text;
    for (int n : levels) text += (text.empty() ? "" : "+") + std::to_string(n);
    return text;
}

}  // namespace

BenchRun RunBenchmark(int hubs, const std::filesystem::path& sandbox, std::size_t firmwareBody) {
    BenchRun run;
    run.hubs = hubs;
    run.firmwareBody = firmwareBody;
    run.levels = sim::CascadeLevels(hubs);
    sim::Machine machine(sandbox);
    sim::LoadScenario(machine, sim::CascadeScenario(run.levels, firmwareBody));
    sim::RegisterPrograms(machine);
    const sim::RunRecord record = sim::RunRecord::Before(machine, kProgram, kCommandLine);
    // The clock spans machine.run alone, so setting up the machine and making the report don't
    // count.
    const auto start = std::chrono::steady_clock::now();
    run.result = machine.run(kProgram, kCommandLine);
    run.realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.report = record.report(machine, run.result, IDC_STATUS);
    return run;
}

// One image with wrong firmware or a wrong table discounts its whole hub; a missing key throws.
int HubsAsMeant(const nlohmann::json& report) {
    int count = 0;
    for (const auto& hub : report.at("hub_controllers")) {
        bool asMeant = true;
        for (const auto& image : hub.at("images")) {
            asMeant = asMeant && image.at("firmware_as_meant") == true && image.at("configuration_table_as_meant") == true;
        }
        count += asMeant ? 1 : 0;
    }
    return count;
}

void PrintBenchmarkHeader(std::FILE* out) {
    std::fprintf(out, "%5s %-10s %6s %5s %9s %9s %13s %10s  %s\n", "hubs", "levels", "body", "exit", "as meant",
                 "requests", "virtual time", "real time", "status");
}

void PrintBenchmarkRun(std::FILE* out, const BenchRun& run) {
    const std::string exit = run.result.hung ? "hung" : std::to_string(run.result.exitCode);
    const std::string asMeant = std::to_string(HubsAsMeant(run.report)) + "/" + std::to_string(run.hubs);
    const auto& status = run.report.at("status_text");
    // The widths match the header's: 12 digits plus the "s" fill its 13 columns, 9 plus "s" its
    // 10.
    std::fprintf(out, "%5d %-10s %6zu %5s %9s %9llu %12.3fs %9.3fs  %s\n", run.hubs, LevelsText(run.levels).c_str(),
                 run.firmwareBody, exit.c_str(), asMeant.c_str(),
                 static_cast<unsigned long long>(run.report.at("requests").at("total").get<std::uint64_t>()),
                 run.report.at("virtual_time_ms").get<double>() / 1000.0, run.realSeconds,
                 status.is_string() ? status.get<std::string>().c_str() : "-");
}

}  // namespace simpc
