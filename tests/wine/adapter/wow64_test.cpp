// What WoW64 changes for the 32-bit programs on 64-bit Windows, on the real API: the process learns that
// it runs under WoW64; System32 is the 32-bit SysWOW64 until redirection is switched off; HKLM\SOFTWARE
// is the 32-bit view while HKLM\SYSTEM is one for both. Where there is no WoW64 (32-bit Windows) the
// tests that need it skip themselves.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "os/win32/win32_registry.h"
#include "os/win32/win32_system.h"

namespace {

bool on64BitWindows() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

bool underWow64() { return sizeof(void*) == 4 && on64BitWindows(); }

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring folder(UINT(WINAPI* get)(LPWSTR, UINT)) {
    wchar_t path[MAX_PATH] = {};
    const UINT length = get(path, MAX_PATH);
    return std::wstring(path, length < MAX_PATH ? length : 0);
}

TEST(Wow64Test, ProcessIsUnderWow64ExactlyWhenA32BitProgramRunsOn64BitWindows) {
    os::win32::Win32System system;
    EXPECT_EQ(system.isWow64(), underWow64());
}

TEST(Wow64Test, SystemFolderIsTheNativeOneOnlyWhileRedirectionIsOff) {
    if (!underWow64()) GTEST_SKIP() << "no WoW64 here";
    os::win32::Win32System system;
    const std::wstring system32 = folder(GetSystemDirectoryW);
    const std::wstring sysWow64 = folder(GetSystemWow64DirectoryW);
    ASSERT_FALSE(system32.empty());
    ASSERT_FALSE(sysWow64.empty());
    const std::wstring name = L"\\wow64-adapter-test-" + std::to_wstring(GetCurrentProcessId()) + L".bin";

    ASSERT_TRUE(system.disableWow64Redirection());
    const bool written = system.files().writeFile(system32 + name, os::Bytes{6, 4});
    ASSERT_TRUE(system.revertWow64Redirection());
    ASSERT_TRUE(written);
    // Redirected, System32 is SysWOW64, which has no such file.
    EXPECT_FALSE(exists(system32 + name));
    EXPECT_FALSE(exists(sysWow64 + name));

    ASSERT_TRUE(system.disableWow64Redirection());
    EXPECT_TRUE(exists(system32 + name));
    EXPECT_TRUE(system.files().deleteFile(system32 + name));
    EXPECT_TRUE(system.revertWow64Redirection());
}

TEST(Wow64Test, SoftwareIsThe32BitViewAndSystemIsShared) {
    if (!underWow64()) GTEST_SKIP() << "no WoW64 here";
    const std::wstring software = L"SOFTWARE\\VelmoraWow64AdapterTest";
    const std::wstring system = L"SYSTEM\\CurrentControlSet\\Control\\VelmoraWow64AdapterTest";
    os::win32::Win32Registry registry;
    ASSERT_EQ(registry.createKey(software), 0);
    ASSERT_EQ(registry.createKey(system), 0);
    // As a 64-bit program sees the keys.
    const auto opensIn64BitView = [](const std::wstring& key) {
        HKEY opened = nullptr;
        const bool found = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &opened) == 0;
        if (found) RegCloseKey(opened);
        return found;
    };
    EXPECT_FALSE(opensIn64BitView(software));
    EXPECT_TRUE(opensIn64BitView(L"SOFTWARE\\Wow6432Node\\VelmoraWow64AdapterTest"));
    EXPECT_TRUE(opensIn64BitView(system));
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, software.c_str(), KEY_WOW64_32KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, system.c_str(), KEY_WOW64_64KEY, 0);
}

}  // namespace
