// The chip type of a bridge from its flag byte, and the working image's chip-type code that goes with it.
#include "storflash/chip_type.h"

#include <gtest/gtest.h>

#include "storflash/bridge_contract.h"

namespace {

// Table-driven check of two calls in a row: DecodeChipType turns a flag byte into a letter, a
// minor character and a text, and ChipTypeCode turns that text into a number. The test hands the
// decoded text, not the expected one, to the second call, so each row covers the whole path from
// byte to code.
struct ChipCase {
    std::uint8_t flags;
    const wchar_t* letter;
    const wchar_t* minor;
    const wchar_t* fwAndChipType;
    std::uint8_t code;
};

class ChipTypeTest : public ::testing::TestWithParam<ChipCase> {};

TEST_P(ChipTypeTest, LetterMinorAndCode) {
    const ChipCase& c = GetParam();
    const storflash::ChipType type = storflash::DecodeChipType(c.flags);
    EXPECT_EQ(type.letter, c.letter);
    EXPECT_EQ(type.minor, c.minor);
    EXPECT_EQ(type.fwAndChipType, c.fwAndChipType);
    EXPECT_EQ(storflash::ChipTypeCode(type.fwAndChipType), c.code);
}

// In the rows for letters other than B, the low four bits are the minor in lower-case hex: 0x3A
// gives D and a. B translates them: 0x13 gives 5. 0x10 and 0x14 share minor 0 and a text whose
// code is 90, not 75.
INSTANTIATE_TEST_SUITE_P(
    Flags, ChipTypeTest,
    ::testing::Values(ChipCase{0x03, L"A", L"3", L"00", 90}, ChipCase{0x02, L"A", L"2", L"00", 90},
                      ChipCase{0x01, L"A", L"1", L"00", 90}, ChipCase{0x40, L"A", L"0", L"00", 90},
                      ChipCase{0x13, L"B", L"5", L"001", 75}, ChipCase{0x11, L"B", L"2", L"001", 75},
                      ChipCase{0x12, L"B", L"4", L"001", 75}, ChipCase{0x15, L"B", L"6", L"001", 75},
                      ChipCase{0x17, L"B", L"7", L"001", 75}, ChipCase{0x10, L"B", L"0", L"001_B0", 90},
                      ChipCase{0x14, L"B", L"0", L"001_B0", 90}, ChipCase{0x23, L"C", L"3", L"010", 60},
                      ChipCase{0x2F, L"C", L"f", L"010", 60}, ChipCase{0x3A, L"D", L"a", L"011", 45},
                      ChipCase{0x51, L"E", L"1", L"101", 30}, ChipCase{0x62, L"F", L"2", L"110", 15},
                      ChipCase{0x7C, L"G", L"c", L"111", 105}),
    [](const auto& info) {
        // Exactly full: five letters, two hex digits and the terminator.
        char name[8];
        std::snprintf(name, sizeof name, "Flags%02X", info.param.flags);
        return std::string(name);
    });

TEST(ChipTypeCodeTest, AnyOtherTextHasNoCode) {
    // Near misses show that the whole text must match.
    for (const wchar_t* text : {L"", L"100", L"01", L"001_B1", L"0010"}) EXPECT_FALSE(storflash::ChipTypeCode(text)) << text;
}

}  // namespace
