/*
 * Compares what the Win32 system adapter reports with the Windows API itself, or with values fixed
 * for this test program. Each test builds its own Win32System, so the tests share no object and
 * can run in any order. The code-page facts run as one parameterised test per table entry, through
 * CheckOnWindows.
 */
#include <gtest/gtest.h>

#include "os/win32/win32_system.h"
#include "scratch_folder.h"
#include "windows_fact_check.h"

namespace {

TEST(SystemTest, VersionIsTheOneWindowsReports) {
    os::win32::Win32System system;
    const os::VersionInfo version = system.version();
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(version.platformId, 2u);
    EXPECT_EQ(version.major, info.dwMajorVersion);
    EXPECT_EQ(version.minor, info.dwMinorVersion);
}

TEST(SystemTest, FileVersionGivesTheFourNumbers) {
    os::win32::Win32System system;
    // Nines match none of the expected numbers, so a call that returns true without filling the
    // array still fails.
    std::uint16_t parts[4] = {9, 9, 9, 9};
    ASSERT_TRUE(system.fileVersion(system.files().modulePath(), parts));
    EXPECT_EQ(parts[0], 1);
    EXPECT_EQ(parts[1], 2);
    EXPECT_EQ(parts[2], 3);
    // 65535 is the largest 16-bit value, so a part read as signed would show here.
    EXPECT_EQ(parts[3], 65535);
}

TEST(SystemTest, FileWithoutVersionHasNone) {
    os::win32::Win32System system;
    ScratchFolder folder;
    ASSERT_TRUE(system.files().writeFile(folder / L"plain.sys", os::Bytes(64, 0)));
    std::uint16_t parts[4] = {};
    EXPECT_FALSE(system.fileVersion(folder / L"plain.sys", parts));
    EXPECT_FALSE(system.fileVersion(folder / L"missing.sys", parts));
}

TEST(SystemTest, LastErrorIsTheThreadsWin32Error) {
    os::win32::Win32System system;
    // Each direction is checked with nothing in between, because another API call could overwrite
    // the thread's error.
    system.setLastError(os::kErrorMoreData);
    EXPECT_EQ(GetLastError(), os::kErrorMoreData);
    SetLastError(os::kErrorGenFailure);
    EXPECT_EQ(system.lastError(), os::kErrorGenFailure);
}

TEST(SystemTest, RedirectionSwitchesAreFoundOnA64BitCapableWindows) {
    os::win32::Win32System system;
    const os::Wow64RedirectionFunctions found = system.wow64RedirectionFunctions();
    EXPECT_TRUE(found.kernel32);
    EXPECT_TRUE(found.disable);
    EXPECT_TRUE(found.revert);
}

// The code-page facts of the shared table.
class CodePageFactTest : public testing::TestWithParam<facts::Fact> {};

TEST_P(CodePageFactTest, HoldsOnWindows) { CheckOnWindows(GetParam()); }

INSTANTIATE_TEST_SUITE_P(CodePage, CodePageFactTest, testing::ValuesIn(facts::kCodePageFacts), facts::FactName);

}  // namespace
