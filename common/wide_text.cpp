/*
 * Text helpers that do not depend on the locale: blanks and letter case follow fixed ASCII ranges,
 * and the encodings are plain arithmetic on code units. UpperCase and EqualsNoCase share one
 * letter rule, so they agree on which texts are equal. Each call returns a fresh result and no
 * state is kept.
 */
#include "common/wide_text.h"

#include <algorithm>

namespace common {
namespace {

wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

}  // namespace

// The range from tab to carriage return also takes in line feed, vertical tab and form feed. A
// no-break space is not a blank.
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

std::wstring Trim(std::wstring_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return std::wstring(text);
}

std::wstring UpperCase(std::wstring_view text) {
    std::wstring upper(text);
    for (wchar_t& c : upper) c = Upper(c);
    return upper;
}

// Compared in place: settings lines of any length are matched against every known key.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    // The size test must come first, because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return Upper(x) == Upper(y); });
}

std::wstring ReplaceAll(std::wstring_view text, std::wstring_view what, std::wstring_view with) {
    if (what.empty()) return std::wstring(text);
    std::wstring out;
    std::size_t from = 0;
    // The search resumes behind each match in the source, so inserted text is not searched again:
    // replacing a with aa ends.
    for (std::size_t at = text.find(what); at != std::wstring_view::npos; at = text.find(what, from)) {
        out.append(text.substr(from, at - from));
        out.append(with);
        from = at + what.size();
    }
    out.append(text.substr(from));
    return out;
}

std::vector<std::uint8_t> ToUtf16Le(std::wstring_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 2);
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (wchar_t c : text) {
        const std::uint32_t cp = static_cast<std::uint32_t>(c);
        // U+1F600 less 0x10000 is 0xF600; its upper bits give 0xD83D and its low ten bits 0xDE00.
        if (cp > 0xFFFF && cp <= 0x10FFFF) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp & 0xFFFF);
        }
    }
    return out;
}

std::wstring FromUtf16Le(const std::uint8_t* data, std::size_t size, bool stopAtNul) {
    std::wstring out;
    // Written as i + 1 < size because size - 1 would wrap for an empty input.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        std::uint32_t u = data[i] | (data[i + 1] << 8);
        if (u == 0 && stopAtNul) break;
        // Where wchar_t holds more than 16 bits, a surrogate pair becomes one character.
        if (sizeof(wchar_t) > 2 && u >= 0xD800 && u < 0xDC00 && i + 3 < size) {
            const std::uint32_t low = data[i + 2] | (data[i + 3] << 8);
            // A high surrogate without a low one after it is kept as a single unit.
            if (low >= 0xDC00 && low < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        out += static_cast<wchar_t>(u);
    }
    return out;
}

std::string ToLatin1(std::wstring_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) out += static_cast<std::uint32_t>(c) < 0x100 ? static_cast<char>(c) : replacement;
    return out;
}

std::wstring FromLatin1(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (char c : bytes) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

}  // namespace common
