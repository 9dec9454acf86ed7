// Shows a simulated program's dialog as text while it runs, laid out as the dialog template places its
// controls: one line per row of the template (the status line, the overall bar, the version line, each
// hub row with its label, version and bar), texts with their colour and height, bars as
// [#####.....] with their colour, buttons as [OK] (disabled ones marked). A row is printed when it
// changes; a row whose only change is a moving bar at most once per interval of virtual time, so that an
// animated bar does not flood the output. Hidden controls and windows are not shown.
//
//       1.250s [1000] Velmora USB 3.0 Firmware Update Tool Ver 1.4.0.1
//       1.250s [1000] | Processing!! (blue, 40)
//       1.250s [1000] | [#########...........]
//       1.330s [1000] | Hub 1:  121306000201  [##..................] green
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace simpc {

// One row of the dialog as text: `text` as shown, `shape` the same with every bar's filling left out.
struct DialogRow {
    int top = 0;  // where the row starts in the template
    std::string text;
    std::string shape;
};
// The visible rows of a dialog, top to bottom; controls overlapping in height share a row, left to right.
std::vector<DialogRow> DialogRows(const sim::DialogState& state);

// The nearest of a few named colours ("red", "green", "blue", "orange", "white", "black").
std::string ColourName(os::Colour colour);

class DialogView {
public:
    static constexpr sim::Nanos kDefaultBarInterval = 5'000'000'000;
    explicit DialogView(std::FILE* out, sim::Nanos barInterval = kDefaultBarInterval)
        : out_(out), barInterval_(barInterval) {}

    // Prints the rows that changed in a way a person would notice.
    void update(sim::Nanos at, std::uint32_t processId, const sim::DialogState& state);
    // Prints the rows whose bars moved since they were last printed (at the end of a run).
    void flush(sim::Nanos at);

private:
    struct Printed {
        std::string text;
        std::string shape;
        sim::Nanos at = 0;
    };
    struct Window {
        bool visible = false;
        std::string title;
        std::map<int, Printed> rows;         // by row top, as last printed
        std::vector<DialogRow> latest;       // as last seen
    };
    void print(sim::Nanos at, std::uint32_t processId, const std::string& line);
    void printRow(sim::Nanos at, std::uint32_t processId, Window& window, const DialogRow& row);

    std::FILE* out_;
    sim::Nanos barInterval_;
    std::map<std::uint32_t, Window> windows_;
};

std::string Seconds(sim::Nanos at);

}  // namespace simpc
