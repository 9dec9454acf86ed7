// A GUID as Windows lays it out, with the text forms the device interfaces use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace os {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend bool operator==(const Guid&, const Guid&) = default;

    // Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without the braces, digits of either case
    // (UuidFromStringW takes the form without braces). False for anything else.
    static bool parse(std::wstring_view text, Guid& out) {
        if (text.size() == 38 && text.front() == L'{' && text.back() == L'}') text = text.substr(1, 36);
        if (text.size() != 36) return false;
        std::array<std::uint8_t, 16> bytes{};
        std::size_t n = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (text[i] != L'-') return false;
                continue;
            }
            const int digit = hexDigit(text[i]);
            if (digit < 0) return false;
            bytes[n / 2] = static_cast<std::uint8_t>((bytes[n / 2] << 4) | digit);
            ++n;
        }
        out.data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) | bytes[3];
        out.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
        out.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
        for (int i = 0; i < 8; ++i) out.data4[i] = bytes[8 + i];
        return true;
    }

    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper or lower case.
    std::wstring text(bool upper = true) const {
        const wchar_t* digits = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
        std::wstring out = L"{";
        auto put = [&](std::uint64_t value, int count) {
            for (int i = count - 1; i >= 0; --i) out += digits[(value >> (4 * i)) & 0xF];
        };
        put(data1, 8);
        out += L'-';
        put(data2, 4);
        out += L'-';
        put(data3, 4);
        out += L'-';
        put(data4[0], 2);
        put(data4[1], 2);
        out += L'-';
        for (int i = 2; i < 8; ++i) put(data4[i], 2);
        out += L'}';
        return out;
    }

private:
    static int hexDigit(wchar_t c) {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    }
};

// A GUID from its text in program code (the text is a constant of the program, so a malformed one is a
// programming fault that the unit tests catch: it gives the all-zero GUID).
inline Guid GuidOf(std::wstring_view text) {
    Guid g;
    Guid::parse(text, g);
    return g;
}

}  // namespace os
