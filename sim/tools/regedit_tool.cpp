/*
 * Imports a registry script in stages: the command line yields the file name and the silent
 * switch, the file's bytes become text, the text becomes logical lines, and the lines are carried
 * out in order. A section line sets the current key and the value lines after it apply to that
 * key, so their order matters. Keys and values are written through the system's registry
 * interface, while removals go to the machine's registry store. A line that cannot be parsed is
 * skipped and the import goes on.
 */
#include "sim/tools/regedit_tool.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "common/wide_text.h"
#include "sim/machine/machine.h"
#include "sim/adapter/sim_process.h"

namespace sim {
namespace {

constexpr wchar_t kLocalMachine[] = L"HKEY_LOCAL_MACHINE\\";

struct Arguments {
    bool silent = false;
    std::wstring file;
};

// The first word that is not /s becomes the file and later ones are ignored. Quotes keep blanks
// together: /s "C:\My Files\a.reg" gives silent mode and the file C:\My Files\a.reg.
Arguments ParseArguments(const std::wstring& commandLine) {
    Arguments args;
    std::size_t i = 0;
    while (i < commandLine.size()) {
        while (i < commandLine.size() && common::IsBlank(commandLine[i])) ++i;
        if (i >= commandLine.size()) break;
        std::wstring word;
        if (commandLine[i] == L'"') {
            const std::size_t close = commandLine.find(L'"', i + 1);
            // Without a closing quote the word runs to the end of the command line.
            word = commandLine.substr(i + 1, close == std::wstring::npos ? std::wstring::npos : close - i - 1);
            i = close == std::wstring::npos ? commandLine.size() : close + 1;
        } else {
            const std::size_t start = i;
            while (i < commandLine.size() && !common::IsBlank(commandLine[i])) ++i;
            word = commandLine.substr(start, i - start);
        }
        if (common::EqualsNoCase(word, L"/s")) {
            args.silent = true;
        } else if (args.file.empty()) {
            args.file = word;
        }
    }
    return args;
}

// The script as text: UTF-16 after its byte-order mark, else the system code page.
std::wstring Decode(os::System& system, const os::Bytes& bytes) {
    std::wstring text;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        // Starts behind the two mark bytes and reads the low byte first; an odd byte at the end is
        // dropped.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
        return text;
    }
    system.fromSystemCodePage(std::string(bytes.begin(), bytes.end()), text);
    return text;
}

// Logical lines: a line ending in a backslash goes on in the next one.
std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::wstring current;
    std::size_t from = 0;
    // With `<=` an empty text still gives one empty line. The loop ends because `from` becomes
    // size + 1 after the last line.
    while (from <= text.size()) {
        std::size_t end = text.find(L'\n', from);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(from, end - from);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        const std::wstring trimmed = common::Trim(line);
        // A section line is never continued, even if it ends in a backslash. For data,
        // `"a"=hex:01,\` followed by an indented `02` becomes `"a"=hex:01,02`, because the parts
        // are trimmed before they are joined.
        if (!trimmed.empty() && trimmed.back() == L'\\' && trimmed.front() != L'[') {
            current += trimmed.substr(0, trimmed.size() - 1);
        } else {
            lines.push_back(current + (current.empty() ? line : trimmed));
            current.clear();
        }
        from = end + 1;
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

// A quoted text with \\ and \" escapes, starting at `at` (the opening quote); `at` moves past the close.
std::optional<std::wstring> Quoted(const std::wstring& line, std::size_t& at) {
    if (at >= line.size() || line[at] != L'"') return std::nullopt;
    std::wstring out;
    for (std::size_t i = at + 1; i < line.size(); ++i) {
        if (line[i] == L'\\' && i + 1 < line.size()) {
            out += line[++i];
        } else if (line[i] == L'"') {
            // `at` changes only on success; if the closing quote is missing, it still points to
            // the opening one.
            at = i + 1;
            return out;
        } else {
            out += line[i];
        }
    }
    return std::nullopt;
}

// Reads one byte from each comma-separated part. Empty parts are skipped, so `01,,ff` gives 01 FF
// and an empty text gives empty data, but a single bad part rejects the whole list.
std::optional<os::Bytes> HexBytes(const std::wstring& text) {
    os::Bytes out;
    for (const std::wstring& part : [&] {
             std::vector<std::wstring> parts;
             std::size_t from = 0;
             while (from <= text.size()) {
                 std::size_t comma = text.find(L',', from);
                 if (comma == std::wstring::npos) comma = text.size();
                 parts.push_back(common::Trim(text.substr(from, comma - from)));
                 from = comma + 1;
             }
             return parts;
         }()) {
        if (part.empty()) continue;
        // This check must come before `std::stoul`, which throws on text without digits and would
        // accept a part with more than two of them.
        if (part.size() > 2 || part.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(part, nullptr, 16)));
    }
    return out;
}

// The N of hex(N): hexadecimal digits of a 32-bit type code, leading zeros allowed; nullopt for any
// other text or a code that needs more than 32 bits.
std::optional<std::uint32_t> ValueType(const std::wstring& digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t type = 0;
    for (wchar_t c : digits) {
        const int digit = c >= L'0' && c <= L'9'   ? c - L'0'
                          : c >= L'a' && c <= L'f' ? c - L'a' + 10
                          : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                   : -1;
        if (digit < 0) return std::nullopt;
        type = type * 16 + static_cast<std::uint64_t>(digit);
        // Testing after each digit keeps the 64-bit sum from overflowing on long input. 100000000
        // is refused at its ninth digit, while 000000007 passes as 7.
        if (type > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(type);
}

// Type code and raw bytes, in the form in which `setValue` takes them.
struct Value {
    std::uint32_t type = 0;
    os::Bytes data;
};

// The data after "=": "text", dword:XXXXXXXX, hex:.. or hex(N):..; nullopt for what is not set here.
std::optional<Value> ParseData(const std::wstring& text) {
    Value value;
    if (!text.empty() && text[0] == L'"') {
        std::size_t at = 0;
        const auto s = Quoted(text, at);
        if (!s) return std::nullopt;
        value.type = os::kRegSz;
        // Each character is stored as two bytes, low byte first, and the string's terminator
        // follows: "A" becomes 41 00 00 00.
        for (wchar_t c : *s) {
            value.data.push_back(static_cast<std::uint8_t>(c));
            value.data.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        value.data.insert(value.data.end(), {0, 0});
        return value;
    }
    const std::wstring lower = common::Trim(text);
    if (lower.rfind(L"dword:", 0) == 0) {
        const std::wstring digits = lower.substr(6);
        // At most eight hexadecimal digits fit in 32 bits, so the conversion below cannot throw or
        // lose bits. dword:1f is stored as 1F 00 00 00.
        if (digits.empty() || digits.size() > 8 || digits.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos) {
            return std::nullopt;
        }
        const auto v = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
        value.type = os::kRegDword;
        value.data = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                      static_cast<std::uint8_t>(v >> 24)};
        return value;
    }
    if (lower.rfind(L"hex", 0) == 0) {
        std::size_t colon = lower.find(L':');
        if (colon == std::wstring::npos) return std::nullopt;
        value.type = os::kRegBinary;
        if (lower.size() > 3 && lower[3] == L'(') {
            const std::size_t close = lower.find(L')');
            // The bracket must close before the colon that starts the data. hex(2):41,00 gives
            // type 2 with the bytes 41 00, whereas plain hex: keeps the binary type set above.
            if (close == std::wstring::npos || close > colon) return std::nullopt;
            const auto type = ValueType(lower.substr(4, close - 4));
            if (!type) return std::nullopt;
            value.type = *type;
        }
        const auto bytes = HexBytes(lower.substr(colon + 1));
        if (!bytes) return std::nullopt;
        value.data = *bytes;
        return value;
    }
    return std::nullopt;
}

}  // namespace

int RegeditMain(os::System& system, const std::wstring& commandLine) {
    const Arguments args = ParseArguments(commandLine);
    os::Bytes bytes;
    if (args.file.empty() || !system.files().readFile(args.file, bytes)) {
        if (!args.silent) system.ui().messageBox(L"Cannot import " + args.file, L"Registry Editor", os::kMbOk);
        return 1;
    }
    const std::vector<std::wstring> lines = Lines(Decode(system, bytes));
    const std::wstring header = lines.empty() ? std::wstring() : common::Trim(lines[0]);
    if (header != L"Windows Registry Editor Version 5.00" && header != L"REGEDIT4") {
        if (!args.silent) system.ui().messageBox(L"Cannot import " + args.file, L"Registry Editor", os::kMbOk);
        return 1;
    }

    os::Registry& registry = system.registry();
    // Removing is no call the programs need of the seam; the tool does it in the machine's registry.
    auto* process = dynamic_cast<SimProcess*>(&system);
    // Stays null when the system is not a `SimProcess`; removals are then skipped, while keys and
    // values are still set.
    RegistryStore* store = process != nullptr ? &process->machine().registry() : nullptr;
    std::optional<std::wstring> key;  // the section's key below HKEY_LOCAL_MACHINE, if it is one
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::wstring line = common::Trim(lines[n]);
        if (line.empty() || line[0] == L';') continue;
        if (line[0] == L'[') {
            // Forgetting the old key first matters: after a removed key, another hive or a
            // malformed heading, the value lines that follow are dropped at the `!key` test
            // instead of landing in the previous section's key.
            key.reset();
            // The last bracket closes the heading, so a key name may itself contain "]".
            const std::size_t close = line.rfind(L']');
            if (close == std::wstring::npos) continue;
            const bool remove = line.size() > 1 && line[1] == L'-';
            const std::wstring path = line.substr(remove ? 2 : 1, close - (remove ? 2 : 1));
            const std::wstring prefix = kLocalMachine;
            // The path must be longer than the prefix, so the hive alone is not accepted and the
            // key below it is never empty.
            if (path.size() > prefix.size() && common::EqualsNoCase(path.substr(0, prefix.size()), prefix)) {
                if (remove) {
                    if (store != nullptr) store->removeKey(path.substr(prefix.size()));
                    continue;
                }
                key = path.substr(prefix.size());
                // If the key cannot be created, the values of its section are skipped.
                if (registry.createKey(*key) != 0) key.reset();
            }
            continue;
        }
        if (!key) continue;
        std::wstring name;
        std::size_t at = 0;
        // "@" stands for the key's default value, so `name` stays empty.
        if (line[0] == L'@') {
            at = 1;
        } else if (auto quoted = Quoted(line, at)) {
            name = *quoted;
        } else {
            continue;
        }
        while (at < line.size() && common::IsBlank(line[at])) ++at;
        if (at >= line.size() || line[at] != L'=') continue;
        // This test comes before `ParseData`, which gives nullopt for a lone "-", so the removal
        // would be passed over.
        if (common::Trim(line.substr(at + 1)) == L"-") {
            if (store != nullptr) store->removeValue(*key, name);
            continue;
        }
        if (const auto value = ParseData(common::Trim(line.substr(at + 1)))) {
            registry.setValue(*key, name, value->type, value->data);
        }
    }
    // Lines skipped on the way change neither this message nor the exit code.
    if (!args.silent) {
        system.ui().messageBox(L"The keys and values contained in " + args.file + L" have been successfully added to the registry.",
                               L"Registry Editor", os::kMbOk | os::kMbIconInformation);
    }
    return 0;
}

}  // namespace sim
