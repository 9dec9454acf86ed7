/*
 * Turns snapshots of a program's dialog into text lines and prints those that changed enough.
 * DialogRows groups the visible controls into rows, each with a text and a shape, and
 * DialogView::update compares both with what it last printed for that process at the same row top.
 * A changed shape is printed at once, a change of text alone waits for the bar interval. No timer
 * runs, so a held change comes out with a later update or with flush.
 */
#include "tools/simpc/dialog_view.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <utility>

#include "sim/scenarios/scenario.h"

namespace simpc {

std::string Seconds(sim::Nanos at) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%9.3fs", static_cast<double>(at) / 1e9);
    return buffer;
}

namespace {

constexpr int kBarCells = 20;

struct NamedColour {
    const char* name;
    int r, g, b;
};
constexpr std::array<NamedColour, 6> kColours = {{{"red", 255, 0, 0},
                                                  {"green", 0, 255, 0},
                                                  {"blue", 0, 0, 255},
                                                  {"orange", 255, 165, 0},
                                                  {"white", 255, 255, 255},
                                                  {"black", 0, 0, 0}}};

// A control as text, and as shape (a bar without its filling and percentage).
std::pair<std::string, std::string> Render(const sim::ControlState& c) {
    if (c.progress) {
        // An empty or reversed range counts as 1, which avoids a division by zero. The clamp keeps
        // the filled cells within 0 to 20, so neither string length goes negative. Position 45 in
        // 0 to 100 gives 45 percent and 9 cells.
        const int span = c.high > c.low ? c.high - c.low : 1;
        const int percent = std::clamp((c.pos - c.low) * 100 / span, 0, 100);
        const int filled = percent * kBarCells / 100;
        std::string bar = "[" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "]";
        std::string shape = "[" + std::string(kBarCells, ' ') + "]";
        if (c.percentShown) bar += " " + std::to_string(percent) + "%";
        // The colour goes into the shape too, so a bar that changes colour is printed without
        // waiting for the interval.
        if (c.hasColour) {
            bar += " " + ColourName(c.colour);
            shape += " " + ColourName(c.colour);
        }
        return {bar, shape};
    }
    std::string text = sim::Narrow(c.text);
    if (c.button) {
        text = "[" + text + "]" + (c.enabled ? "" : " disabled");
    } else if (c.hasColour || c.fontHeight != 0) {
        std::string look;
        if (c.hasColour) look = ColourName(c.colour);
        if (c.fontHeight != 0) look += (look.empty() ? "" : ", ") + std::to_string(c.fontHeight);
        text += " (" + look + ")";
    }
    return {text, text};
}

bool Shows(const sim::ControlState& c) { return c.visible && (c.progress || !c.text.empty()); }

}  // namespace

std::string ColourName(os::Colour colour) {
    // Red is in the lowest byte: 0x00A5FF splits into 255, 165, 0, which is orange. The smallest
    // squared distance wins; on a tie, the earlier entry of kColours.
    const int r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    const NamedColour* nearest = &kColours[0];
    int best = INT_MAX;
    for (const NamedColour& named : kColours) {
        const int d = (r - named.r) * (r - named.r) + (g - named.g) * (g - named.g) + (b - named.b) * (b - named.b);
        if (d < best) {
            best = d;
            nearest = &named;
        }
    }
    return nearest->name;
}

std::vector<DialogRow> DialogRows(const sim::DialogState& state) {
    std::vector<const sim::ControlState*> shown;
    for (const auto& [id, c] : state.controls) {
        if (Shows(c)) shown.push_back(&c);
    }
    std::stable_sort(shown.begin(), shown.end(), [](const auto* a, const auto* b) {
        return a->y != b->y ? a->y < b->y : a->order < b->order;
    });
    std::vector<DialogRow> rows;
    std::vector<std::vector<const sim::ControlState*>> members;
    int bottom = INT_MIN;
    for (const sim::ControlState* c : shown) {
        // A control joins the row while its top lies above the lowest bottom edge so far. With
        // heights of 8, controls at 10 and 14 share a row reaching to 22; one at 20 joins it, one
        // at 22 starts the next.
        if (rows.empty() || c->y >= bottom) {
            rows.push_back(DialogRow{c->y, "", ""});
            members.emplace_back();
            // Counting a height of 0 as 1 puts controls with the same top in one row, so row tops
            // are distinct and can serve as keys.
            bottom = c->y + std::max(c->height, 1);
        } else {
            bottom = std::max(bottom, c->y + std::max(c->height, 1));
        }
        members.back().push_back(c);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::stable_sort(members[i].begin(), members[i].end(), [](const auto* a, const auto* b) { return a->x < b->x; });
        for (const sim::ControlState* c : members[i]) {
            const auto [text, shape] = Render(*c);
            const char* gap = rows[i].text.empty() ? "" : "  ";
            rows[i].text += gap + text;
            rows[i].shape += gap + shape;
        }
    }
    return rows;
}

void DialogView::print(sim::Nanos at, std::uint32_t processId, const std::string& line) {
    std::fprintf(out_, "%s [%u] %s\n", Seconds(at).c_str(), processId, line.c_str());
}

void DialogView::printRow(sim::Nanos at, std::uint32_t processId, Window& window, const DialogRow& row) {
    print(at, processId, "| " + row.text);
    window.rows[row.top] = Printed{row.text, row.shape, at};
}

void DialogView::update(sim::Nanos at, std::uint32_t processId, const sim::DialogState& state) {
    Window& window = windows_[processId];
    if (!state.windowVisible) {
        window.visible = false;
        return;
    }
    const std::string title = sim::Narrow(state.title);
    if (!window.visible || title != window.title) {
        // A window that (re)appears is shown whole.
        if (!window.visible) window.rows.clear();
        window.visible = true;
        window.title = title;
        print(at, processId, title);
    }
    window.latest = DialogRows(state);
    std::map<int, Printed> kept;
    for (const DialogRow& row : window.latest) {
        const auto printed = window.rows.find(row.top);
        if (printed == window.rows.end() || printed->second.shape != row.shape) {
            printRow(at, processId, window, row);
        } else if (printed->second.text != row.text && at - printed->second.at >= barInterval_) {
            printRow(at, processId, window, row);
        }
        // For a held row this keeps the old text and time, so the interval runs from the last
        // print.
        kept[row.top] = window.rows[row.top];
    }
    // A row that vanished is shown again whole when it comes back.
    window.rows = std::move(kept);
}

void DialogView::flush(sim::Nanos at) {
    for (auto& [processId, window] : windows_) {
        if (!window.visible) continue;
        for (const DialogRow& row : window.latest) {
            // update kept an entry for each of these rows, so the lookup finds what was printed.
            // printRow records the new text, and a second flush prints nothing more.
            if (window.rows[row.top].text != row.text) printRow(at, processId, window, row);
        }
    }
}

}  // namespace simpc
