/*
 * Ties library loading to the system folder in two ways: a process-wide search order where
 * kernel32 offers it, and a full path for a single load.
 */
#include "os/win32/system_libraries.h"

#include <string>

#include "os/win32/win32_proc.h"

namespace os::win32 {
namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
// LOAD_LIBRARY_SEARCH_SYSTEM32, which older headers lack.
constexpr DWORD kSearchSystem32 = 0x00000800;

}  // namespace

void LoadLibrariesFromTheSystemFolderOnly() {
    const auto restrictSearch =
        procAddress<SetDefaultDllDirectoriesFn>(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    if (restrictSearch != nullptr) restrictSearch(kSearchSystem32);
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // A result of MAX_PATH or more is the size the buffer would need; the path was not written
    // then.
    if (length == 0 || length >= MAX_PATH) return nullptr;
    return LoadLibraryW((std::wstring(folder, length) + L"\\" + name).c_str());
}

}  // namespace os::win32
