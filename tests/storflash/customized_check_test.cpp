// The customisation checks of a listed bridge against the settings file, check by check.
#include "storflash/customized_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/simulated_pc.h"

namespace {

using common::UpdateSettings;
using storflash::DEV_ENTRY;

// Both suites start from this bridge and from default settings; a setter then switches on one or
// more checks and may alter the bridge, and Check runs CustomizedCheck on the pair. The first
// suite looks at single checks, at what counts as a match and at the message left behind. The
// second fails two neighbouring checks at once, which pins the order in which they run. The
// expected values in both tables depend on the strings set here, so a change to the version, for
// instance, also changes what the part-of-version and UASP rows prove.
DEV_ENTRY Bridge() {
    DEV_ENTRY d;
    d.m_strFWVersion = L"1303198012ab";
    d.m_strChipType = L"C";
    d.m_strChipTypeMinor = L"3";
    d.m_strManufacturer = L"Velmora";
    d.m_strProduct = L"USB3 Dock DS420";
    d.m_strVID = L"1e4b";
    d.m_strPID = L"0c3a";
    return d;
}

struct CheckCase {
    const char* name;
    // Gets the settings and the bridge by reference, since some cases can only be reached by
    // changing the bridge, such as a firmware without UASP.
    std::function<void(UpdateSettings&, DEV_ENTRY&)> set;
    bool passes;
    // Compared only when `passes` is false; the passing rows leave it empty because their message
    // must stay untouched.
    const wchar_t* failure;
};

// Runs the check in StorFlash, a process of the machine, with its debug log at `level`.
bool Check(tests::SimulatedPc& pc, const DEV_ENTRY& bridge, const UpdateSettings& settings, std::wstring& message,
           int level = common::kLogNone) {
    // The log is built inside the call because it needs the system that the simulated machine
    // hands to the program. The result comes back through the return value, while the text is
    // written straight into the caller's `message` through the captured reference.
    return pc.call([&](os::System& system) {
        common::DebugLog log{system};
        log.setLevel(level);
        return storflash::CustomizedCheck(bridge, settings, message, log);
    });
}

class CustomizedCheckTest : public ::testing::TestWithParam<CheckCase> {
protected:
    tests::SimulatedPc pc;
};

TEST_P(CustomizedCheckTest, PassesOrNamesTheCheck) {
    UpdateSettings settings;
    DEV_ENTRY bridge = Bridge();
    GetParam().set(settings, bridge);
    // A non-empty start value tells a passing check that leaves the message alone from one that
    // clears it; a failure has to replace it.
    std::wstring message = L"earlier";
    EXPECT_EQ(Check(pc, bridge, settings, message), GetParam().passes);
    EXPECT_EQ(message, GetParam().passes ? L"earlier" : GetParam().failure);
}

// Positions in the version count from 0: in 1303198012ab, start 6 and length 2 give 80, start 10
// and length 9 are cut to ab, and start 40 gives an empty text, which equals the empty one asked
// for. The at-least check compares numbers: 3 passes against 3, 2 fails, and the letter a counts
// as 0 and fails too, though as a hex digit it would be 10. Texts ignore case but must match in
// full, so a trailing space or a mere beginning of the product name fails.
INSTANTIATE_TEST_SUITE_P(
    Checks, CustomizedCheckTest,
    ::testing::Values(
        CheckCase{"EveryFlagOff", [](UpdateSettings& s, DEV_ENTRY&) { s.strVID = L"ffff"; }, true, L""},
        CheckCase{"FwVersionIgnoresCase", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckFWVersion = 1; s.strCheckFWVersion = L"1303198012AB"; }, true, L""},
        CheckCase{"FwVersion", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckFWVersion = 1; s.strCheckFWVersion = L"130319801200"; }, false, L"FW version is not correct"},
        CheckCase{"ChipTypeLowerCase", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckChipType = 1; s.strChipType = L"c"; }, true, L""},
        CheckCase{"ChipType", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckChipType = 1; s.strChipType = L"D"; }, false, L"ChipType:ERROR! Firmware Update Process Failed."},
        CheckCase{"Minor", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckMinorByteOfChipType = 1; s.strMinorByteOfChipType = L"5"; }, false, L"Chip Type is not correct"},
        CheckCase{"MinorAtLeastEqual", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckMinorByteOfChipTypeBiggerThen = 1; s.strMinorByteOfChipTypeBiggerThen = L"3"; }, true, L""},
        CheckCase{"MinorAtLeastBelow", [](UpdateSettings& s, DEV_ENTRY& d) { s.bCheckMinorByteOfChipTypeBiggerThen = 1; s.strMinorByteOfChipTypeBiggerThen = L"3"; d.m_strChipTypeMinor = L"2"; }, false, L"Chip Type is not correct"},
        CheckCase{"MinorLetterCountsAsZero", [](UpdateSettings& s, DEV_ENTRY& d) { s.bCheckMinorByteOfChipTypeBiggerThen = 1; s.strMinorByteOfChipTypeBiggerThen = L"3"; d.m_strChipTypeMinor = L"a"; }, false, L"Chip Type is not correct"},
        CheckCase{"Manufacturer", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckManufactureString = 1; s.strManufactureString = L"VELMORA "; }, false, L"Manufacturer string is not correct"},
        CheckCase{"ManufacturerIgnoresCase", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckManufactureString = 1; s.strManufactureString = L"VELMORA"; }, true, L""},
        CheckCase{"Product", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckProductString = 1; s.strProductString = L"USB3 Dock"; }, false, L"Product string is not correct"},
        CheckCase{"Vid", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckVID = 1; s.strVID = L"1E4C"; }, false, L"VID is not correct"},
        CheckCase{"VidIgnoresCase", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckVID = 1; s.strVID = L"1E4B"; }, true, L""},
        CheckCase{"Pid", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckPID = 1; s.strPID = L"0C3B"; }, false, L"PID is not correct"},
        CheckCase{"PartOfVersion", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckPartOfFWVersion = 1; s.strStartAddressOfPartOfFWVersion = L"6"; s.strPartOfFWVersionLength = L"2"; s.strPartOfFWVersion = L"80"; }, true, L""},
        CheckCase{"PartOfVersionDiffers", [](UpdateSettings& s, DEV_ENTRY& d) { s.bCheckPartOfFWVersion = 1; s.strStartAddressOfPartOfFWVersion = L"6"; s.strPartOfFWVersionLength = L"2"; s.strPartOfFWVersion = L"80"; d.m_strFWVersion = L"1303197912AB"; }, false, L"Customer ID is not correct"},
        CheckCase{"PartPastTheEndIsCut", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckPartOfFWVersion = 1; s.strStartAddressOfPartOfFWVersion = L"10"; s.strPartOfFWVersionLength = L"9"; s.strPartOfFWVersion = L"ab"; }, true, L""},
        CheckCase{"PartStartingBeyondTheEndIsEmpty", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckPartOfFWVersion = 1; s.strStartAddressOfPartOfFWVersion = L"40"; s.strPartOfFWVersionLength = L"2"; s.strPartOfFWVersion = L""; }, true, L""},
        CheckCase{"UaspFirmware", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckBoundingOption = 1; s.strBoundingOption1 = L"Support UASP"; }, true, L""},
        CheckCase{"UaspFirmwareMissing", [](UpdateSettings& s, DEV_ENTRY& d) { s.bCheckBoundingOption = 1; s.strBoundingOption1 = L"Support UASP"; d.m_strFWVersion = L"1303197912AB"; }, false, L"Chip Type is not correct (Do Not support UASP)"},
        CheckCase{"UaspNotAsked", [](UpdateSettings& s, DEV_ENTRY& d) { s.bCheckBoundingOption = 1; s.strBoundingOption1 = L"3"; d.m_strFWVersion = L"1303197912AB"; }, true, L""},
        // The first failure ends the run: its text stays.
        CheckCase{"FirstFailureWins", [](UpdateSettings& s, DEV_ENTRY&) { s.bCheckVID = 1; s.strVID = L"0000"; s.bCheckChipType = 1; s.strChipType = L"A"; }, false, L"ChipType:ERROR! Firmware Update Process Failed."}),
    [](const auto& info) { return info.param.name; });

