// Whether the filter driver HubSetup installed starts: the maker's hubs restarted, their filter device
// objects looked for, and a driver that does not start removed again at once, before HubFlash runs. A
// driver file made for the other processor is one that the platform refuses to load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hubsetup/hubsetup_main.h"
#include "tests/hubsetup/hubsetup_run.h"

namespace {

using tests::json;

constexpr int kDriverX86 = 141;
constexpr int kDriverX64 = 142;

struct FilterStartCase {
    const char* name;
    bool wow64;
    std::pair<int, int> payload;  // {replaced, by the bytes of}; {0, 0}: the installer as built
    bool makersHub;               // a hub controller of the maker on the bus
    std::wstring commandLine;
    int exitCode;
    int boxes;
};

class HubSetupFilterStartTest : public ::testing::TestWithParam<FilterStartCase> {
protected:
    tests::Sandbox sandbox;
    tests::HubSetupRun pc{sandbox.path("pc")};
};

TEST_P(HubSetupFilterStartTest, ADriverThatDoesNotStartOnTheHubsIsRemovedBeforeHubFlashRuns) {
    const FilterStartCase& c = GetParam();
    const os::Bytes replacement = tests::HubSetupPayload(c.payload.second);
    const auto table = tests::HubSetupResourcesWith({c.payload.first}, replacement);
    pc.machine.registerProgram(sim::ProgramInfo{L"Setup", L"Setup.exe", &hubsetup::HubSetupMain, table.data()});
    json scenario = {{"os", {{"version", "6.1"}, {"wow64", c.wow64}, {"program_dir", "C:\\Velmora"}}}};
    json ports = {{"3", {{"device", {{"vendor_id", "046D"}, {"product_id", "C52B"}, {"class", "03"}}}}}};
    if (c.makersHub) {
        scenario["hub_controllers"] = {{{"id", "hub1"}}};
        ports["1"] = {{"hub_controller", "hub1"}, {"side", "usb3"}};
        ports["2"] = {{"hub_controller", "hub1"}, {"side", "usb2"}};
    }
    scenario["usb_host_controllers"] = {{{"description", "USB xHCI Compliant Host Controller"}, {"ports", ports}}};

    const auto result = pc.run(c.commandLine, scenario, L"Setup");
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, c.exitCode);
    const bool started = c.exitCode == 0;
    EXPECT_EQ(pc.hubFlashRuns, started ? 1 : 0);
    EXPECT_FALSE(pc.driverRegistered());
    EXPECT_FALSE(pc.exists(tests::kWorkingDir));
    EXPECT_EQ(static_cast<int>(pc.boxTexts().size()), c.boxes);
    const std::wstring trace = pc.trace();
    if (!c.makersHub) {
        EXPECT_NE(trace.find(L"no hub of the maker on the bus"), std::wstring::npos);
    } else if (started) {
        EXPECT_NE(trace.find(L"the filter driver runs on [\\\\.\\USBPDO_"), std::wstring::npos);
    } else {
        EXPECT_NE(trace.find(L"the filter driver did not start on any hub of the maker within 10 s"), std::wstring::npos);
        EXPECT_EQ(pc.runsOf(L"rundll32.exe"), 2) << "installed, then removed at once";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HubSetupFilterStartTest,
    ::testing::Values(
        FilterStartCase{"StartsOn32BitWindows", false, {0, 0}, true, L"/s /DBG 3", 0, 0},
        FilterStartCase{"StartsOn64BitWindows", true, {0, 0}, true, L"/s /DBG 3", 0, 0},
        FilterStartCase{"X86DriverOn64BitWindows", true, {kDriverX64, kDriverX86}, true, L"/s /DBG 3", -1, 0},
        FilterStartCase{"X64DriverOn32BitWindows", false, {kDriverX86, kDriverX64}, true, L"/s /DBG 3", -1, 0},
        FilterStartCase{"SaidInABoxUnlessSilent", true, {kDriverX64, kDriverX86}, true, L"/DBG 3", -1, 3},
        // Nothing to look at: the run goes on, and HubFlash will find no hub.
        FilterStartCase{"NoHubOfTheMaker", true, {kDriverX64, kDriverX86}, false, L"/s /DBG 3", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
