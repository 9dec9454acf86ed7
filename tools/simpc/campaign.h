// simpc campaign: a clean run of a program on a machine, then one run per fault point with that fault
// injected, each in its own simpc process, judged by the simulator's own verdict; a run that left a target
// not as meant is followed by a second run of the same command on the machine it left, the PC started
// again (tools/simpc/campaign_judge.h). At the end a table per fault kind and outcome, a JSON file of every
// point, and for every bad point the command that runs it alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simpc {

struct CampaignOptions {
    std::string simpc;    // the simpc program that runs each point
    std::string machine;  // a scenario file; empty: the demo machine `demo`
    std::string demo = "hubs";
    unsigned jobs = 1;
    std::uint64_t stride = 0;   // every n-th point of each fault kind (0: all)
    std::size_t sample = 0;     // a seeded sample of so many points (0: all)
    std::uint64_t seed = 1;     // the sample's, and each run's scheduler seed
    std::optional<std::size_t> point;  // this point alone
    std::string jsonFile;
    std::optional<std::uint32_t> powerBackMs = 2000;  // after a power loss; nothing: never
    double realTimeBoundSeconds = 600;  // a run that takes longer is stopped and judged a hang
    bool progress = true;
    std::vector<std::string> command;  // PROGRAM ARGS...
};

// Runs the campaign; 0 when no point was bad, 1 when one was, 2 when the campaign could not run (the clean
// run was no correct success, a file could not be written, ...), with the reason on stderr, or was stopped
// by SIGINT or SIGTERM (it then stops its runs and reports the points done).
int RunCampaign(const CampaignOptions& options);

}  // namespace simpc
