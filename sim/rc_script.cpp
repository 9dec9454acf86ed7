/*
 * Turns resource script text into dialogs, captions and strings in one pass, line by line, with
 * regular expressions and not a full grammar. The #define lines are read first, because ids in the
 * script are looked up in that table. Three pieces of state carry over from line to line: the open
 * dialog, whether its body has begun, and whether a string table is open. An entry has to fit on
 * one line to be matched.
 */
#include "sim/rc_script.h"

#include <charconv>
#include <regex>
#include <sstream>
#include <vector>

namespace sim {

namespace {

// Each byte becomes the wide character of the same value, with no decoding; unsigned char keeps
// bytes from 0x80 up from turning negative.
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

// The number that starts `text`, as atoi reads it, but `otherwise` for one that no int holds (where atoi's
// result is undefined).
int LeadingNumber(const std::string& text, int otherwise) {
    // from_chars skips no leading blanks, so callers pass trimmed or digit-led text. It stops at
    // the first character that is no digit: "12 | x" gives 12, and text that starts with no number
    // gives `otherwise`.
    int value = otherwise;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : otherwise;
}

// An id: -1 (no id) for one that no int holds.
int IdNumber(const std::string& text) { return LeadingNumber(text, -1); }

// The place of a control: after the id come x, y, width and height, except that a CONTROL line names its
// window class and style first.
void ReadPlace(const std::string& kind, const std::string& rest, RcControl& c) {
    std::vector<std::string> fields;
    std::istringstream in(rest);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(Trim(field));
    // For CONTROL, `rest` splits into class, style, x, y, width, height, so x is field 2. A field
    // that is missing leaves its member alone; one that is no number sets it to 0.
    const std::size_t first = kind == "CONTROL" ? 2 : 0;
    int* place[] = {&c.x, &c.y, &c.width, &c.height};
    for (std::size_t i = 0; i < 4 && first + i < fields.size(); ++i) *place[i] = LeadingNumber(fields[first + i], 0);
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
            // A dialog whose id did not resolve stays at -1, so its body is never entered and its
            // controls are dropped.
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
            // An id that does not resolve is stored as -1, and the control is kept.
            c.id = idOf(m[3]);
            const std::string kind = m[1];
            const std::string rest = m[4];
            c.visible = rest.find("NOT WS_VISIBLE") == std::string::npos;
            c.percentText = rest.find(kTextProgressClass) != std::string::npos;
            c.progress = c.percentText || rest.find("msctls_progress32") != std::string::npos;
            c.button = kind.find("BUTTON") != std::string::npos;
            ReadPlace(kind, rest, c);
            out.dialogs[dialog].push_back(c);
        }
    }
    return out;
}

}  // namespace sim
