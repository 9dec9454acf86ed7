#include "tools/simpc/dialog_view.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "sim/scenario.h"

namespace simpc {

std::string Seconds(sim::Nanos at) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%9.3fs", static_cast<double>(at) / 1e9);
    return buffer;
}

namespace {

std::string Bar(const sim::ControlState& c) {
    const int span = c.high > c.low ? c.high - c.low : 1;
    const int percent = (c.pos - c.low) * 100 / span;
    std::string bar = "[";
    for (int i = 0; i < 20; ++i) bar += i < percent / 5 ? '#' : '.';
    return bar + "] " + std::to_string(percent) + "%";
}

}  // namespace

void DialogView::update(sim::Nanos at, std::uint32_t processId, const sim::DialogState& state) {
    if (!state.windowVisible) return;
    // Texts first: they are what a person reads. Bars follow, on lines of their own.
    std::vector<std::pair<int, const sim::ControlState*>> inOrder;
    for (const auto& [id, c] : state.controls) inOrder.emplace_back(id, &c);
    std::stable_sort(inOrder.begin(), inOrder.end(),
                     [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
    std::string texts, bars;
    for (const auto& [id, control] : inOrder) {
        const sim::ControlState& c = *control;
        if (!c.visible) continue;
        if (c.progress) {
            bars += "    bar " + std::to_string(id) + " " + Bar(c) + "\n";
        } else if (!c.defaultButton && !c.text.empty()) {
            texts += " | " + sim::Narrow(c.text);
        }
    }
    const std::string frame = sim::Narrow(state.title) + texts;
    const bool textChanged = frame != last_;
    // Progress alone is shown at most once per virtual second.
    if (!textChanged && at - lastProgressAt_ < 1'000'000'000) return;
    if (!textChanged && bars.empty()) return;
    last_ = frame;
    lastProgressAt_ = at;
    std::fprintf(out_, "%s [%u] %s\n%s", Seconds(at).c_str(), processId, frame.c_str(), bars.c_str());
}

}  // namespace simpc
