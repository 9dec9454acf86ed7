// Reads what the simulated PC needs from a program's resource script: the controls of its dialogs
// (id, initial text, whether it starts visible, whether it is a progress bar) and its string table.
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
    bool button = false;
};

struct RcScript {
    std::map<int, std::vector<RcControl>> dialogs;
    std::map<int, std::wstring> dialogCaptions;
    std::map<int, std::wstring> strings;
};

// `script` is the .rc text; `defines` the text of the header that names its ids.
RcScript ParseRcScript(const std::string& script, const std::string& defines);

}  // namespace sim
