// What a campaign shows: the table per fault kind and outcome, the JSON file of every point, the progress
// line while it runs.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/simpc/campaign_judge.h"
#include "tools/simpc/fault_points.h"

namespace simpc {

// One point and what became of it.
struct PointResult {
    FaultPoint point;
    Judgement run;
    RecoveryJudgement recovery;  // recovery NotNeeded: no second run
    bool done = false;

    bool bad() const { return Bad(run.outcome) || Bad(recovery.recovery) || (recovery.recovery != Recovery::NotNeeded && Bad(recovery.run.outcome)); }
};

// Counts of outcomes and recoveries.
struct Tally {
    std::size_t points = 0;
    std::vector<std::size_t> outcomes = std::vector<std::size_t>(AllOutcomes().size());
    std::size_t reruns = 0;
    std::vector<std::size_t> recoveries = std::vector<std::size_t>(AllRecoveries().size());
    std::size_t bad = 0;

    void add(const PointResult& result);
};

// The rows of the table: each fault kind in the order of its first point, then "all".
std::vector<std::pair<std::string, Tally>> TallyByKind(const std::vector<PointResult>& results);

// The table as text, one line per fault kind and a last line for all.
std::string TableText(const std::vector<PointResult>& results);
// The table as JSON: {kind: {"points", outcome names..., "second runs", recovery names..., "bad"}}.
nlohmann::json TableJson(const std::vector<PointResult>& results);
nlohmann::json PointJson(const PointResult& result);

// "done/total, per outcome, time left" in one line.
std::string ProgressLine(const Tally& tally, std::size_t total, double elapsedSeconds);
std::string Duration(double seconds);

}  // namespace simpc
