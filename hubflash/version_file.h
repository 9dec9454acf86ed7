// The version text file that HubFlash writes for a calling program (/O): one line per listed hub, in list
// order, with its list index and its firmware version. 8-bit text with CR LF line ends.
#pragma once

#include <cstddef>
#include <string>

namespace hubflash {

constexpr wchar_t kVersionFileName[] = L"VLM473xVersion.txt";
// A line is formatted into a buffer of this size, its terminator included.
constexpr std::size_t kVersionFileLineBuffer = 256;

// "<index>:<version>\r\n": the version (8-bit text, already trimmed) right-aligned in 12 characters and
// padded on the left with the digit 0; a longer version is written whole, a line is cut at 255 bytes.
std::string VersionFileLine(int index, const std::string& version);

}  // namespace hubflash
