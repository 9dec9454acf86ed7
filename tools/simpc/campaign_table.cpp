/*
 * Counts judged points and turns the counts into a text table, JSON and a progress line. A
 * counter's place is its outcome's position in AllOutcomes() or its recovery's in AllRecoveries();
 * the adding, the columns and the progress line all rely on that same position. Both forms of the
 * table take their rows from TallyByKind and their headings and counts from Columns, and so show
 * the same numbers. PointJson writes a single point without any counting.
 */
#include "tools/simpc/campaign_table.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace simpc {
namespace {

using nlohmann::json;

std::size_t OutcomeSlot(Outcome outcome) {
    const auto& all = AllOutcomes();
    return static_cast<std::size_t>(std::find(all.begin(), all.end(), outcome) - all.begin());
}

// NotNeeded is not in AllRecoveries(), so it would give the slot one past the last counter;
// Tally::add tests for it before asking.
std::size_t RecoverySlot(Recovery recovery) {
    const auto& all = AllRecoveries();
    return static_cast<std::size_t>(std::find(all.begin(), all.end(), recovery) - all.begin());
}

// The table's columns: a heading and the count it shows.
struct Column {
    std::string heading;
    // A plain function pointer, so the lambdas in Columns capture nothing and get their index
    // through `slot`.
    std::size_t (*count)(const Tally&, std::size_t slot);
    std::size_t slot;
};

std::vector<Column> Columns() {
    std::vector<Column> columns{{"points", [](const Tally& t, std::size_t) { return t.points; }, 0}};
    for (std::size_t i = 0; i < AllOutcomes().size(); ++i) {
        columns.push_back({OutcomeName(AllOutcomes()[i]), [](const Tally& t, std::size_t s) { return t.outcomes[s]; }, i});
    }
    columns.push_back({"second runs", [](const Tally& t, std::size_t) { return t.reruns; }, 0});
    for (std::size_t i = 0; i < AllRecoveries().size(); ++i) {
        columns.push_back({RecoveryName(AllRecoveries()[i]), [](const Tally& t, std::size_t s) { return t.recoveries[s]; }, i});
    }
    columns.push_back({"bad", [](const Tally& t, std::size_t) { return t.bad; }, 0});
    return columns;
}

}  // namespace

void Tally::add(const PointResult& result) {
    ++points;
    ++outcomes[OutcomeSlot(result.run.outcome)];
    if (result.recovery.recovery != Recovery::NotNeeded) {
        ++reruns;
        ++recoveries[RecoverySlot(result.recovery.recovery)];
    }
    // A point whose two runs are both bad still counts once, so "bad" can be less than the sum of
    // the bad columns.
    if (result.bad()) ++bad;
}

std::vector<std::pair<std::string, Tally>> TallyByKind(const std::vector<PointResult>& results) {
    std::vector<std::pair<std::string, Tally>> rows;
    Tally all;
    for (const PointResult& r : results) {
        if (!r.done) continue;
        auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& e) { return e.first == r.point.kind; });
        // The insertion may move the rows in memory, so the iterator is taken anew from its
        // result.
        if (row == rows.end()) row = rows.insert(rows.end(), {r.point.kind, Tally{}});
        row->second.add(r);
        all.add(r);
    }
    // Added even when no point is done, as a row of zeros.
    rows.emplace_back("all", all);
    return rows;
}

std::string TableText(const std::vector<PointResult>& results) {
    const auto rows = TallyByKind(results);
    const auto columns = Columns();
    std::size_t kindWidth = 10;
    for (const auto& row : rows) kindWidth = std::max(kindWidth, row.first.size());
    std::ostringstream out;
    out << std::string(kindWidth, ' ');
    for (const Column& c : columns) out << " | " << c.heading;
    out << "\n";
    for (const auto& [kind, tally] : rows) {
        out << kind << std::string(kindWidth - kind.size(), ' ');
        for (const Column& c : columns) {
            const std::string n = std::to_string(c.count(tally, c.slot));
            // Numbers are set right under their heading: 42 under "points" gets four spaces. The
            // comparison keeps the unsigned subtraction from wrapping when a number is wider than
            // its heading.
            out << " | " << std::string(c.heading.size() > n.size() ? c.heading.size() - n.size() : 0, ' ') << n;
        }
        out << "\n";
    }
    return out.str();
}

json TableJson(const std::vector<PointResult>& results) {
    json table = json::object();
    for (const auto& [kind, tally] : TallyByKind(results)) {
        json row = json::object();
        for (const Column& c : Columns()) row[c.heading] = c.count(tally, c.slot);
        table[kind] = row;
    }
    return table;
}

json PointJson(const PointResult& r) {
    json j = {{"index", r.point.index},
              {"device", r.point.device},
              {"kind", r.point.kind},
              {"position", r.point.position},
              {"fault", r.point.faults},
              {"outcome", OutcomeName(r.run.outcome)},
              {"why", r.run.why},
              {"bad", r.bad()}};
    if (r.recovery.recovery != Recovery::NotNeeded) {
        j["second_run"] = {{"recovery", RecoveryName(r.recovery.recovery)},
                           {"why", r.recovery.why},
                           {"outcome", OutcomeName(r.recovery.run.outcome)},
                           {"outcome_why", r.recovery.run.why}};
    }
    return j;
}

std::string Duration(double seconds) {
    // Rounded before the unit is chosen, so 59.6 becomes 60 and gives "1m00s" rather than "60s";
    // 3725.4 gives "1h02m05s".
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ldh%02ldm%02lds", s / 3600, s / 60 % 60, s % 60);
    } else if (s >= 60) {
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lds", s);
    }
    return text;
}

std::string ProgressLine(const Tally& tally, std::size_t total, double elapsedSeconds) {
    std::ostringstream out;
    out << tally.points << "/" << total;
    for (std::size_t i = 0; i < AllOutcomes().size(); ++i) {
        if (tally.outcomes[i] != 0) out << ", " << OutcomeName(AllOutcomes()[i]) << " " << tally.outcomes[i];
    }
    for (std::size_t i = 0; i < AllRecoveries().size(); ++i) {
        if (tally.recoveries[i] != 0) out << ", " << RecoveryName(AllRecoveries()[i]) << " " << tally.recoveries[i];
    }
    // The mean time per point so far, times the points to go: 10 of 40 points in 60 seconds make 6
    // seconds each and "3m00s left". The test avoids a division by zero before the first point and
    // drops the estimate at the end.
    if (tally.points > 0 && tally.points < total) {
        out << ", " << Duration(elapsedSeconds / tally.points * (total - tally.points)) << " left";
    }
    return out.str();
}

}  // namespace simpc
