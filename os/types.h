// Basic types shared by the seam and the programs. No operating-system header is included here:
// the values that cross the seam are plain numbers with the meanings Windows gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

using Bytes = std::vector<std::uint8_t>;

// Win32 error codes the programs name (GetLastError values).
enum : std::uint32_t {
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorInvalidParameter = 87,
    kErrorGenFailure = 31,
    kErrorFileExists = 80,
    kErrorAlreadyExists = 183,
    kErrorMoreData = 234,
    kErrorNoMoreItems = 259,
    kErrorIoPending = 997,
    kErrorNotFound = 1168,
};

// An RGB colour as Windows packs it (red in the low byte).
using Colour = std::uint32_t;
constexpr Colour Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<Colour>(r) | (static_cast<Colour>(g) << 8) | (static_cast<Colour>(b) << 16);
}

}  // namespace os
