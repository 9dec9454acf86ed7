// The resource script reader: any script and ids header are read without harm, and what was read,
// written out again as a plain script with numeric ids, reads back the same, places included.
#include <string>

#include "sim/adapter/rc_script.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(static_cast<char>(c));
    return out;
}

std::string Written(const sim::RcScript& rc) {
    std::string out;
    std::map<int, bool> ids;
    for (const auto& [id, controls] : rc.dialogs) ids[id] = true;
    for (const auto& [id, caption] : rc.dialogCaptions) ids[id] = true;
    for (const auto& [id, unused] : rc.dialogs.empty() && rc.dialogCaptions.empty() ? std::map<int, bool>{} : ids) {
        out += std::to_string(id) + " DIALOGEX 0, 0, 100, 50\n";
        if (auto c = rc.dialogCaptions.find(id); c != rc.dialogCaptions.end()) out += "CAPTION \"" + Narrow(c->second) + "\"\n";
        out += "BEGIN\n";
        if (auto d = rc.dialogs.find(id); d != rc.dialogs.end()) {
            for (const sim::RcControl& c : d->second) {
                const std::string head = " \"" + Narrow(c.text) + "\", " + std::to_string(c.id) + ", ";
                const std::string place = std::to_string(c.x) + ", " + std::to_string(c.y) + ", " +
                                          std::to_string(c.width) + ", " + std::to_string(c.height);
                const std::string style = c.visible ? "WS_CHILD" : "WS_CHILD | NOT WS_VISIBLE";
                const std::string windowClass = std::string("\"") +
                                                (c.percentText ? sim::kTextProgressClass : c.progress ? "msctls_progress32" : "Static") +
                                                "\"";
                // A button's place follows its id; a control names its window class and style first.
                if (c.button) {
                    out += "PUSHBUTTON" + head + place + ", " + style + (c.progress ? ", " + windowClass : "") + "\n";
                } else {
                    out += "CONTROL" + head + windowClass + ", " + style + ", " + place + "\n";
                }
            }
        }
        out += "END\n";
    }
    out += "STRINGTABLE\nBEGIN\n";
    for (const auto& [id, text] : rc.strings) out += "    " + std::to_string(id) + " \"" + Narrow(text) + "\"\n";
    out += "END\n";
    return out;
}

bool Same(const sim::RcScript& a, const sim::RcScript& b) {
    if (a.dialogs.size() != b.dialogs.size() || a.dialogCaptions != b.dialogCaptions || a.strings != b.strings) return false;
    for (const auto& [id, controls] : a.dialogs) {
        const auto other = b.dialogs.find(id);
        if (other == b.dialogs.end() || other->second.size() != controls.size()) return false;
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const sim::RcControl &x = controls[i], &y = other->second[i];
            if (x.id != y.id || x.text != y.text || x.visible != y.visible || x.progress != y.progress ||
                x.percentText != y.percentText || x.button != y.button || x.x != y.x || x.y != y.y ||
                x.width != y.width || x.height != y.height) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The ids header, then a NUL, then the script.
    const std::string input = fuzz::NarrowText(data, size);
    const std::size_t split = input.find('\0');
    const std::string defines = split == std::string::npos ? std::string() : input.substr(0, split);
    const std::string script = split == std::string::npos ? input : input.substr(split + 1);

    const sim::RcScript rc = sim::ParseRcScript(script, defines);
    for (const auto& [id, controls] : rc.dialogs) {
        FUZZ_CHECK(id >= 0);
        for (const auto& c : controls) FUZZ_CHECK(c.text.find(L'"') == std::wstring::npos);
    }
    // A string table entry names its id with a word: one under a negative id (a symbol the header leaves
    // undefined, or defines as negative) cannot be written with a number.
    sim::RcScript writable = rc;
    std::erase_if(writable.strings, [](const auto& entry) { return entry.first < 0; });
    FUZZ_CHECK(Same(sim::ParseRcScript(Written(writable), ""), writable));
    return 0;
}
