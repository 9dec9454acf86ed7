// Small rules for wide texts that several programs apply the same way: the C runtime's trimming and
// upper-casing in the "C" locale, and the replacement of every occurrence of a text.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Blanks as the C runtime's iswspace sees them in the "C" locale.
bool IsBlank(wchar_t c);
std::wstring Trim(std::wstring_view text);
// Only the letters a to z change, as _wcsupr does in the "C" locale.
std::wstring UpperCase(std::wstring_view text);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
// Removes or replaces every occurrence of `what` (nothing happens for an empty `what`).
std::wstring ReplaceAll(std::wstring_view text, std::wstring_view what, std::wstring_view with);

}  // namespace common
