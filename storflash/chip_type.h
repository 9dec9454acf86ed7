// The chip type of a bridge, read from the flag byte of its register 0xC8FF.
#pragma once

#include <cstdint>
#include <string>

namespace storflash {

struct ChipType {
    // Bits 6, 5 and 4 as text: "00" when bits 5 and 4 are clear, else three digits ("011" ...).
    std::wstring bits;
    std::wstring letter;  // "A" to "G"
    std::wstring minor;
    // The text that chooses the working image's chip-type code: the bits, with "_B0" for a B chip of
    // minor "0".
    std::wstring fwAndChipType;
};

ChipType DecodeChipType(std::uint8_t flags);

}  // namespace storflash
