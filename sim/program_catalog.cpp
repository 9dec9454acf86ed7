#include "hubflash/hubflash_main.h"
#include "sim/regedit_tool.h"
#include "sim/scenario.h"

namespace sim {

void RegisterPrograms(Machine& machine) {
    machine.registerProgram(ProgramInfo{L"HubFlash", L"HubFlash.exe", &hubflash::HubFlashMain, kHubFlashResources});
    // Outside tools that the programs start; they live where Windows keeps them.
    machine.registerProgram(ProgramInfo{L"regedit", L"regedit.exe", &RegeditMain, nullptr});
    machine.installProgram(machine.os().windowsDir + L"\\regedit.exe", L"regedit");
}

}  // namespace sim