// The ten checks, each set to fail, with the text it leaves.
struct FailingCheck {
    std::function<void(UpdateSettings&, DEV_ENTRY&)> set;
    const wchar_t* failure;
};

// The order of the entries is the order in which CustomizedCheck is expected to run its checks, so
// a new check belongs at its place in that sequence, not simply at the end. Neighbouring setters
// must also not undo each other: the last one changes the version to 1303197912ab, where the part
// check of the entry before it reads 79 instead of 80 and still differs from 00.
const FailingCheck kFailing[] = {
    {[](UpdateSettings& s, DEV_ENTRY&) { s.bCheckFWVersion = 1; s.strCheckFWVersion = L"000000000000"; }, L"FW version is not correct"},
    {[](UpdateSettings& s, DEV_ENTRY&) { s.bCheckChipType = 1; s.strChipType = L"D"; }, L"ChipType:ERROR! Firmware Update Process Failed."},
    {[](UpdateSettings& s, DEV_ENTRY&) { s.bCheckMinorByteOfChipType = 1; s.strMinorByteOfChipType = L"5"; }, L"Chip Type is not correct"},
    {[](UpdateSettings& s, DEV_ENTRY&) { s.bCheckMinorByteOfChipTypeBiggerThen = 1; s.strMinorByteOfChipTypeBiggerThen = L"9"; }, L"Chip Type is not correct"},
    {[](UpdateSettings& s, DEV_ENTRY&) { s.bCheckManufactureString = 1; s.strManufactureString = L"Other"; }, L"Manufacturer string is not correct"},
    {[](UpdateSettings& s, DEV_ENTRY&) { s.bCheckProductString = 1; s.strProductString = L"Other"; }, L"Product string is not correct"},
    {[](UpdateSettings& s, DEV_ENTRY&) { s.bCheckVID = 1; s.strVID = L"ffff"; }, L"VID is not correct"},
    {[](UpdateSettings& s, DEV_ENTRY&) { s.bCheckPID = 1; s.strPID = L"ffff"; }, L"PID is not correct"},
    {[](UpdateSettings& s, DEV_ENTRY&) { s.bCheckPartOfFWVersion = 1; s.strStartAddressOfPartOfFWVersion = L"6"; s.strPartOfFWVersionLength = L"2"; s.strPartOfFWVersion = L"00"; }, L"Customer ID is not correct"},
    {[](UpdateSettings& s, DEV_ENTRY& d) { s.bCheckBoundingOption = 1; s.strBoundingOption1 = L"Support UASP"; d.m_strFWVersion = L"1303197912ab"; }, L"Chip Type is not correct (Do Not support UASP)"},
};

