#include <vector>

#include "hubflash/hubflash_main.h"
#include "hubsetup/hubsetup_main.h"
#include "resources/storflash_ids.h"
#include "sim/tools/devcon_tool.h"
#include "sim/tools/regedit_tool.h"
#include "sim/scenarios/scenario.h"
#include "sim/tools/setup_tool.h"
#include "storflash/storflash_main.h"

namespace sim {
namespace {

// StorFlash's resources with the program file of the simulated HubSetup as its "EXE" 132, so that the
// hub updater it writes out runs as HubSetup once that program is registered.
const EmbeddedResource* StorFlashResources() {
    static const os::Bytes hubSetup = Machine::ProgramFileBytes(L"HubSetup");
    static const std::vector<EmbeddedResource> table = [] {
        std::vector<EmbeddedResource> all;
        for (const EmbeddedResource* r = kStorFlashResources; r->type; ++r) all.push_back(*r);
        all.push_back({L"EXE", IDR_HUBSETUP_EXE, hubSetup.data(), hubSetup.size()});
        all.push_back({nullptr, 0, nullptr, 0});
        return all;
    }();
    return table.data();
}

}  // namespace

void RegisterPrograms(Machine& machine) {
    machine.registerProgram(ProgramInfo{L"HubFlash", L"HubFlash.exe", &hubflash::HubFlashMain, kHubFlashResources});
    machine.registerProgram(ProgramInfo{L"StorFlash", L"StorFlash.exe", &storflash::StorFlashMain, StorFlashResources()});
    // Outside tools that the programs start; they live where Windows keeps them.
    machine.registerProgram(ProgramInfo{L"regedit", L"regedit.exe", &RegeditMain, nullptr});
    machine.installProgram(machine.os().windowsDir + L"\\regedit.exe", L"regedit");
    // The 64-bit device console tool: HubSetup unpacks it beside HubFlash, so scenarios place it themselves.
    machine.registerProgram(ProgramInfo{L"devconAMD64", L"devconAMD64.exe", &DevconMain, nullptr, true});
    machine.registerProgram(ProgramInfo{L"HubSetup", L"HubSetup.exe", &hubsetup::HubSetupMain, kHubSetupResources});
    // rundll32 with the setup API, in the copy that HubSetup brings along.
    machine.registerProgram(ProgramInfo{L"rundll32", L"rundll32.exe", &SetupToolMain, nullptr});
}

}  // namespace sim
