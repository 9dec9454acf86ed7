// HubSetup's entry: everything the installer does, run on the given operating system.
#pragma once

#include <string>

#include "os/system.h"

namespace hubsetup {

// `commandLine` is the command line without the program name. Returns the process exit code.
int HubSetupMain(os::System& system, const std::wstring& commandLine);

}  // namespace hubsetup
