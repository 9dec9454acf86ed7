/*
 * Turns the command line into an InstallerOptions by substring search, taking "/o" and "/s" from
 * the whole line but "/dbg" and "/bin" only from what follows "/un" when that is given.
 */
#include "hubsetup/installer_options.h"

#include <algorithm>

#include "common/hex_text.h"

namespace hubsetup {
namespace {

constexpr std::size_t npos = std::wstring::npos;
// "/un" and "/dbg" are followed by one separating character before what they govern.
constexpr std::size_t kKeepDriverOptionWidth = 4;
constexpr std::size_t kDebugOptionWidth = 5;

bool Has(const std::wstring& text, const wchar_t* lower, const wchar_t* upper) {
    return FindEitherSpelling(text, lower, upper) != npos;
}

}  // namespace

std::size_t FindEitherSpelling(const std::wstring& text, const wchar_t* lower, const wchar_t* upper) {
    // The lower spelling wins even when the upper one stands earlier, and a mix such as "/Un"
    // matches neither.
    const std::size_t at = text.find(lower);
    return at != npos ? at : text.find(upper);
}

InstallerOptions ParseInstallerOptions(const std::wstring& commandLine) {
    InstallerOptions o;
    o.workingCommandLine = commandLine;
    o.bOutputVersionFile = Has(commandLine, L"/o", L"/O");
    o.bSilent = Has(commandLine, L"/s", L"/S");
    if (const std::size_t at = FindEitherSpelling(commandLine, L"/un", L"/UN"); at != npos) {
        o.bKeepFilterDriver = true;
        // "/un /dbg 1F" leaves "/dbg 1F"; the clamp keeps substr from throwing when "/un" ends the
        // line.
        o.workingCommandLine = commandLine.substr(std::min(at + kKeepDriverOptionWidth, commandLine.size()));
    }
    const std::wstring& text = o.workingCommandLine;
    if (const std::size_t at = FindEitherSpelling(text, L"/dbg", L"/DBG"); at != npos) {
        const std::size_t from = std::min(at + kDebugOptionWidth, text.size());
        // Only the low byte is kept, so a parsed 0x1FF becomes 0xFF.
        o.debugLevel = static_cast<int>(common::ParseHexText(std::wstring_view(text).substr(from)) & 0xFF);
    }
    o.createBin = Has(text, L"/bin", L"/BIN");
    return o;
}

}  // namespace hubsetup
