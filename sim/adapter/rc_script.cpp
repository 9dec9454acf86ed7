#include "sim/adapter/rc_script.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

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

// The number that starts `text`, as atoi reads it, but `otherwise` for one that no int holds (where atoi's
// result is undefined).
int LeadingNumber(const std::string& text, int otherwise) {
    int value = otherwise;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : otherwise;
}

// An id: -1 (no id) for one that no int holds.
int IdNumber(const std::string& text) { return LeadingNumber(text, -1); }

// White space and word characters as the C locale classes them.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A line of the script read from its start, one piece after another, each piece taken whole.
class LineCursor {
public:
    explicit LineCursor(std::string_view line) : rest_(line) {}

    // Passes white space; false when there was none.
    bool spaces() { return !take(IsSpace).empty(); }
    bool literal(std::string_view text) {
        if (rest_.substr(0, text.size()) != text) return false;
        rest_.remove_prefix(text.size());
        return true;
    }
    // The longest run of word characters (empty when none comes next).
    std::string_view word() { return take(IsWordCharacter); }
    std::string_view digits() { return take([](char c) { return c >= '0' && c <= '9'; }); }
    // A word with a minus sign before it or not.
    std::optional<std::string> signedWord() {
        const bool minus = literal("-");
        const std::string_view w = word();
        if (w.empty()) return std::nullopt;
        return (minus ? "-" : "") + std::string(w);
    }
    // A text in double quotes, which holds none.
    std::optional<std::string> quoted() {
        if (!literal("\"")) return std::nullopt;
        const std::size_t end = rest_.find('"');
        if (end == std::string_view::npos) return std::nullopt;
        std::string text(rest_.substr(0, end));
        rest_.remove_prefix(end + 1);
        return text;
    }
    bool wordCharacterNext() const { return !rest_.empty() && IsWordCharacter(rest_.front()); }
    std::string_view rest() const { return rest_; }

private:
    template <class Test>
    std::string_view take(Test test) {
        std::size_t n = 0;
        while (n < rest_.size() && test(rest_[n])) ++n;
        const std::string_view taken = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return taken;
    }

    std::string_view rest_;
};

// The lines the reader knows. Each starts the line, after white space; each name or word is whole.

// #define NAME NUMBER (anything may follow the number)
std::optional<std::pair<std::string, std::string>> DefineLine(std::string_view line) {
    LineCursor c(line);
    c.spaces();
    if (!c.literal("#define") || !c.spaces()) return std::nullopt;
    const std::string name(c.word());
    if (name.empty() || !c.spaces()) return std::nullopt;
    const bool minus = c.literal("-");
    const std::string_view digits = c.digits();
    if (digits.empty()) return std::nullopt;
    return std::make_pair(name, (minus ? "-" : "") + std::string(digits));
}

// NAME DIALOG or NAME DIALOGEX, as whole words: the dialog's name.
std::optional<std::string> DialogHead(std::string_view line) {
    LineCursor c(line);
    c.spaces();
    const std::string name(c.word());
    if (name.empty() || !c.spaces() || !c.literal("DIALOG")) return std::nullopt;
    c.literal("EX");
    if (c.wordCharacterNext()) return std::nullopt;
    return name;
}

// CAPTION "TEXT"
std::optional<std::string> CaptionLine(std::string_view line) {
    LineCursor c(line);
    c.spaces();
    if (!c.literal("CAPTION") || !c.spaces()) return std::nullopt;
    return c.quoted();
}

// WORD "TEXT" (a string table entry): the word and the text.
std::optional<std::pair<std::string, std::string>> WordAndText(std::string_view line) {
    LineCursor c(line);
    c.spaces();
    const std::string word(c.word());
    if (word.empty() || !c.spaces()) return std::nullopt;
    const std::optional<std::string> text = c.quoted();
    if (!text) return std::nullopt;
    return std::make_pair(word, *text);
}

struct ControlLine {
    std::string kind, text, id, rest;
};

// KIND "TEXT", ID, REST: REST to the end of the line, which holds no line break.
std::optional<ControlLine> ReadControlLine(std::string_view line) {
    LineCursor c(line);
    c.spaces();
    ControlLine out;
    out.kind = std::string(c.word());
    if (out.kind.empty() || !c.spaces()) return std::nullopt;
    std::optional<std::string> text = c.quoted();
    if (!text) return std::nullopt;
    out.text = std::move(*text);
    c.spaces();
    if (!c.literal(",")) return std::nullopt;
    c.spaces();
    std::optional<std::string> id = c.signedWord();
    if (!id) return std::nullopt;
    out.id = std::move(*id);
    c.spaces();
    if (!c.literal(",") || c.rest().find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    out.rest = std::string(c.rest());
    return out;
}

// The place of a control: after the id come x, y, width and height, except that a CONTROL line names its
// window class and style first.
void ReadPlace(const std::string& kind, const std::string& rest, RcControl& c) {
    std::vector<std::string> fields;
    std::istringstream in(rest);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(Trim(field));
    const std::size_t first = kind == "CONTROL" ? 2 : 0;
    int* place[] = {&c.x, &c.y, &c.width, &c.height};
    for (std::size_t i = 0; i < 4 && first + i < fields.size(); ++i) *place[i] = LeadingNumber(fields[first + i], 0);
}

}  // namespace

RcScript ParseRcScript(const std::string& script, const std::string& defines) {
    std::map<std::string, int> ids = {{"IDOK", 1}, {"IDCANCEL", 2}};
    std::istringstream defs(defines);
    for (std::string line; std::getline(defs, line);) {
        if (const auto define = DefineLine(line)) ids[define->first] = IdNumber(define->second);
    }
    auto idOf = [&](const std::string& token) {
        std::string t = Trim(token);
        if (!t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-')) return IdNumber(t);
        auto it = ids.find(t);
        return it == ids.end() ? -1 : it->second;
    };

    RcScript out;
    std::istringstream in(script);
    int dialog = -1;
    bool inStrings = false, inBody = false;
    for (std::string line; std::getline(in, line);) {
        const std::string t = Trim(line);
        if (const auto head = DialogHead(line)) {
            dialog = idOf(*head);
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
        if (inStrings) {
            if (const auto entry = WordAndText(line)) {
                out.strings[idOf(entry->first)] = Widen(entry->second);
                continue;
            }
        }
        if (dialog >= 0 && !inBody) {
            if (const auto caption = CaptionLine(line)) {
                out.dialogCaptions[dialog] = Widen(*caption);
                continue;
            }
        }
        if (dialog >= 0 && inBody) {
            if (const auto control = ReadControlLine(line)) {
                RcControl c;
                c.text = Widen(control->text);
                c.id = idOf(control->id);
                const std::string& kind = control->kind;
                const std::string& rest = control->rest;
                c.visible = rest.find("NOT WS_VISIBLE") == std::string::npos;
                c.percentText = rest.find(kTextProgressClass) != std::string::npos;
                c.progress = c.percentText || rest.find("msctls_progress32") != std::string::npos;
                c.button = kind.find("BUTTON") != std::string::npos;
                ReadPlace(kind, rest, c);
                out.dialogs[dialog].push_back(c);
            }
        }
    }
    return out;
}

}  // namespace sim
