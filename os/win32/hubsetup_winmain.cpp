// HubSetup.exe: the installer's behaviour on the real Windows adapter of the seam.
#include <windows.h>

#include "hubsetup/hubsetup_main.h"
#include "os/win32/command_line.h"
#include "os/win32/system_libraries.h"
#include "os/win32/win32_system.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    os::win32::LoadLibrariesFromTheSystemFolderOnly();
    os::win32::Win32System system;
    return hubsetup::HubSetupMain(system, os::win32::argumentsOf(GetCommandLineW()));
}
