// The fault points a campaign found bad, replayed as the campaign runs them: the machine of a campaign
// (tests/campaign), a clean run for what it leaves, then the run with the point's fault, judged by the
// campaign's judge from the simulator's own report, and, where the run left a target not as meant, the
// same command again after the PC started anew without the fault. None may be a false success, a hang or a
// crash, and every second run, on the machine saved as the first left it and started again, must mend it.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/machine/machine.h"
#include "sim/machine/machine_state.h"
#include "sim/report/run_judgement.h"
#include "sim/scenarios/scenario.h"
#include "tests/support/sandbox.h"
#include "tools/simpc/campaign_judge.h"
#include "tools/simpc/machine_changes.h"
#include "tools/simpc/run_watch.h"
#include "tests/support/source_tree.h"

namespace {

using nlohmann::json;

struct FindingCase {
    const char* name;
    const char* machine;  // a file of tests/campaign
    const wchar_t* program;
    const wchar_t* commandLine;
    const char* device;
    json faults;
    simpc::Outcome outcome;  // what the faulted run is now
};

json Machine(const std::string& file) {
    std::ifstream in(tests::SourcePath("tests/campaign/" + file));
    return json::parse(in);
}

// One run of the program on the machine, as simpc run reports it.
simpc::RunEnd RunProgram(sim::Machine& machine, const FindingCase& c) {
    const simpc::RunWatch watch(machine);
    const sim::RunJudgement judgement = sim::RunJudgement::Before(machine, c.program, c.commandLine);
    const sim::Machine::RunResult result = machine.run(c.program, c.commandLine);
    simpc::RunEnd end;
    end.exited = true;
    end.exitStatus = result.exitCode & 0xFF;
    end.report = watch.report(judgement, result, c.program);
    return end;
}

class CampaignFindingTest : public ::testing::TestWithParam<FindingCase> {
protected:
    std::unique_ptr<sim::Machine> load(const std::string& name, const FindingCase& c) {
        auto machine = std::make_unique<sim::Machine>(sandbox.path(name));
        sim::LoadScenario(*machine, Machine(c.machine));
        sim::RegisterPrograms(*machine);
        return machine;
    }
    tests::Sandbox sandbox;
};

TEST_P(CampaignFindingTest, JudgedRightAndMendedByASecondRun) {
    const FindingCase& c = GetParam();
    auto clean = load("clean", c);
    const simpc::RunEnd cleanEnd = RunProgram(*clean, c);
    const simpc::Judgement cleanJudged = simpc::JudgeRun(cleanEnd);
    ASSERT_EQ(simpc::UnfitCleanRun(cleanJudged, *cleanEnd.report), "");

    auto machine = load("faulted", c);
    simpc::InjectFault(*machine, simpc::FaultInjection{c.device, c.faults.dump()});
    const simpc::Judgement first = simpc::JudgeRun(RunProgram(*machine, c));
    EXPECT_EQ(simpc::OutcomeName(first.outcome), std::string(simpc::OutcomeName(c.outcome))) << first.why;
    if (!first.leftNotAsMeant) return;
    // Saved as it was left, loaded again and started as after a power cut.
    sim::SaveMachine(*machine);
    machine.reset();
    auto again = sim::LoadMachine(sandbox.path("faulted"));
    sim::RegisterPrograms(*again);
    simpc::RestartPc(*again);
    const simpc::RecoveryJudgement second = simpc::JudgeRecovery(
        RunProgram(*again, c), {cleanJudged.outcome, simpc::RunningVersions(*cleanEnd.report)}, first.outcome);
    EXPECT_EQ(simpc::RecoveryName(second.recovery), std::string("recovered")) << second.why;
    // After a pass the PC's start mends, and the second run finds the firmware file used up.
    const simpc::Outcome secondMeant =
        first.outcome == simpc::Outcome::SuccessPowerCut ? simpc::Outcome::CorrectFailure : cleanJudged.outcome;
    EXPECT_EQ(simpc::OutcomeName(second.run.outcome), std::string(simpc::OutcomeName(secondMeant))) << second.run.why;
}

INSTANTIATE_TEST_SUITE_P(
    Points, CampaignFindingTest,
    ::testing::Values(
        // HubFlash passed with hub2 left out: its filter device objects never appeared, as the filter starts
        // on its stack only after a host-controller restart.
        FindingCase{"HubBehindAFilterThatNeverStarts", "demo.json", L"HubFlash", L"/S", "hub2",
                    {{"filter_needs_host_restart", true}}, simpc::Outcome::CorrectFailure},
        // Both hubs were left running their ROM code, and the second run found no firmware file: the first had
        // deleted the packaged image as soon as it became the working image.
        FindingCase{"PowerLossInADownloadOfThePackagedImage", "demo.json", L"HubFlash", L"/S", "hub1",
                    {{"power_loss_after_chunk", 100}, {"power_back_after_ms", 2000}}, simpc::Outcome::CorrectFailure},
        // The erase before image 1's table failed (request 80 is its first block): the table and the firmware
        // went over the old flash, which nothing reads back, and HubFlash passed.
        FindingCase{"EraseOfImage1Fails", "demo.json", L"HubFlash", L"/S", "hub1",
                    {{"requests", {{{"kind", "fail"}, {"skip", 79}, {"times", 1}}}}}, simpc::Outcome::CorrectFailure},
        FindingCase{"EraseOfImage1FailsOnCompletion", "demo.json", L"HubFlash", L"/S", "hub1",
                    {{"requests", {{{"kind", "fail_on_completion"}, {"skip", 79}, {"times", 1}}}}},
                    simpc::Outcome::CorrectFailure},
        // A bridge on the bus as a saved PC started again stayed "arriving" for ever: StorFlash found no bridge.
        FindingCase{"BridgeCommandFailsThenThePcStartsAgain", "bridge.json", L"StorFlash", L"/S", "bridge1",
                    {{"commands", {{{"kind", "fail"}, {"skip", 2}, {"times", 1}}}}}, simpc::Outcome::CorrectFailure},
        FindingCase{"BridgePowerLossInAPart", "bridge.json", L"StorFlash", L"/S", "bridge1",
                    {{"power_loss_in_part", 1}, {"power_back_after_ms", 2000}}, simpc::Outcome::CorrectFailure},
        // The legacy controller lost its power while it was being listed and came back only after the
        // recovery's restart had walked the bus without it: HubFlash updated the other hub and passed.
        FindingCase{"LegacyHubGoneDuringTheListing", "legacy_beside.json", L"HubFlash", L"/S", "hub2",
                    {{"power_loss_before_request", 10}, {"power_back_after_ms", 2000}}, simpc::Outcome::CorrectFailure},
        // The reply to the read of hub1's table came back changed: HubFlash wrote the changed table into both
        // images and passed.
        FindingCase{"TableReadCorrupted", "chain.json", L"StorFlash", L"/S /E:130509034501", "hub1",
                    {{"requests", {{{"kind", "corrupt"}, {"bytes", 0}, {"skip", 47}, {"times", 1}}}}},
                    simpc::Outcome::CorrectSuccess},
        // hub2 lost its power as it was found again after its restart, between its version and its texts:
        // HubFlash took it as found and passed with hub2 without power. It now looks again until hub2 is back.
        FindingCase{"HubGoneWhileFoundAgain", "demo.json", L"HubFlash", L"/S", "hub2",
                    {{"power_loss_before_request", 3955}, {"power_back_after_ms", 2000}}, simpc::Outcome::CorrectSuccess},
        // hub2 lost its power after HubFlash had found it again running the new version, at the connection
        // test of the search that follows: HubFlash passed (its flash was verified), and hub2 boots the new
        // version when its power returns; the second run finds the packaged image used up.
        FindingCase{"HubPowerCutAfterItWasVerified", "demo.json", L"HubFlash", L"/S", "hub2",
                    {{"power_loss_before_request", 3958}, {"power_back_after_ms", 2000}}, simpc::Outcome::SuccessPowerCut},
        // The same on the cascade of four hubs: hub2's power cut took hub4, behind it, off the bus; the run
        // passed, every hub verified, and both boot the new version when the power returns.
        FindingCase{"HubPowerCutAfterItWasVerifiedTakesTheHubBehindIt", "cascade4.json", L"HubFlash", L"/S", "hub2",
                    {{"power_loss_before_request", 3967}, {"power_back_after_ms", 2000}}, simpc::Outcome::SuccessPowerCut},
        // hub1, and hub2 behind it, lost their power while HubFlash listed them and were not back when its
        // looks for hubs ended: HubFlash ended with "no hubs" (-2), which StorFlash's /E: takes for a PC without
        // the maker's hubs, and passed with neither hub updated. Hubs met and lost now fail the run.
        FindingCase{"ChainHubsGoneWhileListed", "chain.json", L"StorFlash", L"/S /E:130509034501", "hub1",
                    {{"power_loss_before_request", 20}, {"power_back_after_ms", 2000}}, simpc::Outcome::CorrectFailure},
        // StorFlash's /E: ended with 0 while HubSetup, and HubFlash in it, had failed to update the hubs.
        FindingCase{"ChainWithAnEraseThatNeverEnds", "chain.json", L"StorFlash", L"/S /E:130509034501", "hub2",
                    {{"erase_never_completes", 2}}, simpc::Outcome::CorrectFailure},
        FindingCase{"ChainWithARequestWithoutEvent", "chain.json", L"StorFlash", L"/S /E:130509034501", "hub2",
                    {{"requests", {{{"kind", "no_event"}, {"skip", 116}, {"times", 1}}}}}, simpc::Outcome::CorrectFailure},
        FindingCase{"ChainWithAPowerLossInADownload", "chain.json", L"StorFlash", L"/S /E:130509034501", "hub2",
                    {{"power_loss_after_chunk", 211}, {"power_back_after_ms", 2000}}, simpc::Outcome::CorrectFailure},
        FindingCase{"ChainWithAHubThatDoesNotReturn", "chain.json", L"StorFlash", L"/S /E:130509034501", "hub2",
                    {{"no_return_after_reset", 1}}, simpc::Outcome::CorrectFailure}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
