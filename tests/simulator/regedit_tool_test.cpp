// The simulated registry editor: what a registry script sets in the machine's registry.
#include "sim/tools/regedit_tool.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os/registry.h"
#include "sim/machine/machine.h"
#include "sim/adapter/registry_store.h"
#include "sim/scenarios/scenario.h"
#include "tests/support/sandbox.h"

namespace {

// Writes registry scripts into a simulated machine's files, runs the simulated registry editor on
// them and reads the registry back. The parameterized cases each set one value below a fixed
// header and key line; the other tests build whole scripts to cover UTF-16 input, other hives,
// refused files and deletions. This key is written without its hive, as the registry store takes
// it, while the scripts name the same path below HKEY_LOCAL_MACHINE.
constexpr wchar_t kKey[] = L"SOFTWARE\\Velmora\\Test";

// Encodes the text as little-endian UTF-16 behind the mark FF FE, so 'A' becomes 41 00. Only the
// low 16 bits of each character are written; surrogate pairs are not made.
os::Bytes Utf16WithMark(const std::wstring& text) {
    os::Bytes out = {0xFF, 0xFE};
    for (wchar_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

struct ScriptCase {
    const char* name;
    std::string body;  // after the header and the key line
    std::wstring valueName;
    std::optional<std::pair<std::uint32_t, os::Bytes>> expected;  // nullopt: the value is not set
};

class RegeditToolTest : public ::testing::TestWithParam<ScriptCase> {
protected:
    RegeditToolTest() { sim::RegisterPrograms(machine); }

    // The script always goes to C:\Data\a.reg, whatever the arguments say, so a test can name
    // another path to have the editor look for a file that is not there. Returns the editor's exit
    // code.
    int import(const os::Bytes& script, const std::wstring& arguments = L"/s \"C:\\Data\\a.reg\"") {
        machine.files().ensureParents(L"C:\\Data\\a.reg");
        std::uint32_t error = 0;
        machine.files().write(L"C:\\Data\\a.reg", script, false, error);
        return machine.runFunction(L"regedit", [&](os::System& system) { return sim::RegeditMain(system, arguments); })
            .exitCode;
    }

    // A query result other than 0 becomes nullopt, so a test can tell a value that is not set from
    // one with empty data.
    std::optional<sim::RegistryValue> value(const std::wstring& name) {
        sim::RegistryValue v;
        if (machine.registry().query(kKey, name, v) != 0) return std::nullopt;
        return v;
    }

    // Declared before the machine, which keeps its files in a folder of the sandbox: members are
    // built in this order and destroyed in reverse.
    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("pc")};
};

TEST_P(RegeditToolTest, SetsTheScriptsValues) {
    const std::string script = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Test]\r\n" +
                               GetParam().body + "\r\n";
    // The exit code is 0 even in the cases whose value is passed over; one unreadable value does
    // not fail the import.
    EXPECT_EQ(import(os::Bytes(script.begin(), script.end())), 0);
    const auto v = value(GetParam().valueName);
    // Stops here on a mismatch, since the lines below read `expected` whenever the value was
    // found.
    ASSERT_EQ(v.has_value(), GetParam().expected.has_value());
    if (v) {
        EXPECT_EQ(v->type, GetParam().expected->first);
        EXPECT_EQ(v->data, GetParam().expected->second);
    }
}

// Numbers are stored lowest byte first, so dword:A0B0C0D0 gives D0 C0 B0 A0, and texts are stored
// as UTF-16 with a closing zero. A type code is judged by its value, not its digits:
// hex(000000002) has nine digits and is type 2, while hex(100000001), also nine, does not fit 32
// bits and sets nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegeditToolTest,
    ::testing::Values(
        ScriptCase{"Dword", "\"Enabled\"=dword:00000001", L"Enabled", std::make_pair(os::kRegDword, os::Bytes{1, 0, 0, 0})},
        ScriptCase{"DwordUpperHex", "\"Mask\"=dword:A0B0C0D0", L"Mask",
                   std::make_pair(os::kRegDword, os::Bytes{0xD0, 0xC0, 0xB0, 0xA0})},
        ScriptCase{"TextWithEscapes", "\"Path\"=\"C:\\\\x \\\"y\\\"\"", L"Path",
                   std::make_pair(os::kRegSz, os::Bytes{'C', 0, ':', 0, '\\', 0, 'x', 0, ' ', 0, '"', 0, 'y', 0, '"', 0, 0, 0})},
        ScriptCase{"DefaultValue", "@=\"d\"", L"", std::make_pair(os::kRegSz, os::Bytes{'d', 0, 0, 0})},
        ScriptCase{"Binary", "\"Blob\"=hex:01,ff,10", L"Blob", std::make_pair(os::kRegBinary, os::Bytes{1, 0xFF, 0x10})},
        ScriptCase{"MultiTextOverTwoLines", "\"Filters\"=hex(7):41,00,00,00,\\\r\n  00,00", L"Filters",
                   std::make_pair(os::kRegMultiSz, os::Bytes{'A', 0, 0, 0, 0, 0})},
        ScriptCase{"DeletionOfAValueThatIsNotThere", "\"Gone\"=-", L"Gone", std::nullopt},
        ScriptCase{"BadDwordPassedOver", "\"Bad\"=dword:xyz", L"Bad", std::nullopt},
        ScriptCase{"TypeWithLeadingZeros", "\"T\"=hex(000000002):41,00,00,00", L"T",
                   std::make_pair(os::kRegExpandSz, os::Bytes{'A', 0, 0, 0})},
        ScriptCase{"TypeOfThirtyTwoBits", "\"T\"=hex(ffffffff):01", L"T", std::make_pair(0xFFFFFFFFu, os::Bytes{1})},
        // A type code past 32 bits is passed over like any other unreadable value, never cut or thrown at.
        ScriptCase{"TypeOfNineDigitsPassedOver", "\"T\"=hex(100000001):41,00", L"T", std::nullopt},
        ScriptCase{"TypeOfSeventeenDigitsPassedOver", "\"x\"=hex(28888888888888888):0", L"x", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Both sections use the same path below different hives, so a reader that ignored the hive would
// put "User" into the key under test. The one-digit dword:2 is read as 2, giving 02 00 00 00.
TEST_F(RegeditToolTest, ReadsUtf16ScriptsAndKeepsOtherHivesOut) {
    const std::wstring script =
        L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Velmora\\Test]\r\n\"User\"=dword:1\r\n"
        L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Test]\r\n\"Machine\"=dword:2\r\n";
    EXPECT_EQ(import(Utf16WithMark(script)), 0);
    EXPECT_FALSE(value(L"User"));
    ASSERT_TRUE(value(L"Machine"));
    EXPECT_EQ(value(L"Machine")->data, (os::Bytes{2, 0, 0, 0}));
}

TEST_F(RegeditToolTest, NoRegistryScriptIsRefused) {
    // The section and value are well formed; only the version header is missing, and that alone
    // gives exit code 1 and sets nothing.
    const std::string text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Test]\r\n\"Enabled\"=dword:1\r\n";
    EXPECT_EQ(import(os::Bytes(text.begin(), text.end())), 1);
    EXPECT_FALSE(value(L"Enabled"));
    EXPECT_EQ(import({}, L"/s \"C:\\Data\\missing.reg\""), 1);
}

