#include "common/hex_text.h"

namespace common {
namespace {

std::uint32_t DigitValue(wchar_t c) {
    const auto code = static_cast<std::uint32_t>(c);
    // The code's hexadecimal spelling read as a decimal number: its leading decimal digits only, so a
    // spelling such as "3a" reads as 3.
    std::uint32_t spelledValue = 0;
    bool leading = true;
    int digits = 0;
    for (std::uint32_t rest = code; rest != 0 || digits < 2; rest >>= 4) ++digits;
    for (int i = digits - 1; i >= 0 && leading; --i) {
        const std::uint32_t nibble = (code >> (4 * i)) & 0xF;
        if (nibble > 9) {
            leading = false;
        } else {
            spelledValue = spelledValue * 10 + nibble;
        }
    }
    if (spelledValue > 40) return spelledValue - 31;
    return c >= L'0' && c <= L'9' ? static_cast<std::uint32_t>(c - L'0') : 0;
}

}  // namespace

std::uint32_t ParseHexText(std::wstring_view text) {
    std::uint32_t result = 0;
    for (wchar_t c : text) result = result * 16 + DigitValue(c);
    return result;
}

}  // namespace common
