// What a simulated program's dialog shows: its title, whether the window is visible and in which layer, and
// each control.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "os/types.h"
#include "os/ui.h"

namespace sim {

struct ControlState {
    std::wstring text;
    bool visible = true;
    bool enabled = true;
    bool progress = false;
    bool button = false;
    bool defaultButton = false;
    int low = 0, high = 100, pos = 0, step = 10;
    bool hasColour = false;
    os::Colour colour = 0;     // text colour, or bar colour of a progress bar
    bool percentText = false;   // a text progress bar, which can draw its percentage over the bar
    bool percentShown = false;  // it does
    int fontHeight = 0;
    std::wstring fontFace;  // as the program set it; empty: the dialog's font
    bool fontBold = false;
    int order = 0;  // place in the dialog template: top to bottom as the resource lists the controls
    int x = 0, y = 0, width = 0, height = 0;  // place in the dialog template, in dialog units
};

// One SetWindowPos call on the dialog window, as the program made it.
struct WindowPosCall {
    os::WindowLayer layer = os::WindowLayer::notTopmost;
    std::uint32_t flags = 0;
    bool operator==(const WindowPosCall&) const = default;
};

struct DialogState {
    int resourceId = 0;
    std::wstring title;
    bool windowVisible = false;
    bool topmost = false;  // in the topmost layer, above every window that is not
    std::vector<WindowPosCall> windowPosCalls;  // in the order made
    std::map<int, ControlState> controls;
};

}  // namespace sim
