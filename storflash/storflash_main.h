// StorFlash's entry: everything the program does, run on the given operating system.
#pragma once

#include <string>

#include "os/system.h"

namespace storflash {

// `commandLine` is the command line without the program name. Returns the process exit code (the program
// normally ends through os::System::exitProcess instead).
int StorFlashMain(os::System& system, const std::wstring& commandLine);

}  // namespace storflash
