// Which of the events a fault rule matches the rule hits: its window. A device counts, for each of its
// rules and since the machine started, the events the rule matched; of those the first `skip` pass and the
// `times` after them are hit (by default every one). A scenario writes the window as the rule's "skip" and
// "times".
//
// Every rule that matches an event counts it, even when an earlier rule already hits it; an event is hit
// by the first rule, in the order the rules were given, whose window covers it. The counts are kept with
// the device's state (one per rule, in rule order), so that a saved machine goes on where it was; new rules
// start at 0, and rules that replace the others start them all anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

struct FaultWindow {
    std::uint32_t skip = 0;             // matching events let through before the fault starts
    std::uint32_t times = 0xFFFFFFFFu;  // matching events hit after that

    // Whether a match that follows `seen` earlier matches of its rule falls inside the window.
    bool covers(std::uint32_t seen) const { return seen >= skip && seen - skip < times; }
};

// The events each rule has matched so far, in rule order.
using FaultCounts = std::vector<std::uint32_t>;

// Counts one event against every rule whose `match` (a FaultWindow with what the rule matches) `matches`
// it, and gives the rule that hits it; nullptr when none does. `counts` has one count per rule.
template <class Rule, class Matches>
const Rule* FaultHit(const std::vector<Rule>& rules, FaultCounts& counts, Matches matches) {
    const Rule* hit = nullptr;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const FaultWindow& window = rules[i].match;
        if (!matches(rules[i].match)) continue;
        const std::uint32_t seen = counts[i]++;
        if (!hit && window.covers(seen)) hit = &rules[i];
    }
    return hit;
}

}  // namespace sim
