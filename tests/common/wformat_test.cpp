/*
 * Tables of cases pin down, character for character, what the wide-text formatter returns for a
 * format and its typed arguments. Each row becomes one gtest test: the fixture hands the row to
 * FormatWideArgs as a pointer and a count, and the whole result is compared with the expected
 * text. One fixture runs rows without a limit, the other passes a limit on the output length. The
 * plain tests go through FormatWide instead, which takes its arguments directly in the call. No
 * state is shared between rows, so they can run in any order.
 */
#include "common/wformat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using common::FormatArg;
using common::FormatWide;
using common::FormatWideArgs;

// One row of the unlimited tables. The name serves twice, as the test's suffix and as the text
// printed for the row when it fails. Text arguments in the rows are string literals or typed
// nulls, so they stay valid for the whole run however often gtest copies a row.
struct FormatCase {
    const char* name;
    const wchar_t* format;
    std::vector<FormatArg> args;
    std::wstring expected;
};

// gtest finds this through the namespace of FormatCase and prints the case name; without it a
// failing row would be shown as a dump of its raw bytes.
std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, ProducesTheWindowsRuntimesText) {
    const FormatCase& c = GetParam();
    // For a row without arguments the count is 0 and data() may be null, so the count alone tells
    // the formatter whether there is anything to read.
    EXPECT_EQ(FormatWideArgs(c.format, c.args.data(), c.args.size()), c.expected);
}

// gtest requires these suffixes to be non-empty, free of spaces and punctuation, and unique within
// one instantiation; two tables may reuse a name because their prefixes differ.
std::string CaseName(const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; }

// Pads to two hex digits for each byte of a pointer, so the expected text suits 32-bit and 64-bit
// builds alike: "12AB" gets 12 zeros when pointers have 8 bytes and 4 when they have 4. More
// digits than that would wrap the unsigned subtraction.
std::wstring PointerText(const wchar_t* lastDigits) {
    const std::wstring digits(lastDigits);
    return std::wstring(sizeof(void*) * 2 - digits.size(), L'0') + digits;
}

// A bare nullptr has no character width; the typed constants make each null a narrow or a wide
// text argument.
const char* const kNullNarrow = nullptr;
const wchar_t* const kNullWide = nullptr;

// Stars take their values from the arguments in order, ahead of the text: 6, 3 and "abcdef" cut
// the text to "abc", then pad it with three spaces to width 6. A star width of -4 means
// left-aligned in 4, and a precision of -1 means none. %hc keeps only the low byte, so 0x141 gives
// 0x41, "A".
INSTANTIATE_TEST_SUITE_P(
    Text, Formats,
    ::testing::Values(
        FormatCase{"LowerSTakesWide", L"[%s]", {L"wide"}, L"[wide]"},
        FormatCase{"LsTakesWide", L"[%ls]", {L"wide"}, L"[wide]"},
        FormatCase{"WsTakesWide", L"[%ws]", {L"wide"}, L"[wide]"},
        FormatCase{"UpperSTakesNarrow", L"[%S]", {"narrow"}, L"[narrow]"},
        FormatCase{"HsTakesNarrow", L"[%hs]", {"narrow"}, L"[narrow]"},
        FormatCase{"WideStringObject", L"%s", {std::wstring_view(L"view")}, L"view"},
        FormatCase{"NarrowBytesWidenAsLatin1", L"%S", {"\xE9t\xE9"}, L"\u00E9t\u00E9"},
        FormatCase{"NullNarrowText", L"%S", {kNullNarrow}, L"(null)"},
        FormatCase{"NullWideText", L"%s", {kNullWide}, L"(null)"},
        FormatCase{"WidthPadsLeft", L"[%5s]", {L"ab"}, L"[   ab]"},
        FormatCase{"MinusAlignsLeft", L"[%-5s]", {L"ab"}, L"[ab   ]"},
        FormatCase{"ZeroFlagZeroPadsText", L"[%04s]", {L"ab"}, L"[00ab]"},
        FormatCase{"ZeroFlagZeroPadsNarrowText", L"[%012S]", {"abc"}, L"[000000000abc]"},
        FormatCase{"MinusBeatsZeroForText", L"[%-04s]", {L"ab"}, L"[ab  ]"},
        FormatCase{"PrecisionCutsText", L"[%.2s]", {L"abcdef"}, L"[ab]"},
        FormatCase{"StarWidthAndPrecision", L"[%*.*s]", {6, 3, L"abcdef"}, L"[   abc]"},
        FormatCase{"NegativeStarWidthAlignsLeft", L"[%*s]", {-4, L"ab"}, L"[ab  ]"},
        FormatCase{"NegativeStarPrecisionIsNone", L"[%.*s]", {-1, L"abc"}, L"[abc]"},
        FormatCase{"LowerCTakesWideCharacter", L"%c%c", {L'Z', 0x263A}, L"Z\u263A"},
        FormatCase{"UpperCTakesNarrowCharacter", L"%C", {'b'}, L"b"},
        FormatCase{"HcKeepsLowByte", L"%hc", {0x141}, L"A"},
        FormatCase{"LcIsWide", L"%lc", {0x263A}, L"\u263A"},
        FormatCase{"CharacterWidth", L"[%3c]", {L'x'}, L"[  x]"},
        FormatCase{"LogLinePrefix", L"\r\n%S:%d: vLoadINIFile Failed(%s]", {"Dlg::Init", 42, L"C:\\a.ini"},
                   L"\r\nDlg::Init:42: vLoadINIFile Failed(C:\\a.ini]"}),
    CaseName);

