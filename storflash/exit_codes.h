// StorFlash's process exit codes: what a calling program or script learns of a silent run.
#pragma once

namespace storflash {

enum ExitCode : int {
    kExitSuccess = 0,          // updated, already up to date, or the version asked for is running
    kExitWriteFailed = -1,     // the configuration or the firmware could not be written
    kExitFirmwareMismatch = -2,  // the firmware file does not fit a chip of type D
    kExitCheckFailed = -3,     // no bridge passed the checks, or the version asked for is not running
    kExitNoBridge = -4,        // silent mode: no bridge was found
    kExitNoFirmwareFile = -5,  // no firmware file, or a configuration file that cannot be read
    kExitResetFailed = -7,     // the reset or the relink failed, or the bridge did not come back
    // "/E:": the version asked for is running, but the hub updater did not update the hubs (it could not
    // be written or started, overran its limit, or ended with a failure).
    kExitHubUpdateFailed = -9,
    kExitNoVersion = -10,      // silent mode: a check option without a version
};

}  // namespace storflash
