// The hexadecimal reading of option values and version parts that HubFlash and HubSetup share.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

// Reads `text` digit by digit as a hexadecimal number, modulo 2^32. A character's value comes from its
// code written as two hexadecimal digits and read as a decimal number: above 40 that number less 31,
// otherwise the character itself as a decimal digit (0 when it is none). That gives 0-9 and A-F their
// hexadecimal values and a blank 0; other characters get values that callers have always lived with
// (lower-case letters 30 and up, 'G' 16), so the texts are upper-cased before they come here.
std::uint32_t ParseHexText(std::wstring_view text);

}  // namespace common