TEST_F(RegeditToolTest, RemovesValuesAndKeysWithEverythingBelowThem) {
    for (const std::wstring& key : {std::wstring(kKey), std::wstring(kKey) + L"\\Below\\Deeper", std::wstring(L"SOFTWARE\\Velmora\\Kept")}) {
        machine.registry().createKey(key);
        machine.registry().set(key, L"Value", os::kRegDword, sim::RegistryStore::Dword(7));
    }
    // A second value in the same key, to show that "Value"=- removes the named value only.
    machine.registry().set(kKey, L"Other", os::kRegDword, sim::RegistryStore::Dword(8));
    // The last section deletes a key that never existed; the import must still end with 0.
    // Deleting Below has to take Below\Deeper with it.
    const std::wstring script =
        L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Test]\r\n\"Value\"=-\r\n\r\n"
        L"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Test\\Below]\r\n\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Missing]\r\n";
    EXPECT_EQ(import(Utf16WithMark(script)), 0);
    EXPECT_FALSE(value(L"Value"));
    EXPECT_TRUE(value(L"Other"));
    EXPECT_FALSE(machine.registry().keyExists(std::wstring(kKey) + L"\\Below"));
    EXPECT_FALSE(machine.registry().keyExists(std::wstring(kKey) + L"\\Below\\Deeper"));
    EXPECT_TRUE(machine.registry().keyExists(kKey));
    EXPECT_TRUE(machine.registry().keyExists(L"SOFTWARE\\Velmora\\Kept"));
}

}  // namespace