// The argument's own type decides how many bits are printed: -1LL under plain %x gives sixteen
// digits, while an int gives eight unless I64 sign-extends it first. A long counts as 32 bits even
// where the platform's long is wider, so -2L gives fffffffe. A precision switches the zero flag
// off: 7 under %08.3d becomes 007 behind five spaces.
INSTANTIATE_TEST_SUITE_P(
    Integers, Formats,
    ::testing::Values(
        FormatCase{"Decimal", L"%d|%i", {42, -7}, L"42|-7"},
        FormatCase{"Width", L"[%5d]", {42}, L"[   42]"},
        FormatCase{"LeftWidth", L"[%-5d]", {42}, L"[42   ]"},
        FormatCase{"ZeroPadAfterSign", L"[%05d]", {-42}, L"[-0042]"},
        FormatCase{"PlusSign", L"%+d|%+d", {5, -5}, L"+5|-5"},
        FormatCase{"SpaceSign", L"[% d]", {5}, L"[ 5]"},
        FormatCase{"PrecisionGivesDigits", L"[%.3d]", {7}, L"[007]"},
        FormatCase{"PrecisionDisablesZeroFlag", L"[%08.3d]", {7}, L"[     007]"},
        FormatCase{"ZeroPrecisionOfZeroIsEmpty", L"[%.0d]", {0}, L"[]"},
        FormatCase{"UnsignedOfNegativeIntIs32Bit", L"%u", {-1}, L"4294967295"},
        FormatCase{"HexOfNegativeIntIs32Bit", L"%x", {-1}, L"ffffffff"},
        FormatCase{"HexOfNegativeLongIs32Bit", L"%lx", {-2L}, L"fffffffe"},
        FormatCase{"HexOfNegativeLongLongIs64Bit", L"%x", {-1LL}, L"ffffffffffffffff"},
        FormatCase{"I64WidensToSixtyFourBits", L"%I64x", {-1}, L"ffffffffffffffff"},
        FormatCase{"DecimalOfUnsignedReadsBitsAsSigned", L"%d", {0xFFFFFFFFu}, L"-1"},
        FormatCase{"UpperHex", L"%X|%x", {0xBEEFu, 0xBEEFu}, L"BEEF|beef"},
        FormatCase{"HexWidthZeroPad", L"%02x%02X", {static_cast<unsigned char>(5), 0xABu}, L"05AB"},
        FormatCase{"AlternateHex", L"%#x|%#X|%#x", {255, 255, 0}, L"0xff|0XFF|0"},
        FormatCase{"Octal", L"%o|%#o|%#o", {8, 8, 0}, L"10|010|0"},
        FormatCase{"LongLongExtremes", L"%lld|%I64u",
                   {std::numeric_limits<long long>::min(), std::numeric_limits<unsigned long long>::max()},
                   L"-9223372036854775808|18446744073709551615"},
        FormatCase{"LargeUnsignedLong", L"%lu", {3000000000UL}, L"3000000000"},
        FormatCase{"SizeModifiersAccepted", L"%hd|%zu|%hhu|%I32d", {42, std::size_t{5}, 7, 9}, L"42|5|7|9"},
        FormatCase{"BoolAndCharacterAsNumbers", L"%d|%d", {true, 'A'}, L"1|65"},
        FormatCase{"WideCharacterAsNumber", L"%04X", {L'\u00E9'}, L"00E9"},
        FormatCase{"PointerIsUpperHexOfFullWidth", L"%p", {reinterpret_cast<const void*>(0x12ab)}, PointerText(L"12AB")},
        FormatCase{"PointerOfHandleValue", L"[%p]", {std::uintptr_t{0x100}}, L"[" + PointerText(L"100") + L"]"}),
    CaseName);

