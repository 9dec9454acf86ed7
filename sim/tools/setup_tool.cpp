/*
 * Reads an INF file into sections and strings, then carries out one install section with
 * `SetupApi`. That section's lines run in file order, copying files and editing multi-string,
 * string and DWORD values, and the matching .Services section follows. Lists in the install
 * section name further sections, whose lines have their %name% parts replaced before use. Copies
 * and registry edits go through the system's interfaces, while the version of a copied driver is
 * set in the machine's file store. Most steps that fail are passed over silently, and the exit
 * code does not show them.
 */
#include "sim/tools/setup_tool.h"

#include <map>
#include <sstream>
#include <vector>

#include "common/wide_text.h"
#include "sim/adapter/sim_process.h"

namespace sim {
namespace {

using common::EqualsNoCase;
using common::Trim;
using common::UpperCase;

// Compared with the upper-cased first word, so it must stay in upper case; the command line may
// have no blank around the comma.
constexpr wchar_t kSetupFunction[] = L"SETUPAPI,INSTALLHINFSECTION";
constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";
constexpr std::uint32_t kAddRegMultiSzAppend = 0x00010008;
constexpr std::uint32_t kAddRegDword = 0x00010001;
constexpr std::uint32_t kAddRegString = 0;
constexpr std::uint32_t kDelRegMultiSzString = 0x00018002;
constexpr wchar_t kDriversDirId[] = L"12";

using Section = std::vector<std::wstring>;

// An INF file: its sections by upper-cased name, each a list of lines without comments.
struct Inf {
    std::map<std::wstring, Section> sections;
    std::map<std::wstring, std::wstring> strings;  // by upper-cased key

    // An absent section yields a shared empty list, so callers can loop over the result without a
    // check. The reference otherwise points into this Inf and must not outlive it.
    const Section& section(const std::wstring& name) const {
        static const Section kNone;
        auto it = sections.find(UpperCase(name));
        return it == sections.end() ? kNone : it->second;
    }
    // The value of `key = value` in a section; empty when absent.
    std::wstring value(const std::wstring& sectionName, const std::wstring& key) const;
    std::wstring expand(const std::wstring& text) const;
};

// Comments start at a ";" outside quotes.
std::wstring WithoutComment(const std::wstring& line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == L'"') quoted = !quoted;
        if (line[i] == L';' && !quoted) return line.substr(0, i);
    }
    return line;
}

// Removes one surrounding pair of quotes and leaves inner ones. The length check keeps a lone
// quote from counting as both the opening and the closing one.
std::wstring Unquoted(const std::wstring& text) {
    const std::wstring t = Trim(text);
    return t.size() >= 2 && t.front() == L'"' && t.back() == L'"' ? t.substr(1, t.size() - 2) : t;
}

