#include "sim/adapter/system_code_page.h"

#include <cstdint>

namespace sim {
namespace {

// Bytes 0x80 to 0x9F; 0 marks the five bytes that the code page leaves undefined (they map to the
// control character of the same number, as Windows does).
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

wchar_t ByteToWide(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F && kHighControls[byte - 0x80] != 0) return kHighControls[byte - 0x80];
    return static_cast<wchar_t>(byte);
}

}  // namespace

std::string ToCodePage1252(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        char byte = '?';
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            byte = static_cast<char>(code);
        } else {
            for (int i = 0; i < 32; ++i) {
                const char16_t mapped = kHighControls[i];
                if ((mapped != 0 && mapped == code) || (mapped == 0 && code == 0x80u + i)) {
                    byte = static_cast<char>(0x80 + i);
                    break;
                }
            }
        }
        out += byte;
    }
    return out;
}

std::wstring FromCodePage1252(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (char c : text) out += ByteToWide(static_cast<unsigned char>(c));
    return out;
}

}  // namespace sim
