// The simulator's own verdict on a run, machine by machine: each program run as simpc runs it, its exit
// code held against the verdict (no exit 0 while a target device is not as meant), and each target's state
// as the simulator must see it: left in its ROM code, off the bus (also behind a hub that lost its power),
// without power, left as it was when the file could not be written, updated through the whole chain.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/scenarios/scenario.h"
#include "tests/support/bridge_scenarios.h"
#include "tests/support/hubflash_scenario_run.h"
#include "tests/support/run_and_judge.h"
#include "tests/support/sandbox.h"

namespace {

using nlohmann::json;

constexpr char kNewer[] = "130319033916";

// One bridge beside StorFlash with a newer plain firmware file, restarted after its update; `extra` adds
// to the bridge's description.
json OneBridge(json extra = json::object()) {
    json scenario = tests::BridgeScenario({tests::BridgeJson("b1", "BRG0001", extra)});
    scenario["files"] = {tests::FirmwareFile(std::string(kNewer) + ".bin", kNewer),
                         tests::Settings("EnableRelinkAfterFWUpg=1\r\n")};
    return scenario;
}

json BridgeFaults(json faults) { return OneBridge({{"faults", std::move(faults)}}); }

// A configuration EEPROM whose serial number (bytes 4 to 23) holds a NUL in its middle.
std::string SerialWithNul() {
    std::string hex = "FFFFFFFF" "4142" "00" "4344";
    hex.resize(256, 'F');
    return hex;
}

json Demo() { return json::parse(sim::DemoScenarioText()); }

json DemoHubFaults(int hub, json faults) {
    json scenario = Demo();
    scenario["hub_controllers"][hub]["faults"] = std::move(faults);
    return scenario;
}

struct VerdictCase {
    const char* name;
    std::function<json()> machine;
    std::wstring program;
    std::wstring commandLine;
    int exitCode;
    std::map<std::string, std::string> states;  // of the targets, by id
    std::vector<std::string> printed;           // parts of simpc's report for people
};

class RunVerdictTest : public ::testing::TestWithParam<VerdictCase> {
protected:
    tests::Sandbox sandbox;
};

TEST_P(RunVerdictTest, TheExitCodeAgreesWithTheSimulatorsVerdict) {
    const VerdictCase& c = GetParam();
    sim::Machine machine(sandbox.path("pc"));
    sim::RegisterPrograms(machine);
    sim::LoadScenario(machine, c.machine());
    const tests::Judged judged = tests::RunAndJudge(machine, c.program, c.commandLine);
    EXPECT_TRUE(tests::NoSuccessUnlessAsMeant(judged));
    EXPECT_EQ(judged.exitCode(), c.exitCode);
    ASSERT_EQ(judged.verdict().at("targets").size(), c.states.size()) << judged.verdict().dump(1);
    for (const auto& [id, state] : c.states) EXPECT_EQ(judged.state(id), state) << judged.target(id).dump();
    bool allAsMeant = true;
    for (const auto& [id, state] : c.states) allAsMeant = allAsMeant && state == "as meant";
    EXPECT_EQ(judged.verdict().at("as_meant"), allAsMeant);
    for (const std::string& part : c.printed) {
        EXPECT_NE(judged.printed.find(part), std::string::npos) << part << " in\n" << judged.printed;
    }
    const std::string verdictLine = judged.printed.substr(judged.printed.rfind("verdict: "));
    EXPECT_EQ(verdictLine.rfind(allAsMeant ? "verdict: as meant\n" : "verdict: not as meant: ", 0), 0u) << verdictLine;
}

INSTANTIATE_TEST_SUITE_P(
    Machines, RunVerdictTest,
    ::testing::Values(
        VerdictCase{"BridgeUpdated", [] { return OneBridge(); }, L"StorFlash", L"/S", 0, {{"b1", "as meant"}}, {}},
        // The boot ROM refuses the image written (one byte changed on its way): the bridge runs its ROM code
        // although its configuration EEPROM holds what was meant.
        VerdictCase{"BridgeLeftInItsRomCode", [] { return BridgeFaults({{"corrupt_part", 1}}); }, L"StorFlash", L"/S",
                    -7, {{"b1", "rom code"}}, {"verdict: not as meant: b1 rom code"}},
        VerdictCase{"BridgeNeverBackAfterItsRestart", [] { return BridgeFaults({{"no_return_after_reset", true}}); },
                    L"StorFlash", L"/S", -7, {{"b1", "off the bus"}}, {}},
        VerdictCase{"BridgeWithoutPower", [] { return BridgeFaults({{"power_loss_in_part", 1}}); }, L"StorFlash", L"/S",
                    -1, {{"b1", "without power"}}, {"bridge b1: without power"}},
        // A file whose working image no boot ROM would run is refused; the bridge is meant to stay as it was.
        VerdictCase{"BridgeFileRefusedLeavesItAsItWas",
                    [] {
                        json scenario = OneBridge();
                        scenario["files"][0] =
                            tests::FirmwareFile(std::string(kNewer) + ".bin", kNewer, {{"size", 0x10000}});
                        return scenario;
                    },
                    L"StorFlash", L"/S", -5, {{"b1", "as meant"}}, {}},
        // The report for people shows the serial number whole, and what follows it.
        VerdictCase{"NulInTheSerialText", [] { return OneBridge({{"config_eeprom", SerialWithNul()}}); }, L"StorFlash",
                    L"/S", 0, {{"b1", "as meant"}},
                    {"serial \"AB\\x00CD\"", "firmware EEPROM: firmware 130319033916", "bridge b1: as meant"}},
        VerdictCase{"HubsUpdated", Demo, L"HubFlash", L"/S", 0, {{"hub1", "as meant"}, {"hub2", "as meant"}}, {}},
        VerdictCase{"HubNeverBackAfterItsRestart", [] { return DemoHubFaults(1, {{"no_return_after_reset", true}}); },
                    L"HubFlash", L"/S", 1, {{"hub1", "as meant"}, {"hub2", "off the bus"}},
                    {"hub2 off the bus (powered, but not on the bus)"}},
        // hub2 hangs on a port of hub1: when hub1 loses its power, hub2 runs on but is gone from the tree.
        VerdictCase{"HubBehindAParentWithoutPower", [] { return DemoHubFaults(0, {{"power_loss_on_reset", true}}); },
                    L"HubFlash", L"/S", 1, {{"hub1", "without power"}, {"hub2", "off the bus"}},
                    {"hub hub1: without power", "hub hub2: off the bus (no port shows it)",
                     "hub2 off the bus (behind hub1, whose power was cut)"}},
        // hub1, and hub2 behind it, lost their power while HubFlash listed them, and came back only after its
        // looks for hubs had ended: hubs met and lost are no PC without hubs (-2), the run fails as not updated.
        VerdictCase{"HubsLostWhileListed",
                    [] { return DemoHubFaults(0, {{"power_loss_before_request", 20}, {"power_back_after_ms", 2000}}); },
                    L"HubFlash", L"/S", 1, {{"hub1", "not as meant"}, {"hub2", "not as meant"}}, {}},
        // Framed for A1 chips on A2 ones: refused, and the hubs are meant to stay as they were.
        VerdictCase{"HubFileRefusedLeavesThemAsTheyWere",
                    [] {
                        json scenario = tests::Cascade(2);
                        tests::SetFirmwareFile(scenario, "C:\\Velmora\\FW_130509030101.bin",
                                               {{"version", "130509030101"}, {"size", 40960}});
                        return scenario;
                    },
                    L"HubFlash", L"/S /U FW_130509030101.bin", -1, {{"hub1", "as meant"}, {"hub2", "as meant"}}, {}},
        // StorFlash starts HubSetup, which starts HubFlash with the package it brings: the hubs are meant to
        // take that package, the bridge (no file beside StorFlash) to stay as it was.
        VerdictCase{"WholeChain", [] { return json::parse(sim::ChainDemoScenarioText()); }, L"StorFlash",
                    L"/S /E:130509034501", 0, {{"hub1", "as meant"}, {"hub2", "as meant"}, {"bridge1", "as meant"}},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The processes of a run, each with how it ended, and the restarts of the PC they asked for.
TEST(RunReportProcesses, TellHowEachEndedAndTheRestartsAsked) {
    tests::Sandbox sandbox;
    sim::Machine machine(sandbox.path("pc"));
    sim::RegisterPrograms(machine);
    sim::LoadScenario(machine, json::parse(sim::ChainDemoScenarioText()));
    machine.runFunction(L"Test", [](os::System&) { return 5; });  // before the run: not the run's
    const sim::RunJudgement judgement = sim::RunJudgement::Before(machine, L"Test", L"");
    std::uint32_t sleeper = 0;
    const auto result = machine.runFunction(L"Test", [&](os::System& system) {
        system.restartSystem();
        machine.os().shutdownPrivilege = false;
        system.restartSystem();
        std::uint32_t error = 0;
        sleeper = machine.startProcess(L"C:\\Velmora\\StorFlash.exe", L"/S /E:1", L"C:\\Velmora", error);
        system.processes().terminate(sleeper, 0xFFFFFFFF);
        return 7;
    });
    const json report = judgement.report(machine, result, 0);
    ASSERT_EQ(report.at("processes").size(), 2u);
    EXPECT_EQ(report["processes"][0], json({{"program", "Test.exe"},
                                            {"process_id", result.processId},
                                            {"command_line", ""},
                                            {"ended", "exited"},
                                            {"exit_code", 7}}));
    EXPECT_EQ(report["processes"][1], json({{"program", "StorFlash.exe"},
                                            {"process_id", sleeper},
                                            {"command_line", "/S /E:1"},
                                            {"ended", "killed"},
                                            {"exit_code", nullptr}}));
    EXPECT_EQ(report.at("restart_requests"),
              json::array({{{"program", "Test.exe"}, {"process_id", result.processId}, {"made", 1}, {"refused", 1}}}));
    EXPECT_EQ(report.at("verdict"), json({{"as_meant", true}, {"success_meant", true}, {"targets", json::array()}}))
        << "Test updates nothing";
}

}  // namespace
