/*
 * Turns the flag byte into texts: bits 6 to 4 choose the letter, and the letter decides how the
 * minor revision is read.
 */
#include "storflash/chip_type.h"

#include "common/wformat.h"

namespace storflash {
namespace {

// Bit 6 counts only beside bit 5 or 4: 0x40 gives "00", 0x50 gives "101".
std::wstring BitsOf(std::uint8_t flags) {
    if ((flags & 0x30) == 0) return L"00";
    std::wstring bits;
    for (std::uint8_t bit : {0x40, 0x20, 0x10}) bits += (flags & bit) ? L'1' : L'0';
    return bits;
}

// The B chips number their minor revisions by the whole flag byte.
std::wstring MinorOfB(std::uint8_t flags) {
    switch (flags) {
    case 0x11: return L"2";
    case 0x12: return L"4";
    case 0x13: return L"5";
    case 0x15: return L"6";
    case 0x17: return L"7";
    default: return L"0";
    }
}

std::wstring MinorOfA(std::uint8_t flags) {
    if ((flags & 3) == 3) return L"3";
    if (flags & 2) return L"2";
    if (flags & 1) return L"1";
    return L"0";
}

}  // namespace

ChipType DecodeChipType(std::uint8_t flags) {
    ChipType type;
    type.bits = BitsOf(flags);
    if (type.bits == L"00") {
        type.letter = L"A";
        type.minor = MinorOfA(flags);
    } else if (type.bits == L"001") {
        type.letter = L"B";
        type.minor = MinorOfB(flags);
    } else {
        // Indexes 0, 1 and 4 are empty because the branches above took them ("00" and "001"). 0x35
        // gives index 3, so letter "D" and minor "5".
        static const wchar_t* const kLetters[] = {L"", L"", L"C", L"D", L"", L"E", L"F", L"G"};
        type.letter = kLetters[(flags >> 4) & 7];
        type.minor = common::FormatWide(L"%x", flags & 0x0F);
    }
    type.fwAndChipType = type.bits;
    // 0x10 gives "001_B0", 0x12 plain "001".
    if (type.bits == L"001" && type.minor == L"0") type.fwAndChipType += L"_B0";
    return type;
}

}  // namespace storflash
