// Where the programs load Windows' libraries from. They run elevated, and the installer starts them in a
// working folder under the user's temporary folder, which the user can write: a library of a system name
// planted there must never be loaded in place of Windows' own.
#pragma once

#include <windows.h>

namespace os::win32 {

// From now on every library the process loads by name is looked for in the system folder only
// (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32). The function exists from Windows 8 on, and
// on Windows 7 and Vista with their loader update, so it is looked up at run time; without it the search
// order stays as it was. The first thing each program's entry point does.
void LoadLibrariesFromTheSystemFolderOnly();

// Loads a library of the system folder by its full path, whichever search order the platform has. Under
// WOW64 it must run while file-system redirection is still on, so that the path names the 32-bit folder.
HMODULE LoadSystemLibrary(const wchar_t* name);

}  // namespace os::win32
