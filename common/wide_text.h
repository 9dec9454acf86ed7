// Small rules for wide texts that several programs apply the same way: the C runtime's trimming and
// upper-casing in the "C" locale, the replacement of every occurrence of a text, and the two encodings
// that cross a device or file boundary (UTF-16LE code units, and Latin-1 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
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

// UTF-16LE code units of a text (a character beyond U+FFFF becomes a surrogate pair), without terminator.
std::vector<std::uint8_t> ToUtf16Le(std::wstring_view text);
// The text of `size` bytes of UTF-16LE code units (an odd last byte is ignored); with `stopAtNul` the
// text ends at the first zero unit.
std::wstring FromUtf16Le(const std::uint8_t* data, std::size_t size, bool stopAtNul = true);
// Latin-1: each character below U+0100 is one byte; any other becomes `replacement`.
std::string ToLatin1(std::wstring_view text, char replacement = '?');
std::wstring FromLatin1(std::string_view bytes);

}  // namespace common
