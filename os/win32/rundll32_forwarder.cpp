// The stand-in rundll32.exe that a HubSetup built without the outside components carries: it hands its
// command line to the system's own rundll32 (from the system folder, never by search), waits for it and
// ends with its exit code, so that the INF is processed by Windows' setup API.
#include <windows.h>

#include <string>

#include "os/win32/command_line.h"
#include "os/win32/win32_handle.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return static_cast<int>(GetLastError());
    std::wstring command = L"\"" + std::wstring(folder, length) + L"\\rundll32.exe\" " +
                           os::win32::argumentsOf(GetCommandLineW());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        return static_cast<int>(GetLastError());
    }
    os::win32::ScopedHandle process(started.hProcess), thread(started.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}
