// Tells the Windows version class that HubFlash's helpers derive when they run under HubFlash's own
// manifest (the resource script embeds the shipped file): Windows answers a program's version query
// according to the systems its manifest declares, so the manifest decides which class the program sees.
// The class is the exit code; the version Windows reported is printed for the log.
#include <cstdio>

#include "common/debug_log.h"
#include "common/system_helpers.h"
#include "os/win32/win32_system.h"

int wmain() {
    os::win32::Win32System system;
    common::DebugLog log(system);
    common::SystemHelpers helpers(system, log, "Utility");
    const os::VersionInfo version = system.version();
    const std::uint8_t versionClass = helpers.ucGetOSVersionClass();
    std::printf("Windows %u.%u: version class %u\n", static_cast<unsigned>(version.major),
                static_cast<unsigned>(version.minor), static_cast<unsigned>(versionClass));
    return versionClass;
}
