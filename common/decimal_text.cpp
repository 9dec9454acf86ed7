/*
 * Reads a signed decimal number in a wider type and narrows it at the end.
 */
#include "common/decimal_text.h"

#include <climits>

#include "common/wide_text.h"

namespace common {

std::int32_t ReadDecimal(std::wstring_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        // Stopping at 2147483648 keeps a long run of digits from overflowing and still lets
        // "-2147483648" come out exactly; without a minus sign the same value is cut to 2147483647
        // below.
        if (value > static_cast<long long>(INT32_MAX) + 1) value = static_cast<long long>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<std::int32_t>(value);
}

}  // namespace common