// Commas inside quotes do not split, and the quotes stay in the field for `Unquoted` to remove
// later. `a,,"b,c"` gives three fields, the second empty. Even an empty text gives one empty
// field, so the result is never empty.
std::vector<std::wstring> Fields(const std::wstring& text) {
    std::vector<std::wstring> fields;
    std::wstring field;
    bool quoted = false;
    for (wchar_t c : text) {
        if (c == L'"') quoted = !quoted;
        if (c == L',' && !quoted) {
            fields.push_back(Trim(field));
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(Trim(field));
    return fields;
}

// Splits at the first "=", so the value may contain more of them. A line without one becomes a key
// with an empty value.
std::pair<std::wstring, std::wstring> KeyValue(const std::wstring& line) {
    const std::size_t eq = line.find(L'=');
    if (eq == std::wstring::npos) return {Trim(line), L""};
    return {Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
}

Inf ParseInf(const std::wstring& text) {
    Inf inf;
    Section* current = nullptr;
    std::wistringstream lines(text);
    for (std::wstring line; std::getline(lines, line);) {
        line = Trim(WithoutComment(line));
        if (line.empty()) continue;
        if (line.front() == L'[' && line.back() == L']') {
            // A heading that appears again adds to the same list. `current` stays valid as
            // sections are added because a std::map does not move its elements. Lines before the
            // first heading are dropped.
            current = &inf.sections[UpperCase(Trim(line.substr(1, line.size() - 2)))];
        } else if (current) {
            current->push_back(line);
        }
    }
    // The strings are gathered only after the whole file has been read, since their section may
    // stand anywhere in it.
    for (const std::wstring& line : inf.section(L"Strings")) {
        const auto [key, value] = KeyValue(line);
        inf.strings[UpperCase(key)] = Unquoted(value);
    }
    return inf;
}

std::wstring Inf::value(const std::wstring& sectionName, const std::wstring& key) const {
    for (const std::wstring& line : section(sectionName)) {
        const auto [k, v] = KeyValue(line);
        // The first line with the key wins, and its value is returned without expansion or removal
        // of quotes.
        if (EqualsNoCase(k, key)) return v;
    }
    return {};
}

// Replaces in a single pass, so text that came from a string is not expanded again. An unknown
// name keeps its percent signs, and a "%" without a partner is copied as it is.
std::wstring Inf::expand(const std::wstring& text) const {
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t close = text[i] == L'%' ? text.find(L'%', i + 1) : std::wstring::npos;
        if (close == std::wstring::npos) {
            out += text[i++];
            continue;
        }
        const std::wstring key = text.substr(i + 1, close - i - 1);
        auto it = strings.find(UpperCase(key));
        out += it != strings.end() ? it->second : L"%" + key + L"%";
        i = close + 1;
    }
    return out;
}

// Each text gets a two-byte terminator and one more ends the list: A and B become 41 00 00 00 42
// 00 00 00 00 00. An empty list is just 00 00.
os::Bytes MultiSz(const std::vector<std::wstring>& texts) {
    os::Bytes data;
    for (const std::wstring& t : texts) {
        const auto bytes = common::ToUtf16Le(t);
        data.insert(data.end(), bytes.begin(), bytes.end());
        data.insert(data.end(), {0, 0});
    }
    data.insert(data.end(), {0, 0});
    return data;
}

std::vector<std::wstring> MultiSzTexts(const os::Bytes& data) {
    std::vector<std::wstring> texts;
    for (std::size_t at = 0; at + 1 < data.size();) {
        const std::wstring text = common::FromUtf16Le(data.data() + at, data.size() - at);
        if (text.empty()) break;
        texts.push_back(text);
        // Steps over the text and its terminator, two bytes a character: "A" takes four bytes.
        at += 2 * (text.size() + 1);
    }
    return texts;
}

// Runs install sections of one parsed INF. It works only with a `SimProcess`, because copying
// casts the system to that type by reference and would throw std::bad_cast for any other.
class SetupApi {
public:
    SetupApi(os::System& system, const Inf& inf, std::wstring infFolder)
        : system_(system), inf_(inf), infFolder_(std::move(infFolder)) {}

    // Services are added last, after the file copies and registry edits of the main section.
    void install(const std::wstring& sectionName) {
        for (const std::wstring& line : inf_.section(sectionName)) {
            const auto [key, value] = KeyValue(line);
            if (EqualsNoCase(key, L"CopyFiles")) copyFiles(value);
            if (EqualsNoCase(key, L"AddReg")) eachSection(value, [this](const std::wstring& l) { addReg(l); });
            if (EqualsNoCase(key, L"DelReg")) eachSection(value, [this](const std::wstring& l) { delReg(l); });
        }
        for (const std::wstring& line : inf_.section(sectionName + L".Services")) {
            const auto [key, value] = KeyValue(line);
            if (EqualsNoCase(key, L"AddService")) addService(Fields(value));
        }
    }

private:
    // Calls `perLine` for each line of every section named in the comma-separated list, in list
    // order and with strings already expanded. Names of absent sections add nothing.
    template <class F>
    void eachSection(const std::wstring& list, F perLine) {
        for (const std::wstring& name : Fields(list)) {
            for (const std::wstring& line : inf_.section(name)) perLine(inf_.expand(line));
        }
    }

    std::wstring driversFolder() { return system_.files().systemDirectory() + L"\\drivers"; }

    void copyFiles(const std::wstring& list) {
        // The setup API takes the source disk of its own processor, which is that of the rundll32 that
        // loaded it.
        const bool bits64 = dynamic_cast<SimProcess&>(system_).program().bits64;
        const Section& disks = inf_.section(bits64 ? L"SourceDisksNames.amd64" : L"SourceDisksNames.x86");
        std::wstring sourcePath;
        if (!disks.empty()) {
            // Only the first disk line counts, and its fourth field is the path: `1 =
            // disk,,,\amd64` gives \amd64. It is joined directly to the INF's folder, so it has to
            // bring its own leading backslash. With fewer fields the file comes from the INF's
            // folder itself.
            const auto fields = Fields(KeyValue(disks.front()).second);
            if (fields.size() >= 4) sourcePath = Unquoted(fields[3]);
        }
        // Only directory id 12 is handled; with any other default destination nothing is copied.
        const std::wstring destination =
            Trim(inf_.value(L"DestinationDirs", L"DefaultDestDir")) == kDriversDirId ? driversFolder() : L"";
        if (destination.empty()) return;
        for (const std::wstring& entry : Fields(list)) {
            if (entry.empty() || entry.front() != L'@') continue;  // only single files are modelled
            const std::wstring name = entry.substr(1);
            const std::wstring target = destination + L"\\" + name;
            // An existing target is overwritten. After a failed copy the version is left alone, so
            // an older file there does not take the new number.
            if (!system_.files().copyFile(infFolder_ + sourcePath + L"\\" + name, target, false)) continue;
            giveDriverVersion(target);
        }
    }

    // Windows reads a driver's version from its version resource; the simulated files keep it beside the
    // file, so the copy takes the version that the package declares.
    void giveDriverVersion(const std::wstring& target) {
        const auto fields = Fields(inf_.value(L"Version", L"DriverVer"));
        // The version is the second field; without it the copy's version is not touched.
        if (fields.size() < 2) return;
        FileVersion version;
        std::wistringstream parts(fields[1]);
        std::wstring part;
        for (int i = 0; i < 4 && std::getline(parts, part, L'.'); ++i) {
            version.parts[i] = static_cast<std::uint16_t>(std::wcstoul(part.c_str(), nullptr, 10));
        }
        auto& process = dynamic_cast<SimProcess&>(system_);
        // The store takes resolved paths, so the target goes through the same `resolve` that
        // `copyFile` used. Otherwise the version of a file that redirection put in SysWOW64 would
        // be set under System32.
        process.machine().files().setVersion(dynamic_cast<StoreFileSystem&>(system_.files()).resolve(target), version);
    }

    struct RegLine {
        std::wstring key, name, data;
        std::uint32_t flags = 0;
        bool valid = false;
    };
    // Fields are root, key, value name, flags and data. `HKLM,Sys\X,Up,0x00010001,5` gives key
    // Sys\X, name Up, flags 0x00010001 and data 5. Flags may be decimal or 0x hexadecimal, and
    // missing ones count as 0, a string. Another root or fewer than three fields leaves `valid`
    // false.
    static RegLine ParseRegLine(const std::wstring& line) {
        const auto f = Fields(line);
        RegLine r;
        if (f.size() < 3 || !(EqualsNoCase(f[0], L"HKLM") || EqualsNoCase(f[0], L"HKEY_LOCAL_MACHINE"))) return r;
        r.key = f[1];
        r.name = Unquoted(f[2]);
        r.flags = f.size() > 3 && !f[3].empty() ? static_cast<std::uint32_t>(std::wcstoul(f[3].c_str(), nullptr, 0)) : 0;
        r.data = f.size() > 4 ? Unquoted(f[4]) : L"";
        r.valid = true;
        return r;
    }

    // A missing value and one of another type both give an empty list, so an append then starts a
    // new multi-string.
    std::vector<std::wstring> multiSz(const std::wstring& key, const std::wstring& name) {
        std::uint32_t type = 0;
        os::Bytes data;
        if (system_.registry().queryValue(key, name, type, data, 0x10000) != 0 || type != os::kRegMultiSz) return {};
        return MultiSzTexts(data);
    }

    void addReg(const std::wstring& line) {
        const RegLine r = ParseRegLine(line);
        // The key is created before the flags are looked at, so a line with flags not handled
        // below still leaves its key behind.
        if (!r.valid || system_.registry().createKey(r.key) != 0) return;
        if (r.flags == kAddRegMultiSzAppend) {
            auto texts = multiSz(r.key, r.name);
            for (const auto& t : texts) {
                // Returning without a write keeps a repeated install from adding the text twice.
                if (EqualsNoCase(t, r.data)) return;
            }
            texts.push_back(r.data);
            system_.registry().setValue(r.key, r.name, os::kRegMultiSz, MultiSz(texts));
        } else if (r.flags == kAddRegDword) {
            setDword(r.key, r.name, static_cast<std::uint32_t>(std::wcstoul(r.data.c_str(), nullptr, 0)));
        } else if (r.flags == kAddRegString) {
            setString(r.key, r.name, r.data);
        }
    }

    void delReg(const std::wstring& line) {
        const RegLine r = ParseRegLine(line);
        if (!r.valid || r.flags != kDelRegMultiSzString) return;
        auto texts = multiSz(r.key, r.name);
        std::vector<std::wstring> kept;
        for (const auto& t : texts) {
            if (!EqualsNoCase(t, r.data)) kept.push_back(t);
        }
        // Writes only if something was removed, so a missing value is not created as an empty
        // list.
        if (kept.size() != texts.size()) system_.registry().setValue(r.key, r.name, os::kRegMultiSz, MultiSz(kept));
    }

    // Expects name, flags and section; the flags are not looked at. An entry absent from the
    // section becomes an empty string or the number 0.
    void addService(const std::vector<std::wstring>& fields) {
        if (fields.size() < 3) return;
        const std::wstring key = kServicesKey + fields[0];
        const std::wstring section = fields[2];
        if (system_.registry().createKey(key) != 0) return;
        setString(key, L"DisplayName", inf_.expand(Unquoted(inf_.value(section, L"DisplayName"))));
        setDword(key, L"Type", std::wcstoul(inf_.value(section, L"ServiceType").c_str(), nullptr, 0));
        setDword(key, L"Start", std::wcstoul(inf_.value(section, L"StartType").c_str(), nullptr, 0));
        setDword(key, L"ErrorControl", std::wcstoul(inf_.value(section, L"ErrorControl").c_str(), nullptr, 0));
        std::wstring binary = inf_.value(section, L"ServiceBinary");
        // 12 is a directory id and not a string name, so it is replaced here: `%12%\a.sys` becomes
        // `\SystemRoot\System32\drivers\a.sys`.
        binary = common::ReplaceAll(binary, L"%12%", L"\\SystemRoot\\System32\\drivers");
        setString(key, L"ImagePath", binary);
        setString(key, L"Group", Unquoted(inf_.value(section, L"LoadOrderGroup")));
    }

    // Stores the text as UTF-16 with its two-byte terminator, which `ToUtf16Le` leaves to the
    // caller.
    void setString(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
        os::Bytes data = common::ToUtf16Le(text);
        data.insert(data.end(), {0, 0});
        system_.registry().setValue(key, name, os::kRegSz, data);
    }
    void setDword(const std::wstring& key, const std::wstring& name, unsigned long value) {
        os::Bytes data(4);
        // Low byte first: 0x00010203 is stored as 03 02 01 00.
        for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));
        system_.registry().setValue(key, name, os::kRegDword, data);
    }

    os::System& system_;
    // Held by reference, so the parsed INF must outlive this object.
    const Inf& inf_;
    std::wstring infFolder_;
};

}  // namespace

