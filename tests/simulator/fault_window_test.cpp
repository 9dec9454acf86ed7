// The window of a device's fault rules: which of the events a rule matches it hits, which rule hits an
// event that several match, and the counts every matching rule keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/fault_window.h"

namespace {

constexpr int kEvery = -1;
constexpr std::uint32_t kAll = 0xFFFFFFFFu;

struct KindMatch : sim::FaultWindow {
    int kind = kEvery;  // the kind of event the rule matches
};
struct Rule {
    KindMatch match;
};

Rule MakeRule(int kind, std::uint32_t skip, std::uint32_t times) {
    Rule rule;
    rule.match.kind = kind;
    rule.match.skip = skip;
    rule.match.times = times;
    return rule;
}

struct HitCase {
    std::string name;
    std::vector<Rule> rules;
    std::vector<int> events;               // the kind of each event, in order
    std::vector<std::optional<int>> hits;  // the rule that hits each event
    sim::FaultCounts counts;               // after the last event
};

class FaultHitTest : public ::testing::TestWithParam<HitCase> {};

TEST_P(FaultHitTest, TheFirstRuleWhoseWindowCoversAMatchHitsIt) {
    const HitCase& c = GetParam();
    sim::FaultCounts counts(c.rules.size(), 0);
    std::vector<std::optional<int>> hits;
    for (int event : c.events) {
        const Rule* hit = sim::FaultHit(c.rules, counts, [event](const KindMatch& m) {
            return m.kind == kEvery || m.kind == event;
        });
        hits.push_back(hit ? std::optional<int>(static_cast<int>(hit - c.rules.data())) : std::nullopt);
    }
    EXPECT_EQ(hits, c.hits);
    EXPECT_EQ(counts, c.counts);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FaultHitTest,
    ::testing::Values(
        HitCase{"EveryMatchByDefault", {MakeRule(1, 0, kAll)}, {1, 2, 1}, {0, std::nullopt, 0}, {2}},
        HitCase{"SkipThenTimes", {MakeRule(1, 2, 1)}, {1, 1, 1, 1}, {std::nullopt, std::nullopt, 0, std::nullopt}, {4}},
        HitCase{"NoTimesHitsNothing", {MakeRule(kEvery, 0, 0)}, {1, 2}, {std::nullopt, std::nullopt}, {2}},
        // Both rules count every event they match; where both windows cover one, the first rule hits it.
        HitCase{"EarlierRuleFirstAndEveryRuleCounts",
                {MakeRule(kEvery, 0, 2), MakeRule(1, 1, kAll)},
                {1, 1, 2, 1},
                {0, 0, std::nullopt, 1},
                {4, 3}}),
    [](const ::testing::TestParamInfo<HitCase>& info) { return info.param.name; });

struct CoverCase {
    std::uint32_t skip, times, seen;
    bool covered;
};

class FaultWindowTest : public ::testing::TestWithParam<CoverCase> {};

TEST_P(FaultWindowTest, CoversTheTimesAfterTheSkippedOnesWithoutWrapping) {
    const CoverCase& c = GetParam();
    sim::FaultWindow window;
    window.skip = c.skip;
    window.times = c.times;
    EXPECT_EQ(window.covers(c.seen), c.covered) << "skip " << c.skip << " times " << c.times << " seen " << c.seen;
}

INSTANTIATE_TEST_SUITE_P(Edges, FaultWindowTest,
                         ::testing::Values(CoverCase{3, 2, 2, false}, CoverCase{3, 2, 3, true}, CoverCase{3, 2, 4, true},
                                           CoverCase{3, 2, 5, false}, CoverCase{kAll - 1, kAll, kAll - 2, false},
                                           CoverCase{kAll - 1, kAll, kAll, true}, CoverCase{0, kAll, kAll, false},
                                           CoverCase{kAll, 1, 0, false}));

}  // namespace
