// The C library's reading of a decimal integer (atol, strtol with base 10) with Windows' 32-bit long:
// leading blanks skipped, an optional sign, digits up to the first non-digit, no digits giving 0, numbers
// out of range stopping at the limits. Settings flags and the checks of a settings file read numbers so.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

std::int32_t ReadDecimal(std::wstring_view text);

}  // namespace common
