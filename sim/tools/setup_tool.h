// The setup API of the simulated PC as rundll32 reaches it:
//     rundll32.exe setupapi,InstallHinfSection SECTION MODE INF
// processes the install section SECTION of the INF file (relative to the current folder) as Windows' setup
// API does for the parts that driver packages of the USB classes use:
//   CopyFiles = @file      copies the file from the INF's folder + the source-disk path of the setup API's
//                          own processor, that of the rundll32 that loads it ([SourceDisksNames.amd64] for
//                          a 64-bit one, else .x86), into the destination folder of [DestinationDirs]
//                          (12 = System32\drivers as the process sees it: a 32-bit rundll32 on 64-bit
//                          Windows, whose file-system redirection is on, writes into SysWOW64\drivers);
//                          the copy gets the version that DriverVer of [Version] names
//   AddReg = sections      HKLM lines; flags 0x00010008 add the text to a multi-string value unless it is
//                          there (any letter case), 0 sets a string, 0x00010001 a DWORD
//   DelReg = sections      HKLM lines; flags 0x00018002 remove the text from a multi-string value
//   [SECTION.Services]     AddService = name, flags, section: the service key under
//                          SYSTEM\CurrentControlSet\Services with DisplayName, Type, Start, ErrorControl,
//                          ImagePath and Group
// %name% is replaced from [Strings]. Like Windows' rundll32 the tool ends with 0 whatever the setup API
// made of the INF: what it did shows in the files and the registry. Exit code 1 only for a command line
// that names no setup function.
#pragma once

#include <string>

#include "os/system.h"

namespace sim {

int SetupToolMain(os::System& system, const std::wstring& commandLine);

}  // namespace sim