// 1.005 has no exact double and is stored slightly below, hence 1.00. %g turns to an exponent when
// the decimal exponent is under -4 or reaches the precision, 6 by default: 0.00001 and 1234567
// switch, 0.0001 and 123456 do not.
INSTANTIATE_TEST_SUITE_P(
    Reals, Formats,
    ::testing::Values(
        FormatCase{"FixedDefault", L"%f", {3.14159}, L"3.141590"},
        FormatCase{"FixedPrecisionRounds", L"%.2f|%.0f", {1.005, 3.7}, L"1.00|4"},
        FormatCase{"FixedWidthAndSign", L"[%8.3f]|[%08.3f]|%+f", {-1.5, -1.5, 1.0}, L"[  -1.500]|[-001.500]|+1.000000"},
        FormatCase{"AlternateKeepsPoint", L"%#.0f|%#.0e", {3.0, 3.0}, L"3.|3.e+00"},
        FormatCase{"NegativeZero", L"%f", {-0.0}, L"-0.000000"},
        FormatCase{"FloatArgument", L"%.1f", {2.5f}, L"2.5"},
        FormatCase{"Exponent", L"%e|%E|%.2e", {12345.678, 0.00012, 0.0}, L"1.234568e+04|1.200000E-04|0.00e+00"},
        FormatCase{"GeneralPicksForm", L"%g|%g|%g|%g|%g", {0.0001, 0.00001, 123456.0, 1234567.0, 100.0},
                   L"0.0001|1e-05|123456|1.23457e+06|100"},
        FormatCase{"GeneralPrecision", L"%.3g|%G|%g", {3.14159, 1e-10, 0.0}, L"3.14|1E-10|0"},
        FormatCase{"GeneralAlternateKeepsZeros", L"%#g", {1.0}, L"1.00000"},
        FormatCase{"Infinity", L"%f|%E|%5.1f", {std::numeric_limits<double>::infinity(),
                                                -std::numeric_limits<double>::infinity(),
                                                std::numeric_limits<double>::infinity()},
                   L"inf|-INF|  inf"},
        FormatCase{"HugeFixed", L"%.0f", {1e20}, L"100000000000000000000"}),
    CaseName);

// An argument of the wrong kind yields the mark (?) instead of the undefined behaviour of printf,
// and is still consumed, so in "%s,%d" with 7 and 8 the second conversion prints 8. A missing
// argument gives the same mark.
INSTANTIATE_TEST_SUITE_P(
    Misfits, Formats,
    ::testing::Values(
        FormatCase{"NarrowTextToLowerS", L"[%s]", {"narrow"}, L"[(?)]"},
        FormatCase{"WideTextToUpperS", L"[%S]", {L"wide"}, L"[(?)]"},
        FormatCase{"WideTextToHs", L"[%hs]", {L"wide"}, L"[(?)]"},
        FormatCase{"NumberToText", L"[%s]", {5}, L"[(?)]"},
        FormatCase{"TextToNumber", L"[%d]", {L"5"}, L"[(?)]"},
        FormatCase{"RealToNumber", L"[%x]", {1.5}, L"[(?)]"},
        FormatCase{"NumberToReal", L"[%f]", {3}, L"[(?)]"},
        FormatCase{"TextToCharacter", L"[%c]", {L"x"}, L"[(?)]"},
        FormatCase{"MisfitConsumesItsArgument", L"%s,%d", {7, 8}, L"(?),8"},
        FormatCase{"MissingArgument", L"%d %d", {1}, L"1 (?)"},
        FormatCase{"TextAsStarWidth", L"[%*d]", {L"x", 5}, L"[(?)]"},
        FormatCase{"NoArgumentsAtAll", L"%s|%S|%d", {}, L"(?)|(?)|(?)"}),
    CaseName);

