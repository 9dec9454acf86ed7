// Texts the simulator prints for people that may hold anything a device or a program put in them (a serial
// number with a NUL, a status line with control characters): shown whole, every control character as an
// escape, so that nothing cuts a line short or moves the terminal's cursor.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace sim {

// `text` with each control character (below 0x20, and 0x7F) as "\xNN"; line breaks stay where
// `keepLineBreaks` says so.
std::string PrintableText(std::string_view text, bool keepLineBreaks = false);

// Writes `text` as PrintableText gives it, line breaks kept, whatever bytes it holds.
void PrintText(std::FILE* out, std::string_view text);

}  // namespace sim