class CheckOrderTest : public ::testing::TestWithParam<std::size_t> {
protected:
    // GoogleTest builds a new fixture for each parameter, so the debug text searched below comes
    // from this pair's run alone.
    tests::SimulatedPc pc;
};

// Two neighbours failing together: the earlier one's text is the one left.
TEST_P(CheckOrderTest, EarlierOfTwoNeighboursWins) {
    const std::size_t first = GetParam();
    UpdateSettings settings;
    DEV_ENTRY bridge = Bridge();
    // The two setters write to different settings fields, so both failures are present when the
    // check runs and only its order decides which text is left.
    kFailing[first].set(settings, bridge);
    kFailing[first + 1].set(settings, bridge);
    std::wstring message;
    // Full logging is needed for the search in the debug text further down; with the default level
    // of Check, logging is off.
    EXPECT_FALSE(Check(pc, bridge, settings, message, common::kLogAll));
    EXPECT_EQ(message, kFailing[first].failure);
    // Checks 3 and 4 leave the same text: that 3 ran is told by the chip texts it logs.
    if (first == 2) {
        // The 5 is the minor that the third entry asks for, while the fourth asks for 9, so this
        // text in the log points to the third check and not to its neighbour.
        EXPECT_NE(pc.debugText().find(L"ChipTypeINI:[5]"), std::wstring::npos);
    }
}

// Range leaves out its end value: ten entries give the parameters 0 to 8, so `first + 1` reaches 9
// at most and stays inside the array.
INSTANTIATE_TEST_SUITE_P(Pairs, CheckOrderTest, ::testing::Range<std::size_t>(0, std::size(kFailing) - 1),
                         [](const auto& info) {
                             // Names count from 1, so parameter 2 becomes Checks3And4.
                             return "Checks" + std::to_string(info.param + 1) + "And" + std::to_string(info.param + 2);
                         });

}  // namespace
