// HubFlash.exe: the program's behaviour on the real Windows adapter of the seam.
#include <windows.h>

#include <commctrl.h>

#include "hubflash/hubflash_main.h"
#include "os/win32/command_line.h"
#include "os/win32/system_libraries.h"
#include "os/win32/win32_system.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    os::win32::LoadLibrariesFromTheSystemFolderOnly();
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);

    // Never destroyed: worker threads may still use the seam while the process winds down.
    auto* system = new os::win32::Win32System;
    return hubflash::HubFlashMain(*system, os::win32::argumentsOf(GetCommandLineW()));
}
