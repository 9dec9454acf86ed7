#include "hubflash/hubflash_main.h"
#include "sim/scenario.h"

namespace sim {

void RegisterPrograms(Machine& machine) {
    machine.registerProgram(ProgramInfo{L"HubFlash", L"HubFlash.exe", &hubflash::HubFlashMain, kHubFlashResources});
}

}  // namespace sim
