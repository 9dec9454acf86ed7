#include <windows.h>

#include <gtest/gtest.h>

#include "os/win32/win32_registry.h"

namespace {

using os::Bytes;

const std::wstring kKey = L"SOFTWARE\\VelmoraAdapterTest";

class RegistryTest : public testing::Test {
protected:
    void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey.c_str()); }
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey.c_str()); }
    os::win32::Win32Registry registry_;
};

TEST_F(RegistryTest, MissingKeyIsFileNotFound) {
    EXPECT_EQ(registry_.openKey(kKey), static_cast<long>(os::kErrorFileNotFound));
    std::uint32_t type = 0;
    Bytes data;
    EXPECT_EQ(registry_.queryValue(kKey, L"v", type, data, 16), static_cast<long>(os::kErrorFileNotFound));
}

TEST_F(RegistryTest, CreateKeyMakesTheParentsToo) {
    ASSERT_EQ(registry_.createKey(kKey + L"\\a\\b"), 0);
    EXPECT_EQ(registry_.openKey(kKey + L"\\a"), 0);
    EXPECT_EQ(registry_.openKey(kKey + L"\\a\\b"), 0);
    EXPECT_EQ(registry_.flushKey(kKey + L"\\a\\b"), 0);
}

TEST_F(RegistryTest, SettingAValueNeedsTheKey) {
    EXPECT_EQ(registry_.setValue(kKey, L"v", os::kRegDword, Bytes(4)), static_cast<long>(os::kErrorFileNotFound));
}

TEST_F(RegistryTest, ValuesReadBackWithTheirType) {
    ASSERT_EQ(registry_.createKey(kKey), 0);
    struct Case {
        const wchar_t* name;
        std::uint32_t type;
        Bytes data;
    };
    const Case cases[] = {
        {L"dword", os::kRegDword, Bytes{1, 0, 0, 0x80}},
        {L"text", os::kRegSz, Bytes{'V', 0, 'L', 0, 0, 0}},
        {L"multi", os::kRegMultiSz, Bytes{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {L"binary", os::kRegBinary, Bytes{0, 0xFF, 7}},
        {L"empty", os::kRegBinary, Bytes{}},
    };
    for (const Case& c : cases) ASSERT_EQ(registry_.setValue(kKey, c.name, c.type, c.data), 0) << c.name;
    for (const Case& c : cases) {
        std::uint32_t type = 0;
        Bytes data{9, 9};
        ASSERT_EQ(registry_.queryValue(kKey, c.name, type, data, 64), 0) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
}

TEST_F(RegistryTest, DataThatDoesNotFitIsMoreDataAndNothingArrives) {
    ASSERT_EQ(registry_.createKey(kKey), 0);
    ASSERT_EQ(registry_.setValue(kKey, L"v", os::kRegBinary, Bytes{1, 2, 3, 4}), 0);
    struct Case {
        std::uint32_t capacity;
        long status;
        Bytes data;
    };
    for (const Case& c : {Case{0, static_cast<long>(os::kErrorMoreData), {}},
                          Case{3, static_cast<long>(os::kErrorMoreData), {}}, Case{4, 0, {1, 2, 3, 4}}}) {
        std::uint32_t type = 0;
        Bytes data{9};
        EXPECT_EQ(registry_.queryValue(kKey, L"v", type, data, c.capacity), c.status) << c.capacity;
        EXPECT_EQ(data, c.data) << c.capacity;
    }
}

}  // namespace
