// HubFlash's process exit codes: what a calling program (the installer, a script) learns of a run.
#pragma once

namespace hubflash {

enum ExitCode : int {
    kExitSuccess = 0,          // also the help display, and the value when no run happened
    // A hub was not written and verified, or did not come back new; or a side of the family's hubs that
    // the USB tree shows could not be reached.
    kExitHubNotUpdated = 1,
    kExitBadInput = -1,        // command-line error, or the working image cannot be prepared
    kExitNoHub = -2,           // no hub of the family was found
    kExitNoDriver = -3,        // filter driver not registered (checked with /U only) or its file missing
    kExitWrongDriver = -4,     // the filter driver file is not the expected version
    // The settings file could not be written and read back. Chosen apart from every other code of the
    // three programs (the bridge updater uses -5), so that a calling program can tell this failure.
    kExitSettingsNotLoaded = -6,
    kExitRejected = -7,        // older firmware declined, /C version check or /I comparison failed
    kExitNoFirmwareFile = -8,  // no firmware file, or the /U file is missing or not readable and writable
};

}  // namespace hubflash
