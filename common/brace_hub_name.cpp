/*
 * Turns a braced name into its other spelling: {36FC9E60-C465-11CF-...} becomes
 * {36fc9e5f_c465_11cf_...}, the first eight characters read as a number, less one, and the text
 * from the ninth on copied over before the lower-casing and the underscores.
 */
#include "common/brace_hub_name.h"

#include <cstdint>

#include "common/wformat.h"
#include "common/wide_text.h"

namespace common {

std::wstring strChangeDeviceNameForMCCI(const std::wstring& name) {
    if (name.size() < 2 || name.front() != L'{' || name.back() != L'}') return name;
    // The first field of the GUID, read as upper-case hexadecimal digits until the first other character.
    const std::wstring field = UpperCase(name.substr(1, 8));
    std::uint32_t value = 0;
    for (wchar_t c : field) {
        int digit = -1;
        if (c >= L'0' && c <= L'9') digit = c - L'0';
        if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
        if (digit < 0) break;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    // Unsigned arithmetic wraps, so a first field of zero, or one that begins with no hexadecimal
    // digit, gives ffffffff.
    const std::wstring lowered = FormatWide(L"%x", value - 1);
    const std::wstring rest = name.size() > 9 ? name.substr(9) : std::wstring();
    std::wstring result = FormatWide(L"{%08s%s", lowered, rest);
    for (wchar_t& c : result) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c == L'-') c = L'_';
    }
    return result;
}

}  // namespace common
