#include "hubflash/options.h"

#include "common/hex_text.h"
#include "common/wide_text.h"

namespace hubflash {
namespace {

using common::ReplaceAll;
using common::Trim;

// The option's text from `at` to the end, cut before its last "/" unless that is the option's own.
std::wstring CutOnceBeforeLastSlash(const std::wstring& text, std::size_t at) {
    std::wstring value = text.substr(at);
    const std::size_t last = value.rfind(L'/');
    if (last != std::wstring::npos && last > 0) value.erase(last);
    return value;
}

// The option's text from `at` to the end, cut again and again before its last "/" until the only one
// left is the option's own: that is, cut before the first "/" after it.
std::wstring CutBeforeNextSlash(const std::wstring& text, std::size_t at) {
    std::wstring value = text.substr(at);
    const std::size_t next = value.find(L'/', 1);
    if (next != std::wstring::npos) value.erase(next);
    return value;
}

std::wstring Take(const std::wstring& text, std::size_t from, std::size_t count) {
    return from < text.size() ? text.substr(from, count) : std::wstring();
}

// An option that stands alone: true when present, and its letters leave the working text.
bool Flag(std::wstring& text, std::wstring_view option) {
    if (text.find(option) == std::wstring::npos) return false;
    text = ReplaceAll(text, option, L"");
    return true;
}

// An option followed by a value of a fixed length at a fixed distance.
std::optional<std::wstring> FixedValue(std::wstring& text, std::wstring_view option, std::size_t distance,
                                       std::size_t length) {
    const std::size_t at = text.find(option);
    if (at == std::wstring::npos) return std::nullopt;
    std::wstring value = Trim(Take(text, at + distance, length));
    text = ReplaceAll(ReplaceAll(text, option, L""), value, L"");
    return value;
}

}  // namespace

CommandLineOptions ParseCommandLineOptions(std::wstring_view commandLine) {
    CommandLineOptions o;
    std::wstring& w = o.strWorkingText;
    w = common::UpperCase(commandLine);

    o.bShowHelp = w.find(L"/?") != std::wstring::npos;
    o.bMPMode = Flag(w, L"/M");
    o.bSilent = Flag(w, L"/S");
    o.bAutoMode = Flag(w, L"/A");
    o.bOutputVersionFile = Flag(w, L"/O");
    o.strVID = FixedValue(w, L"/V", 2, 5);
    o.strPID30 = FixedValue(w, L"/P3", 4, 4);
    o.strPID20 = FixedValue(w, L"/P2", 4, 4);

    if (const std::size_t at = w.find(L"/F"); at != std::wstring::npos) {
        std::wstring value = Take(w, at + 2, std::wstring::npos);
        value = Trim(value.substr(0, value.find(L'/')));
        w = ReplaceAll(ReplaceAll(w, L"/F", L""), value, L"");
        o.strManuString = value;
    }
    if (const std::size_t at = w.find(L"/N"); at != std::wstring::npos) {
        const std::wstring value = CutBeforeNextSlash(w, at);
        w = ReplaceAll(w, value, L"");
        o.ucHubNumber = static_cast<std::uint8_t>(common::ParseHexText(Trim(ReplaceAll(value, L"/N", L""))));
    }
    if (const std::size_t at = w.find(L"/DBG"); at != std::wstring::npos) {
        const std::wstring value = CutOnceBeforeLastSlash(w, at);
        w = ReplaceAll(w, value, L"");
        o.iMessageLevel = static_cast<int>(common::ParseHexText(Trim(ReplaceAll(value, L"/DBG", L""))) & 0xFF);
    }
    // /I stays in the working text: later values may still hold it.
    o.bCompareSerialNumber = w.find(L"/I") != std::wstring::npos;
    o.bExportFW = Flag(w, L"/E");
    if (const std::size_t at = w.find(L"/C"); at != std::wstring::npos) {
        o.bCheckFWVersion = true;
        const std::wstring value = CutOnceBeforeLastSlash(w, at);
        w = ReplaceAll(w, value, L"");
        o.strChkCurFileFWVer = Trim(ReplaceAll(ReplaceAll(value, L"/C", L""), L"_", L""));
    }
    if (const std::size_t at = w.find(L"/U"); at != std::wstring::npos) {
        o.bAssignFWFile = true;
        if (!o.bExportFW) {
            std::wstring value = Trim(Take(w, at + 2, std::wstring::npos));
            w = ReplaceAll(ReplaceAll(w, value, L""), L"/U", L"");
            if (value.rfind(L"./", 0) == 0) value = ReplaceAll(value, L"./", L"");
            o.strFWFile = value;
        }
    }
    return o;
}

}  // namespace hubflash
