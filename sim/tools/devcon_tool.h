// The 64-bit device console tool of the simulated PC, as HubFlash starts it on 64-bit Windows to restart
// devices that a 32-bit program may not restart itself:
//     devconAMD64.exe restart PATTERN [PATTERN ...]
// Each pattern is a hardware id in which "*" stands for any run of characters; letter case does not
// count. Every present device with a hardware id that some pattern matches is restarted once, through
// the class installer's property change, as the tool itself does it (it is a 64-bit program, so the
// class installer lets it). Exit code 0 after a restart command, 1 for anything else.
#pragma once

#include <string>

#include "os/system.h"

namespace sim {

int DevconMain(os::System& system, const std::wstring& commandLine);

}  // namespace sim
