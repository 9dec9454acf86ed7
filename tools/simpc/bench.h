// The benchmark: HubFlash updating cascades of 1, 2, 4, 8 and 16 hub controllers (sim/scenarios/cascade_machine.h),
// and 8 with the largest image, each in a fresh machine, with the virtual time of the run, the real time
// its simulation took, the requests the hubs were sent and how many hubs ended holding what was meant.
#pragma once

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "sim/machine/machine.h"

namespace simpc {

struct BenchRun {
    int hubs = 0;
    std::size_t firmwareBody = 0;  // bytes of the packaged image's body
    std::vector<int> levels;
    sim::Machine::RunResult result;
    nlohmann::json report;  // sim/report/run_report.h
    double realSeconds = 0;
};

// HubFlash run silently, as the installer runs it, on a cascade of `hubs` hub controllers whose packaged
// image holds a body of `firmwareBody` bytes; the machine lives in `sandbox` (a host folder that must not
// exist yet) for the run.
BenchRun RunBenchmark(int hubs, const std::filesystem::path& sandbox, std::size_t firmwareBody);

// Hubs whose firmware and configuration table are as meant in both images.
int HubsAsMeant(const nlohmann::json& report);

void PrintBenchmarkHeader(std::FILE* out);
void PrintBenchmarkRun(std::FILE* out, const BenchRun& run);

}  // namespace simpc
