#include "hubflash/options.h"

#include <algorithm>

#include "common/hex_text.h"
#include "common/wide_text.h"

namespace hubflash {
namespace {

using common::Trim;
constexpr std::size_t npos = std::wstring::npos;

// An option begins at the start of the text or after a blank or tab. A "/" anywhere else belongs to a
// value: "./VLM473xFW.bin" holds "/V" and "./fw.bin" holds "/F", yet both are file names.
bool BeginsWord(const std::wstring& text, std::size_t at) {
    return at == 0 || text[at - 1] == L' ' || text[at - 1] == L'\t';
}

std::size_t FindOption(const std::wstring& text, std::wstring_view option, std::size_t from = 0) {
    for (std::size_t at = text.find(option, from); at != npos; at = text.find(option, at + 1)) {
        if (BeginsWord(text, at)) return at;
    }
    return npos;
}

// Where the next option begins after `from`; the end of the text when none follows.
std::size_t NextOption(const std::wstring& text, std::size_t from) {
    const std::size_t at = FindOption(text, L"/", from);
    return at == npos ? text.size() : at;
}

// Where the value of an option found at `at` ends (its start is fixed per option).
using ValueEnd = std::size_t (*)(const std::wstring& text, std::size_t at);

// A value of a fixed width, which still ends where the next option begins.
template <std::size_t kStart, std::size_t kWidth>
std::size_t FixedWidth(const std::wstring& text, std::size_t at) {
    return std::min(at + kStart + kWidth, NextOption(text, at + 1));
}
std::size_t AtNextOption(const std::wstring& text, std::size_t at) { return NextOption(text, at + 1); }
std::size_t AtNextSlash(const std::wstring& text, std::size_t at) { return std::min(text.find(L'/', at + 1), text.size()); }
std::size_t AtEnd(const std::wstring& text, std::size_t) { return text.size(); }
std::size_t NoValue(const std::wstring&, std::size_t at) { return at; }

// Takes an option out of the working text: every place where it begins a word is removed together with
// its value, and nowhere else is touched. Answers the value of its first place (untrimmed), or nothing
// when the option is absent.
std::optional<std::wstring> TakeOption(std::wstring& text, std::wstring_view option, std::size_t valueStart,
                                       ValueEnd valueEnd) {
    std::optional<std::wstring> first;
    for (std::size_t at = FindOption(text, option); at != npos; at = FindOption(text, option, at)) {
        const std::size_t from = std::min(at + valueStart, text.size());
        const std::size_t end = std::max({valueEnd(text, at), from, at + option.size()});
        if (!first) first = text.substr(from, end - from);
        text.erase(at, end - at);
    }
    return first;
}

bool Flag(std::wstring& text, std::wstring_view option) {
    return TakeOption(text, option, option.size(), NoValue).has_value();
}

std::optional<std::wstring> Trimmed(const std::optional<std::wstring>& value) {
    if (!value) return std::nullopt;
    return Trim(*value);
}

}  // namespace

CommandLineOptions ParseCommandLineOptions(std::wstring_view commandLine) {
    CommandLineOptions o;
    std::wstring& w = o.strWorkingText;
    w = common::UpperCase(commandLine);

    o.bShowHelp = FindOption(w, L"/?") != npos;
    o.bMPMode = Flag(w, L"/M");
    o.bSilent = Flag(w, L"/S");
    o.bAutoMode = Flag(w, L"/A");
    o.bOutputVersionFile = Flag(w, L"/O");
    // The vendor id is taken from just after the option, so "/V2109" and "/V 2109" both give 2109; the
    // product ids need their one blank.
    o.strVID = Trimmed(TakeOption(w, L"/V", 2, FixedWidth<2, 5>));
    o.strPID30 = Trimmed(TakeOption(w, L"/P3", 4, FixedWidth<4, 4>));
    o.strPID20 = Trimmed(TakeOption(w, L"/P2", 4, FixedWidth<4, 4>));
    o.strManuString = Trimmed(TakeOption(w, L"/F", 2, AtNextSlash));
    if (const auto value = TakeOption(w, L"/N", 2, AtNextSlash)) {
        o.ucHubNumber = static_cast<std::uint8_t>(common::ParseHexText(Trim(*value)));
    }
    if (const auto value = TakeOption(w, L"/DBG", 4, AtNextOption)) {
        o.iMessageLevel = static_cast<int>(common::ParseHexText(Trim(*value)) & 0xFF);
    }
    // /I stays in the working text, as it always has.
    o.bCompareSerialNumber = FindOption(w, L"/I") != npos;
    o.bExportFW = Flag(w, L"/E");
    if (const auto value = TakeOption(w, L"/C", 2, AtNextOption)) {
        o.bCheckFWVersion = true;
        o.strChkCurFileFWVer = Trim(common::ReplaceAll(*value, L"_", L""));
    }
    // Read last: every option before it has left the working text, so the file name runs to its end and
    // may hold blanks.
    if (FindOption(w, L"/U") != npos) {
        o.bAssignFWFile = true;
        if (!o.bExportFW) {
            std::wstring value = Trim(*TakeOption(w, L"/U", 2, AtEnd));
            if (value.rfind(L"./", 0) == 0) value = common::ReplaceAll(value, L"./", L"");
            o.strFWFile = value;
        }
    }
    return o;
}

}  // namespace hubflash
