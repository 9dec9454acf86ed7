// What a simulated program's dialog shows: its title, whether the window is visible, and each control.
#pragma once

#include <map>
#include <string>

#include "os/types.h"

namespace sim {

struct ControlState {
    std::wstring text;
    bool visible = true;
    bool enabled = true;
    bool progress = false;
    bool defaultButton = false;
    int low = 0, high = 100, pos = 0, step = 10;
    bool hasColour = false;
    os::Colour colour = 0;     // text colour, or bar colour of a progress bar
    bool percentShown = true;  // progress bars that draw their percentage
    int fontHeight = 0;
    int order = 0;  // place in the dialog template: top to bottom as the resource lists the controls
};

struct DialogState {
    int resourceId = 0;
    std::wstring title;
    bool windowVisible = false;
    std::map<int, ControlState> controls;
};

}  // namespace sim
