/*
 * Runs the installer on one HubSetupRun that lives for this call.
 */
#include "hubsetup/hubsetup_main.h"

#include "hubsetup/hubsetup_run.h"

namespace hubsetup {

int HubSetupMain(os::System& system, const std::wstring& commandLine) {
    HubSetupRun run(system);
    return run.wWinMain(commandLine);
}

}  // namespace hubsetup
