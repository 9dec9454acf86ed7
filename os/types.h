// Basic types shared by the seam and the programs. No operating-system header is included here:
// the values that cross the seam are plain numbers with the meanings Windows gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/errors.h"

namespace os {

using Bytes = std::vector<std::uint8_t>;

// An RGB colour as Windows packs it (red in the low byte).
using Colour = std::uint32_t;
constexpr Colour Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<Colour>(r) | (static_cast<Colour>(g) << 8) | (static_cast<Colour>(b) << 16);
}

}  // namespace os
