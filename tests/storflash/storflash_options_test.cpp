// StorFlash's command line, and what the firmware file's name tells.
#include "storflash/options.h"

#include <gtest/gtest.h>

#include "storflash/firmware_file.h"

namespace {

// One command line and what parsing it must give. A recognised switch is cut out of the text and
// its two sides close up, so "X/SY" sets silent and leaves "XY".
struct OptionCase {
    const char* name;
    std::wstring text;  // upper-cased already
    // Help excludes the rest: with "/?" anywhere in the text, the other three flags stay false and
    // no switch is cut out. The hub flag comes together with the check flag, since "/E:" asks for
    // the version check as well.
    bool help, silent, check, hub;
    // At most twelve characters after the colon, with blanks trimmed afterwards. "/C:" alone still
    // sets the check flag and leaves this empty, so a caller has to look at both.
    std::wstring version;
    // Blanks between switches survive: "/S /C:130319033915" leaves a single " ". Digits past the
    // twelfth stay here too, as "1234" does from "/C:1303190339151234".
    std::wstring remaining;
};

class StorFlashOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(StorFlashOptionsTest, Recognised) {
    const OptionCase& c = GetParam();
    const storflash::StorFlashOptions o = storflash::ParseStorFlashOptions(c.text);
    EXPECT_EQ(o.bShowHelp, c.help);
    EXPECT_EQ(o.bSilent, c.silent);
    EXPECT_EQ(o.bCheckFW, c.check);
    EXPECT_EQ(o.bEnableHub, c.hub);
    EXPECT_EQ(o.strChkFWVersion, c.version);
    EXPECT_EQ(o.strRemaining, c.remaining);
}

// When both switches are given, "/C:" is taken even if "/E:" stands first; the hub flag stays
// false and the "/E:" text remains uncut, trailing blank included.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, StorFlashOptionsTest,
    ::testing::Values(
        OptionCase{"Nothing", L"", false, false, false, false, L"", L""},
        OptionCase{"HelpStopsEverything", L"/S /? /C:130319033915", true, false, false, false, L"", L"/S /? /C:130319033915"},
        OptionCase{"SilentAnywhere", L"X/SY", false, true, false, false, L"", L"XY"},
        OptionCase{"CheckWithVersion", L"/S /C:130319033915", false, true, true, false, L"130319033915", L" "},
        OptionCase{"CheckKeepsTwelveCharacters", L"/C:1303190339151234", false, false, true, false, L"130319033915", L"1234"},
        OptionCase{"CheckWithoutVersion", L"/C:", false, false, true, false, L"", L""},
        OptionCase{"CheckVersionTrimmed", L"/C: 13031903  ", false, false, true, false, L"13031903", L""},
        OptionCase{"EnableHub", L"/E:130319033915", false, false, true, true, L"130319033915", L""},
        OptionCase{"CheckWinsOverEnableHub", L"/E:111111111111 /C:222222222222", false, false, true, false, L"222222222222", L"/E:111111111111 "}),
    [](const auto& info) { return info.param.name; });

TEST(StorFlashCommandLineTest, TabsAndLineFeedsDropOut) {
    // Nothing takes the place of a dropped character, so a version broken by a line feed joins up
    // again into its twelve digits.
    EXPECT_EQ(storflash::JoinCommandLine(L"/S\t/C:1303\n19033915"), L"/S/C:130319033915");
}

// The version is what is left once a leading "Config_" and the underscores are gone, cut to twelve
// characters. The extension is not treated specially: it falls off behind twelve digits, but
// "fw.bin" comes back whole.
struct NameCase {
    const wchar_t* name;
    bool combined;
    const wchar_t* version;
};

class FirmwareNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FirmwareNameTest, ModeAndVersion) {
    EXPECT_EQ(storflash::IsCombinedFirmwareFile(GetParam().name), GetParam().combined);
    EXPECT_EQ(storflash::FirmwareVersionOfName(GetParam().name), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(Names, FirmwareNameTest,
                         ::testing::Values(NameCase{L"13_03_19_03_39_16.bin", false, L"130319033916"},
                                           NameCase{L"130319033915.bin", false, L"130319033915"},
                                           NameCase{L"Config_130319033915.bin", true, L"130319033915"},
                                           NameCase{L"Config_13_03_19_03_39_15_x.bin", true, L"130319033915"},
                                           NameCase{L"fw.bin", false, L"fw.bin"},
                                           NameCase{L"Config_.bin", true, L".bin"},
                                           NameCase{L"", false, L""}));

TEST(FirmwareFitsChipDTest, EighthVersionDigitAgainstTheConfigurationByte) {
    // With configuration bit 1 set the eighth digit's bit 2 must be clear, and the other way round; a
    // character that is no hexadecimal digit counts as 0.
    const std::wstring clearBit2 = L"012389ABab?", setBit2 = L"4567CDEFcdef";
    // Bit 2 is worth 4: 8 to B (1000 to 1011) have it clear, C to F (1100 to 1111) have it set.
    // Letters appear in both cases because either spelling must give the same value.
    for (wchar_t digit : clearBit2) {
        // Seven characters in front put the digit under test at index 7, the eighth place; four
        // zeros fill the version up to twelve.
        const std::wstring version = L"1303190" + std::wstring(1, digit) + L"0000";
        // The cast makes a failure message show the digit itself, as a wide character does not
        // print as one on a narrow stream.
        EXPECT_TRUE(storflash::FirmwareFitsChipD(version, 0x02)) << static_cast<char>(digit);
        EXPECT_FALSE(storflash::FirmwareFitsChipD(version, 0x00)) << static_cast<char>(digit);
    }
    for (wchar_t digit : setBit2) {
        const std::wstring version = L"1303190" + std::wstring(1, digit) + L"0000";
        EXPECT_FALSE(storflash::FirmwareFitsChipD(version, 0x02)) << static_cast<char>(digit);
        EXPECT_TRUE(storflash::FirmwareFitsChipD(version, 0x00)) << static_cast<char>(digit);
    }
    EXPECT_TRUE(storflash::FirmwareFitsChipD(L"1303", 0x02));  // no eighth character: 0
}

}  // namespace