int SetupToolMain(os::System& system, const std::wstring& commandLine) {
    std::wistringstream words(commandLine);
    std::wstring function, section, mode, infPath;
    words >> function >> section >> mode;
    // The INF path is the whole rest of the line, so it may contain blanks. The mode is read only
    // to step past it.
    std::getline(words, infPath);
    infPath = Trim(infPath);
    if (UpperCase(function) != kSetupFunction) return 1;

    os::Bytes bytes;
    if (!system.files().readFile(infPath, bytes)) return 0;  // the setup API shows its box; rundll32 ends with 0
    std::wstring text;
    system.fromSystemCodePage(std::string(bytes.begin(), bytes.end()), text);
    const Inf inf = ParseInf(text);

    std::wstring folder = system.files().currentDirectory();
    const std::size_t slash = infPath.find_last_of(L'\\');
    if (slash != std::wstring::npos) {
        // C:\a\x.inf gives C:\a, sub\x.inf gives the current folder plus \sub, and a bare file
        // name leaves the current folder as it is.
        folder = infPath.size() > 1 && infPath[1] == L':' ? infPath.substr(0, slash) : folder + L"\\" + infPath.substr(0, slash);
    }
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();

    SetupApi(system, inf, folder).install(section);
    return 0;
}

}  // namespace sim
