#include "sim/rc_script.h"

#include <charconv>
#include <regex>
#include <sstream>

namespace sim {

namespace {

std::wstring Widen(const std::string& s) {
    std::wstring out;
    for (unsigned char c : s) out += static_cast<wchar_t>(c);
    return out;
}

std::string Trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The number that starts `text`, as atoi reads it, but -1 (no id) for one that no int holds.
int IdNumber(const std::string& text) {
    int value = -1;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : -1;
}

}  // namespace

RcScript ParseRcScript(const std::string& script, const std::string& defines) {
    std::map<std::string, int> ids = {{"IDOK", 1}, {"IDCANCEL", 2}};
    std::regex defineLine(R"(^\s*#define\s+(\w+)\s+(-?\d+))");
    std::istringstream defs(defines);
    for (std::string line; std::getline(defs, line);) {
        std::smatch m;
        if (std::regex_search(line, m, defineLine)) ids[m[1]] = IdNumber(m[2].str());
    }
    auto idOf = [&](const std::string& token) {
        std::string t = Trim(token);
        if (!t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-')) return IdNumber(t);
        auto it = ids.find(t);
        return it == ids.end() ? -1 : it->second;
    };

    RcScript out;
    std::regex dialogHead(R"(^\s*(\w+)\s+DIALOG(EX)?\b)");
    std::regex caption(R"(^\s*CAPTION\s+\"([^\"]*)\")");
    std::regex control(R"(^\s*(\w+)\s+\"([^\"]*)\"\s*,\s*(-?\w+)\s*,(.*)$)");
    std::regex stringEntry(R"(^\s*(\w+)\s+\"([^\"]*)\")");
    std::istringstream in(script);
    int dialog = -1;
    bool inStrings = false, inBody = false;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        const std::string t = Trim(line);
        if (std::regex_search(line, m, dialogHead)) {
            dialog = idOf(m[1]);
            inBody = false;
            continue;
        }
        if (t == "STRINGTABLE") {
            inStrings = true;
            continue;
        }
        if (t == "BEGIN" || t == "{") {
            if (dialog >= 0) inBody = true;
            continue;
        }
        if (t == "END" || t == "}") {
            dialog = -1;
            inBody = false;
            inStrings = false;
            continue;
        }
        if (inStrings && std::regex_search(line, m, stringEntry)) {
            out.strings[idOf(m[1])] = Widen(m[2]);
            continue;
        }
        if (dialog >= 0 && !inBody && std::regex_search(line, m, caption)) {
            out.dialogCaptions[dialog] = Widen(m[1]);
            continue;
        }
        if (dialog >= 0 && inBody && std::regex_search(line, m, control)) {
            RcControl c;
            c.text = Widen(m[2]);
            c.id = idOf(m[3]);
            const std::string kind = m[1];
            const std::string rest = m[4];
            c.visible = rest.find("NOT WS_VISIBLE") == std::string::npos;
            c.progress = rest.find("msctls_progress32") != std::string::npos;
            c.button = kind.find("BUTTON") != std::string::npos;
            out.dialogs[dialog].push_back(c);
        }
    }
    return out;
}

}  // namespace sim
