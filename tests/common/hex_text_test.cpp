#include "common/hex_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct HexCase {
    const char* name;
    std::wstring text;
    std::uint32_t value;
};

class ParseHexTextTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(ParseHexTextTest, ReadsTheTextDigitByDigit) { EXPECT_EQ(common::ParseHexText(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHexTextTest,
    ::testing::Values(
        HexCase{"Empty", L"", 0}, HexCase{"Zero", L"0", 0}, HexCase{"HubCountTen", L"10", 16},
        HexCase{"DebugLevelThree", L"3", 3}, HexCase{"AllDigits", L"0123456789", 0x23456789},
        HexCase{"UpperCaseLetters", L"ABCDEF", 0xABCDEF}, HexCase{"VendorId", L"7408", 0x7408},
        HexCase{"TwelveDigitVersionHalf", L"13031903", 0x13031903},
        // A blank counts as 0: a value that ends in one is worth sixteen times as much.
        HexCase{"LeadingBlank", L" 3", 3}, HexCase{"TrailingBlank", L"3 ", 0x30},
        // Codes whose hexadecimal spelling reads as a number above 40 count that number less 31.
        HexCase{"LetterG", L"G", 16}, HexCase{"LetterP", L"P", 19}, HexCase{"LowerCaseA", L"a", 30},
        // Codes spelled with a letter read as their leading digits; a non-digit below 41 counts 0.
        HexCase{"Colon", L"1:", 0x10}, HexCase{"LetterZ", L"Z", 0}, HexCase{"Slash", L"/", 0},
        HexCase{"WideCharacter", std::wstring(1, static_cast<wchar_t>(0x100)), 69},
        // More than eight digits keep the low 32 bits.
        HexCase{"NineDigitsWrap", L"123456789", 0x23456789}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
