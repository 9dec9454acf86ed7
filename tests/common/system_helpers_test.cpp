/*
 * Checks the helpers for registry values, the filter driver's registration, Windows and file
 * versions, code page text and file system redirection. Most tests set up the simulated machine
 * first, run one helper in a process through withHelpers, and then compare its answer, the
 * registry and the log. The redirection tests instead build their own machine and put a system in
 * between whose switches can be missing or fail. Setup has to come before the call, since the
 * helpers look at the machine as it is when they run. The tables of cases spell out rules that the
 * signatures do not show, such as how units are packed into a dword.
 */
#include "common/system_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "os/ui.h"
#include "tests/support/forwarding_system.h"
#include "tests/support/simulated_pc.h"

namespace {

constexpr wchar_t kKey[] = L"SYSTEM\\CurrentControlSet\\Services\\Hub";

// Gives the bytes as the registry stores a number, low byte first: 0x10000 becomes 0, 0, 1, 0.
// Being written out with shifts, it does not depend on the byte order of the building machine.
os::Bytes Dword(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// Builds registry text data: two bytes per character, low byte first, and a zero unit after each
// text. With multi, one more zero unit closes the list, so "AB" gives 41 00 42 00 00 00 and then
// 00 00.
os::Bytes Utf16(const std::vector<std::wstring>& texts, bool multi) {
    os::Bytes out;
    for (const auto& text : texts) {
        for (wchar_t c : text) {
            out.push_back(static_cast<std::uint8_t>(c));
            out.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        out.insert(out.end(), {0, 0});
    }
    if (multi) out.insert(out.end(), {0, 0});
    return out;
}

class SystemHelpersTest : public ::testing::Test {
protected:
    // Runs `use` with the system helpers of a process of the machine and gives what it gives.
    template <class Use>
    auto withHelpers(Use use) {
        // The log and the helpers are built anew for each call, so whatever must last from one
        // call to the next has to lie in the machine.
        return pc.call([&](os::System& system) {
            common::DebugLog log{system};
            log.setLevel(common::kLogErrors);
            common::SystemHelpers helpers{system, log, "Utility"};
            return use(helpers);
        });
    }

    std::wstring trace() const { return pc.debugText(); }

    tests::SimulatedPc pc;
    // A shortcut into the machine. Members are initialised in the order of their declaration, so
    // this must stay below the member it refers into.
    sim::RegistryStore& registry = pc.machine.registry();
};

// --- writing one value ---

struct WriteCase {
    const char* name;
    // These are combined in pairs: the first and third go into the low half of the dword, the
    // second and fourth into the high half.
    std::vector<std::uint16_t> units;
    // How many units may be used. It can be larger than the list, in which case only the units
    // that are there count.
    std::uint8_t count;
    std::uint32_t stored;
};

class RegistryWriteTest : public SystemHelpersTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(RegistryWriteTest, ComposesTheDwordFromUnits) {
    // A copy, because the parameter is constant while the helper takes units it can also write to:
    // the same call serves for reading.
    std::vector<std::uint16_t> units = GetParam().units;
    ASSERT_TRUE(withHelpers([&](common::SystemHelpers& helpers) {
        // The 1 asks for writing; the read tests pass 0 in its place.
        return helpers.bRegistryReadWrite(units, kKey, L"EnhancedPowerManagementEnabled", 1, GetParam().count);
    }));
    const auto value = pc.registryValue(kKey, L"EnhancedPowerManagementEnabled");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, os::kRegDword);
    EXPECT_EQ(value->data, Dword(GetParam().stored));
}

// In ThirdUnitIntoLowHalf 2 and 5 meet in the low half and give 7. In FourthUnitIntoHighHalf 1 and
// 2 meet in the high half and give 0x30000. With a count of 1, the units 2, 4 and 8 are ignored
// and 1 is stored.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryWriteTest,
                         ::testing::Values(WriteCase{"One", {1, 0, 0, 0}, 4, 1},
                                           WriteCase{"HighHalf", {0, 1, 0, 0}, 4, 0x10000},
                                           WriteCase{"ThirdUnitIntoLowHalf", {2, 0, 5, 0}, 4, 7},
                                           WriteCase{"FourthUnitIntoHighHalf", {0, 1, 0, 2}, 4, 0x30000},
                                           WriteCase{"CountLimitsTheUnits", {1, 2, 4, 8}, 1, 1},
                                           WriteCase{"CountBeyondTheArray", {9}, 4, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemHelpersTest, WriteToAnUnwritableKeyFailsWithItsLine) {
    // The key is not created first, so creating it is already the step that is refused, and the
    // log names RegCreateKeyEx with code 5.
    registry.setUnwritable(kKey, true);
    std::array<std::uint16_t, 4> units{1, 0, 0, 0};
    EXPECT_FALSE(withHelpers([&](common::SystemHelpers& helpers) {
        return helpers.bRegistryReadWrite(units, kKey, L"Value", 1, 4);
    }));
    EXPECT_NE(trace().find(L"Utility::bRegistryReadWrite:"), std::wstring::npos);
    EXPECT_NE(trace().find(L"RegCreateKeyEx fail, szSubKeyHub3=SYSTEM\\CurrentControlSet\\Services\\Hub, dwErrorCode=5"),
              std::wstring::npos);
}

TEST_F(SystemHelpersTest, ValueRefusedInAnExistingKeyFailsWithItsLine) {
    // Here the key exists before the call. Getting the key therefore succeeds, and the refusal
    // shows only when the value is set, under a different message.
    registry.createKey(kKey);
    registry.setUnwritable(kKey, true);
    std::array<std::uint16_t, 4> units{1, 0, 0, 0};
    EXPECT_FALSE(withHelpers([&](common::SystemHelpers& helpers) {
        return helpers.bRegistryReadWrite(units, kKey, L"Value", 1, 4);
    }));
    EXPECT_NE(trace().find(L"RegSetValueEx fail, lResult5, Reg[Value], dwErrorCode"), std::wstring::npos);
}

// --- reading one value ---

struct ReadCase {
    const char* name;
    // The type and the raw bytes as they lie in the registry.
    std::optional<std::pair<std::uint32_t, os::Bytes>> stored;  // nullopt: no such value
    bool result;
    // The whole array after the call, so a case also states which units must stay untouched.
    std::array<std::uint16_t, 4> units;  // starting from {0xEEEE, ...}
};

class RegistryReadTest : public SystemHelpersTest, public ::testing::WithParamInterface<ReadCase> {};

// The stored data is taken as 16-bit units, zero units are dropped, and the rest are packed at the
// front of the array. The caller therefore cannot tell from the array which half of a dword a unit
// came from.
TEST_P(RegistryReadTest, KeepsOnlyTheNonZeroUnits) {
    registry.createKey(kKey);
    if (GetParam().stored) registry.set(kKey, L"V", GetParam().stored->first, GetParam().stored->second);
    // A filler that none of the stored values contains, so any unit still holding it was not
    // written.
    std::array<std::uint16_t, 4> units{0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
    // The count is 0 here and values are still read, so it does not limit reading.
    EXPECT_EQ(withHelpers([&](common::SystemHelpers& helpers) { return helpers.bRegistryReadWrite(units, kKey, L"V", 0, 0); }),
              GetParam().result);
    EXPECT_EQ(units, GetParam().units);
    // This holds for the missing value too: it gives false without a line, unlike a missing key.
    EXPECT_TRUE(pc.debugLines().empty());
}

// HighHalfOnly stores 0x10000: the low unit is 0 and dropped, so the 1 from the high half lands in
// the first place. For 0x00020003 both units remain, low one first. The seven letters stop after
// four, where the array is full.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryReadTest,
    ::testing::Values(
        ReadCase{"DwordOne", std::make_pair(os::kRegDword, Dword(1)), true, {1, 0xEEEE, 0xEEEE, 0xEEEE}},
        ReadCase{"DwordZeroLeavesUnits", std::make_pair(os::kRegDword, Dword(0)), true, {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}},
        ReadCase{"HighHalfOnly", std::make_pair(os::kRegDword, Dword(0x10000)), true, {1, 0xEEEE, 0xEEEE, 0xEEEE}},
        ReadCase{"BothHalves", std::make_pair(os::kRegDword, Dword(0x00020003)), true, {3, 2, 0xEEEE, 0xEEEE}},
        ReadCase{"TextWithoutTerminator", std::make_pair(os::kRegSz, Utf16({L"AB"}, false)), true, {L'A', L'B', 0xEEEE, 0xEEEE}},
        ReadCase{"LongTextFillsOnlyTheArray", std::make_pair(os::kRegSz, Utf16({L"ABCDEFG"}, false)), true,
                 {L'A', L'B', L'C', L'D'}},
        ReadCase{"MissingValue", std::nullopt, false, {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening the key is the step that fails, and the line carries both the key's name and code 2.
TEST_F(SystemHelpersTest, ReadingAMissingKeyFailsWithItsLine) {
    std::array<std::uint16_t, 4> units{};
    EXPECT_FALSE(withHelpers([&](common::SystemHelpers& helpers) {
        return helpers.bRegistryReadWrite(units, L"SOFTWARE\\None", L"V", 0, 0);
    }));
    EXPECT_NE(trace().find(L"RegOpenKeyExW fail,wSubKey[SOFTWARE\\None], dwErrorCode2"), std::wstring::npos);
}

// --- the filter driver's registration ---

struct FilterCase {
    const char* name;
    std::optional<std::pair<std::uint32_t, os::Bytes>> upperFilters;  // nullopt: value absent
    // The helper's answer: whether the filter's name was found.
    bool registered;
    const wchar_t* logText;  // nullptr: no line
};

class FilterRegistrationTest : public SystemHelpersTest, public ::testing::WithParamInterface<FilterCase> {};

// The value's text is put in upper case, its strings are joined without separators, and the name
// is then looked for anywhere in the result.
TEST_P(FilterRegistrationTest, FindsTheServiceNameInUpperFilters) {
    registry.createKey(common::kUsbClassKey);
    if (GetParam().upperFilters) {
        registry.set(common::kUsbClassKey, L"UpperFilters", GetParam().upperFilters->first,
                     GetParam().upperFilters->second);
    }
    EXPECT_EQ(withHelpers([](common::SystemHelpers& helpers) { return helpers.bIsInstallVlmrFilterDriverFromRegistry(); }),
              GetParam().registered);
    // A line is due only when the value was there but did not hold the name. An absent value is
    // answered with false in silence.
    if (GetParam().logText) {
        EXPECT_NE(trace().find(GetParam().logText), std::wstring::npos);
    } else {
        EXPECT_TRUE(pc.debugLines().empty());
    }
}

// Because the strings are joined, "VLMR" and "FILTER" count as the name although neither is it,
// and "xVlmrFilterx" counts because a part is enough. The joined form is visible in the log, where
// "usbfilt" and "other" appear as USBFILTOTHER.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterRegistrationTest,
    ::testing::Values(
        FilterCase{"Alone", std::make_pair(os::kRegMultiSz, Utf16({L"VLMRFILTER"}, true)), true, nullptr},
        FilterCase{"AmongOthersLowerCase", std::make_pair(os::kRegMultiSz, Utf16({L"usbfilt", L"vlmrFilter"}, true)),
                   true, nullptr},
        FilterCase{"SplitAcrossTwoStrings", std::make_pair(os::kRegMultiSz, Utf16({L"VLMR", L"FILTER"}, true)), true,
                   nullptr},
        FilterCase{"PlainText", std::make_pair(os::kRegSz, Utf16({L"xVlmrFilterx"}, false)), true, nullptr},
        FilterCase{"OtherFilters", std::make_pair(os::kRegMultiSz, Utf16({L"usbfilt", L"other"}, true)), false,
                   L"Utility::bIsInstallVlmrFilterDriverFromRegistry:"},
        FilterCase{"OtherFiltersRunTogether", std::make_pair(os::kRegMultiSz, Utf16({L"usbfilt", L"other"}, true)),
                   false, L"strRegValue[USBFILTOTHER]"},
        FilterCase{"NoValue", std::nullopt, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the class key the answer is the same as without the value: false, and nothing is logged.
TEST_F(SystemHelpersTest, NoClassKeyMeansNotRegistered) {
    EXPECT_FALSE(withHelpers([](common::SystemHelpers& helpers) { return helpers.bIsInstallVlmrFilterDriverFromRegistry(); }));
    EXPECT_TRUE(pc.debugLines().empty());
}

// --- versions ---

struct OsCase {
    const char* name;
    // In the order platform, major, minor; platform 2 is Windows NT, and 1 in the NotNt case is
    // not.
    os::VersionInfo version;
    std::uint8_t osClass;
};

class OsVersionClassTest : public SystemHelpersTest, public ::testing::WithParamInterface<OsCase> {};

TEST_P(OsVersionClassTest, ClassifiesTheWindowsVersion) {
    // Set before the process starts, so the helper already meets this version.
    pc.machine.os().version = GetParam().version;
    EXPECT_EQ(withHelpers([](common::SystemHelpers& helpers) { return helpers.ucGetOSVersionClass(); }), GetParam().osClass);
}

// The classes are 1, 2, 4, 8, 16 and 17, so they cannot all be used as separate bits: 17 contains
// both 16 and 1. Versions outside the table give 0, and Windows 10 is among them. Server 2003
// shares class 1 with Windows 2000.
INSTANTIATE_TEST_SUITE_P(Cases, OsVersionClassTest,
                         ::testing::Values(OsCase{"Windows2000", {2, 5, 0}, 1}, OsCase{"WindowsXP", {2, 5, 1}, 2},
                                           OsCase{"Server2003", {2, 5, 2}, 1}, OsCase{"Vista", {2, 6, 0}, 4},
                                           OsCase{"Windows7", {2, 6, 1}, 8}, OsCase{"Windows8", {2, 6, 2}, 16},
                                           OsCase{"Windows81", {2, 6, 3}, 17}, OsCase{"SixFour", {2, 6, 4}, 0},
                                           OsCase{"Windows10", {2, 10, 0}, 0}, OsCase{"NotNt", {1, 4, 10}, 0},
                                           OsCase{"NtFour", {2, 4, 0}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemHelpersTest, FileVersionIsFourDecimalNumbers) {
    pc.setVersion(L"C:\\Windows\\System32\\drivers\\vlmrufdriver.sys", {1, 0, 5, 0});
    // 65535 is the largest number that one 16-bit part of a version can hold, so this guards
    // against a part being read as signed or cut short.
    pc.setVersion(L"C:\\big.sys", {65535, 10, 300, 7});
    const auto versionOf = [&](const wchar_t* path) {
        return withHelpers([&](common::SystemHelpers& helpers) { return helpers.vGetFileVersionInfo(path); });
    };
    EXPECT_EQ(versionOf(L"C:\\Windows\\System32\\drivers\\vlmrufdriver.sys"), L"1.0.5.0");
    EXPECT_EQ(versionOf(L"C:\\big.sys"), L"65535.10.300.7");
    // A file that is not there gives an empty text rather than 0.0.0.0.
    EXPECT_EQ(versionOf(L"C:\\none.sys"), L"");
}

// The system code page is Windows-1252: the euro sign is one of its characters, a Greek letter is not.
TEST_F(SystemHelpersTest, WideTextThroughTheCodePage) {
    const auto through = [&](const std::wstring& text) {
        return withHelpers([&](common::SystemHelpers& helpers) { return helpers.WideStrToMultiStr(text); });
    };
    EXPECT_EQ(through(L"VELMORA Hub"), L"VELMORA Hub");
    // The letters and the euro sign survive the way through the code page and back, while the
    // Greek letter is replaced by a question mark.
    EXPECT_EQ(through(L"Gr\u00FC\u00DFe \u20AC \u0394"), L"Gr\u00FC\u00DFe \u20AC ?");
    // At most 259 characters come through; the rest is cut off without an error.
    EXPECT_EQ(through(std::wstring(300, L'x')), std::wstring(259, L'x'));
    // The explicit length puts the zero character into the text itself. The conversion ends there,
    // and "cd" is lost.
    EXPECT_EQ(through(std::wstring(L"ab\0cd", 5)), L"ab");
}

TEST_F(SystemHelpersTest, Wow64ComesFromTheSystem) {
    // Each call runs new helpers in a process call of its own, so the second answer reflects the
    // changed setting whether or not the helpers remember theirs.
    const auto isWow64 = [&] { return withHelpers([](common::SystemHelpers& helpers) { return helpers.IsWow64(); }); };
    EXPECT_FALSE(isWow64());
    pc.machine.os().wow64 = true;
    EXPECT_TRUE(isWow64());
}

// --- switching redirection off and on ---

// The simulated PC with the redirection switches that a test chooses.
class RedirectionSystem : public tests::ForwardingSystem {
public:
    using ForwardingSystem::ForwardingSystem;
    // In the order library, disable switch, revert switch, as the cases below use them.
    os::Wow64RedirectionFunctions found{true, true, true};
    bool disableWorks = true;
    bool revertWorks = true;
    int disables = 0;
    int reverts = 0;

    os::Wow64RedirectionFunctions wow64RedirectionFunctions() override { return found; }
    bool disableWow64Redirection() override {
        ++disables;
        // The error must be set before returning, since the log line of a failed disable prints it
        // as "Erroe=1".
        if (!disableWorks) setLastError(1);
        return disableWorks;
    }
    // Counts the attempt even when it is set to fail, so the test can tell a failed revert from
    // one that was never tried.
    bool revertWow64Redirection() override {
        ++reverts;
        return revertWorks;
    }
};

// What the system offers and how it behaves, followed by everything that can be observed from it.
struct RedirectionCase {
    const char* name;
    bool wow64;
    os::Wow64RedirectionFunctions found;
    bool disableWorks, revertWorks;
    bool disabled;                    // disable()'s answer
    int disables, reverts;            // calls that reached the system
    std::vector<std::wstring> lines;  // error texts, in order
    bool box;                         // the revert failure was shown
};

// Has no fixture of its own: the test wraps the process system in its own class, which withHelpers
// does not offer.
class RedirectionTest : public ::testing::TestWithParam<RedirectionCase> {};

TEST_P(RedirectionTest, LogsEachFailureAndRevertsOnlyWhatWasFound) {
    const RedirectionCase& c = GetParam();
    tests::SimulatedPc pc;
    pc.machine.os().wow64 = c.wow64;
    std::vector<std::wstring> boxes;
    bool disabled = false;
    int disables = 0, reverts = 0;
    pc.run([&](os::System& process) {
        RedirectionSystem system(process);
        system.found = c.found;
        system.disableWorks = c.disableWorks;
        system.revertWorks = c.revertWorks;
        // The log is given the wrapper as well, so that it works with the same system whose last
        // error the failing switch has set.
        common::DebugLog log(system);
        log.setLevel(common::kLogErrors);
        common::Wow64Redirection redirection(system, log, "Utility::Utility");
        // Both calls are made in every case, whatever disable answered. Whether the revert reaches
        // the system is for the class to decide, and the counters show it.
        disabled = redirection.disable();
        redirection.revert([&](const std::wstring& text, std::uint32_t flags) {
            boxes.push_back(text);
            EXPECT_EQ(flags, os::kMbOkCancel);
        });
        // Copied out because the wrapper and its counters end with the callback.
        disables = system.disables;
        reverts = system.reverts;
    });

    EXPECT_EQ(disabled, c.disabled);
    EXPECT_EQ(disables, c.disables);
    EXPECT_EQ(reverts, c.reverts);
    const auto lines = pc.debugLines();
    // Must hold before the loop, which uses the same index for both lists.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(L"Utility::Utility:"), std::wstring::npos);
        EXPECT_NE(lines[i].find(c.lines[i]), std::wstring::npos) << i;
    }
    EXPECT_EQ(boxes, c.box ? std::vector<std::wstring>{L" f_Wow64DisableWow64FsRedirection Failed!!\r\n"}
                           : std::vector<std::wstring>{});
}

// A failed disable is still followed by a revert, but a missing disable switch prevents it even
// when the revert switch was found. Without the library there is one line, while two missing
// switches give a line each. A failed revert is the only case that shows the box, and it logs
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectionTest,
    ::testing::Values(
        RedirectionCase{"NotWow64DoesNothing", false, {true, true, true}, true, true, false, 0, 0, {}, false},
        RedirectionCase{"Wow64", true, {true, true, true}, true, true, true, 1, 1, {}, false},
        RedirectionCase{"NoKernel32", true, {false, false, false}, true, true, false, 0, 0,
                        {L"   LoadLibrary( Kernel32.dll) Failed, Erroe="}, false},
        RedirectionCase{"NoDisableSwitch", true, {true, false, true}, true, true, false, 0, 0,
                        {L"   f_Wow64DisableWow64FsRedirection=NULL, Erroe="}, false},
        RedirectionCase{"NeitherSwitch", true, {true, false, false}, true, true, false, 0, 0,
                        {L"   f_Wow64DisableWow64FsRedirection=NULL, Erroe=",
                         L"   f_Wow64RevertWow64FsRedirection=NULL, Erroe="},
                        false},
        RedirectionCase{"DisableFails", true, {true, true, true}, false, true, false, 1, 1,
                        {L"   f_Wow64DisableWow64FsRedirection failed, Erroe=1"}, false},
        RedirectionCase{"RevertFailsShowsTheBox", true, {true, true, true}, true, false, true, 1, 1, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