// Unknown conversions, %n among them, are copied as written and leave the arguments alone, so the
// 5 goes to the %d that follows. A format ending inside a conversion keeps its tail.
INSTANTIATE_TEST_SUITE_P(
    Literals, Formats,
    ::testing::Values(
        FormatCase{"PercentPercent", L"100%%|%d%%", {5}, L"100%|5%"},
        FormatCase{"UnknownConversionKeptWithoutTakingArgument", L"%y%d", {5}, L"%y5"},
        FormatCase{"PercentNNeverWrites", L"[%n]%d", {5}, L"[%n]5"},
        FormatCase{"TrailingPercent", L"50%", {}, L"50%"},
        FormatCase{"TrailingIncompleteSpec", L"50%-0", {}, L"50%-0"},
        FormatCase{"LineBreaksPassThrough", L"\r\nMSG::\t", {}, L"\r\nMSG::\t"}),
    CaseName);

// glibc reads %s in a wide format as a narrow text and %S as a wide one; ours follows Windows, where
// each log format in the programs was written for the opposite meaning.
TEST(FormatWide, PercentSIsWideAndPercentUpperSNarrowUnlikeGlibc) {
    EXPECT_EQ(FormatWide(L"%s|%S", L"wide", "narrow"), L"wide|narrow");
    // Text of the other width is marked, not converted.
    EXPECT_EQ(FormatWide(L"%s|%S", "narrow", L"wide"), L"(?)|(?)");
}

TEST(FormatWide, TakesStringObjectsOfBothWidths) {
    const std::string narrow = "Utility::vLoadINIFile";
    const std::wstring wide = L"C:\\x.ini";
    EXPECT_EQ(FormatWide(L"%S %s", narrow, wide), L"Utility::vLoadINIFile C:\\x.ini");
}

// The limit counts characters of the result, with no room set aside for a terminator: "1234" fits
// a limit of 4.
struct LimitCase {
    const char* name;
    const wchar_t* format;
    std::vector<FormatArg> args;
    std::size_t limit;
    std::wstring expected;
};

std::ostream& operator<<(std::ostream& os, const LimitCase& c) { return os << c.name; }

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, CutsTheOutputAtTheLimit) {
    const LimitCase& c = GetParam();
    EXPECT_EQ(FormatWideArgs(c.format, c.args.data(), c.args.size(), c.limit), c.expected);
}

// The cut may fall anywhere: "x" plus four characters of the text make 5, and %10d of 1 has nine
// spaces before its digit, of which a limit of 4 keeps four. The lambda is needed because CaseName
// accepts only FormatCase rows.
INSTANTIATE_TEST_SUITE_P(
    Output, Limits,
    ::testing::Values(LimitCase{"LiteralText", L"abcdef", {}, 3, L"abc"},
                      LimitCase{"InsideAConversion", L"x%s", {L"wide text"}, 5, L"xwide"},
                      LimitCase{"InsidePadding", L"%10d", {1}, 4, L"    "},
                      LimitCase{"HugeWidth", L"%999999999d", {1}, 6, L"      "},
                      LimitCase{"ExactFit", L"%d", {1234}, 4, L"1234"},
                      LimitCase{"ZeroLimit", L"abc", {}, 0, L""}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// No limit is passed here, so this test is tied to the default: 5000 characters go in and 4095
// come out.
TEST(FormatWide, DefaultLimitIs4095Characters) {
    const std::wstring longText(5000, L'x');
    EXPECT_EQ(FormatWide(L"%s", longText).size(), 4095u);
}

}  // namespace
