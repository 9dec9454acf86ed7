// A value's setting kept before a change, and the registry script that puts it back, against scripts
// written out by hand.
#include "common/registry_script.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/simulated_pc.h"

namespace {

using common::RegistryValueState;

// Written without the root and without a trailing backslash: the script adds HKEY_LOCAL_MACHINE
// itself, and a state that was read names its key in this form.
const std::wstring kKey = L"System\\CurrentControlSet\\Enum\\USB\\VID_7408&PID_3473\\5&1&0&1\\Device Parameters";

// Turns a script file back into text. It checks the byte order mark FF FE, then joins each pair of
// bytes with the low one first, so 57 00 becomes W.
std::wstring Text(const os::Bytes& script) {
    EXPECT_GE(script.size(), 2u);
    EXPECT_EQ(script[0], 0xFF);
    EXPECT_EQ(script[1], 0xFE);
    std::wstring text;
    for (std::size_t i = 2; i + 1 < script.size(); i += 2) text += static_cast<wchar_t>(script[i] | (script[i + 1] << 8));
    return text;
}

TEST(RegistryScriptTest, EachKindOfStateWritesItsSection) {
    struct Case {
        const char* name;
        RegistryValueState state;
        std::wstring section;
    };
    // The bytes are stored low one first, so 1, 0, 0, 0x80 must be written as the number 80000001.
    RegistryValueState dword{RegistryValueState::Kind::Value, kKey, L"EnableSelectiveSuspend", os::kRegDword, {1, 0, 0, 0x80}, {}};
    // A quote and a backslash in the name each get a backslash in front. The data is written as
    // typed bytes, so the terminator is kept as well.
    RegistryValueState text{RegistryValueState::Kind::Value, L"SOFTWARE\\V", L"Say \"hi\"\\", os::kRegSz, {'A', 0, 0, 0}, {}};
    // An empty name stands for the key's default value, which a script writes as @ without quotes.
    RegistryValueState binary{RegistryValueState::Kind::Value, L"SOFTWARE\\V", L"", os::kRegBinary, {0x0A, 0xFF}, {}};
    // Two bytes cannot be written as a dword number, so the type goes into hex(4) and the bytes
    // stay as they were.
    RegistryValueState shortDword{RegistryValueState::Kind::Value, L"SOFTWARE\\V", L"d", os::kRegDword, {1, 2}, {}};
    // Nothing was stored before, so restoring means deleting the value, written as a minus sign
    // after the name.
    RegistryValueState missingValue{RegistryValueState::Kind::MissingValue, kKey, L"EnableSelectiveSuspend", 0, {}, {}};
    // The last field names the key to delete. The section is then only a header with a minus sign,
    // and the value's name does not appear.
    RegistryValueState missingKey{RegistryValueState::Kind::MissingKey, kKey + L"\\WDF", L"IdleInWorkingState", 0, {},
                                  kKey + L"\\WDF"};
    const Case cases[] = {
        {"Dword", dword,
         L"[HKEY_LOCAL_MACHINE\\" + kKey + L"]\r\n\"EnableSelectiveSuspend\"=dword:80000001\r\n\r\n"},
        {"TextAsTypedHex", text, L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\V]\r\n\"Say \\\"hi\\\"\\\\\"=hex(1):41,00,00,00\r\n\r\n"},
        {"DefaultBinary", binary, L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\V]\r\n@=hex:0a,ff\r\n\r\n"},
        {"DwordOfOddSize", shortDword, L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\V]\r\n\"d\"=hex(4):01,02\r\n\r\n"},
        {"MissingValue", missingValue, L"[HKEY_LOCAL_MACHINE\\" + kKey + L"]\r\n\"EnableSelectiveSuspend\"=-\r\n\r\n"},
        {"MissingKey", missingKey, L"[-HKEY_LOCAL_MACHINE\\" + kKey + L"\\WDF]\r\n\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(common::RegistryRestoreSection(c.state), c.section) << c.name;
}

TEST(RegistryScriptTest, AFileIsTheHeaderAndItsSectionsInUtf16) {
    const os::Bytes file = common::RegistryScriptFile(L"[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=-\r\n\r\n");
    EXPECT_EQ(Text(file), L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=-\r\n\r\n");
    // Compared as raw bytes, because Text has already taken the mark and the byte order apart.
    EXPECT_EQ(os::Bytes(file.begin(), file.begin() + 6), (os::Bytes{0xFF, 0xFE, 'W', 0, 'i', 0}));
}

class RegistryValueStateTest : public ::testing::Test {
protected:
    // Runs `use` with the registry as a process of the machine sees it.
    void withRegistry(const std::function<void(os::Registry&)>& use) {
        // The registry reference belongs to the running process, so it must not be kept beyond the
        // callback.
        pc.run([&](os::System& system) { use(system.registry()); });
    }

    tests::SimulatedPc pc;
};

TEST_F(RegistryValueStateTest, AStoredValueIsKeptWithItsTypeAndData) {
    withRegistry([&](os::Registry& registry) {
        ASSERT_EQ(registry.createKey(kKey), 0);
        ASSERT_EQ(registry.setValue(kKey, L"EnableSelectiveSuspend", os::kRegDword, {1, 0, 0, 0}), 0);
        // A key named with a trailing backslash is the same key.
        const auto state = common::ReadRegistryValueState(registry, kKey + L"\\", L"EnableSelectiveSuspend");
        // An assertion inside the callback leaves only the callback, which is enough here to keep
        // the empty state from being read.
        ASSERT_TRUE(state);
        EXPECT_EQ(state->kind, RegistryValueState::Kind::Value);
        EXPECT_EQ(state->key, kKey);
        EXPECT_EQ(state->type, os::kRegDword);
        EXPECT_EQ(state->data, (os::Bytes{1, 0, 0, 0}));
    });
}

// The key exists in the first half and lacks the value; in the second half the key itself is
// absent. The two need different sections when they are put back.
TEST_F(RegistryValueStateTest, AMissingValueOrKeyIsToldApart) {
    withRegistry([&](os::Registry& registry) {
        ASSERT_EQ(registry.createKey(kKey), 0);
        const auto value = common::ReadRegistryValueState(registry, kKey, L"EnableSelectiveSuspend");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->kind, RegistryValueState::Kind::MissingValue);
        // Two levels missing: the outer one is what a change creates, so that is what goes again.
        const auto key = common::ReadRegistryValueState(registry, kKey + L"\\WDF\\Deeper\\", L"IdleInWorkingState");
        ASSERT_TRUE(key);
        EXPECT_EQ(key->kind, RegistryValueState::Kind::MissingKey);
        EXPECT_EQ(key->missingKey, kKey + L"\\WDF");
    });
}

}  // namespace
