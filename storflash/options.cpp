#include "storflash/options.h"

#include "common/wide_text.h"

namespace storflash {
namespace {

// "/C:" and "/E:" with the twelve digits YYMMDDAABBCC of a version.
constexpr std::size_t kVersionOptionChars = 15;
constexpr std::size_t kOptionNameChars = 3;

// Takes the option at `at` and what follows it, 15 characters at most, out of `text`: the version it holds.
std::wstring TakeVersionOption(std::wstring& text, std::size_t at) {
    const std::wstring option = text.substr(at, kVersionOptionChars);
    text.erase(at, option.size());
    return common::Trim(std::wstring_view(option).substr(kOptionNameChars));
}

}  // namespace

std::wstring JoinCommandLine(const std::wstring& commandLine) {
    std::wstring joined;
    for (wchar_t c : commandLine) {
        if (c != L'\t' && c != L'\n') joined += c;
    }
    return joined;
}

StorFlashOptions ParseStorFlashOptions(const std::wstring& text) {
    StorFlashOptions options;
    options.strRemaining = text;
    if (text.find(L"/?") != std::wstring::npos) {
        options.bShowHelp = true;
        return options;
    }
    std::wstring& rest = options.strRemaining;
    if (rest.find(L"/S") != std::wstring::npos) {
        options.bSilent = true;
        rest = common::ReplaceAll(rest, L"/S", L"");
    }
    if (const std::size_t at = rest.find(L"/C:"); at != std::wstring::npos) {
        options.bCheckFW = true;
        options.strChkFWVersion = TakeVersionOption(rest, at);
    } else if (const std::size_t at = rest.find(L"/E:"); at != std::wstring::npos) {
        options.bCheckFW = true;
        options.bEnableHub = true;
        options.strChkFWVersion = TakeVersionOption(rest, at);
    }
    return options;
}

}  // namespace storflash
