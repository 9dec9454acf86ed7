// The registry editor of the simulated PC: "regedit.exe [/s] file.reg" imports a registry script into
// the machine's registry, as the programs rely on. Under HKEY_LOCAL_MACHINE values are set (strings,
// DWORDs and hex data of any type), removed ("name"=-), and keys removed with all below them
// ([-HKEY_LOCAL_MACHINE\...]); other hives are passed over.
#pragma once

#include <string>

#include "os/system.h"

namespace sim {

// Exit code 0 when the script was imported, 1 when the file is missing or is no registry script.
int RegeditMain(os::System& system, const std::wstring& commandLine);

}  // namespace sim
