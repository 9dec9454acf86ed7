#include "hubflash/hubflash_main.h"
#include "sim/devcon_tool.h"
#include "sim/regedit_tool.h"
#include "sim/scenario.h"

namespace sim {

void RegisterPrograms(Machine& machine) {
    machine.registerProgram(ProgramInfo{L"HubFlash", L"HubFlash.exe", &hubflash::HubFlashMain, kHubFlashResources});
    // Outside tools that the programs start; they live where Windows keeps them.
    machine.registerProgram(ProgramInfo{L"regedit", L"regedit.exe", &RegeditMain, nullptr});
    machine.installProgram(machine.os().windowsDir + L"\\regedit.exe", L"regedit");
    // The 64-bit device console tool: HubSetup unpacks it beside HubFlash, so scenarios place it themselves.
    machine.registerProgram(ProgramInfo{L"devconAMD64", L"devconAMD64.exe", &DevconMain, nullptr, true});
}

}  // namespace sim
