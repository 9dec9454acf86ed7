// Reads what the simulated PC needs from a program's resource script: the controls of its dialogs
// (id, initial text, place, whether it starts visible, whether it is a progress bar and whether that draws
// its percentage) and its string table.
// Symbolic ids are resolved through the #define lines of the ids header given with the script.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sim {

struct RcControl {
    int id = -1;
    std::wstring text;
    bool visible = true;
    bool progress = false;
    bool percentText = false;  // a text progress bar, which draws its percentage over the bar
    bool button = false;
    int x = 0, y = 0, width = 0, height = 0;  // in dialog units
};

// The window class of the text progress bar that the Windows adapter registers.
constexpr char kTextProgressClass[] = "TextProgressBar";

struct RcScript {
    std::map<int, std::vector<RcControl>> dialogs;
    std::map<int, std::wstring> dialogCaptions;
    std::map<int, std::wstring> strings;
};

// `script` is the .rc text; `defines` the text of the header that names its ids.
RcScript ParseRcScript(const std::string& script, const std::string& defines);

}  // namespace sim
