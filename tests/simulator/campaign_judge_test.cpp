// The campaign's judge: each outcome class, and each recovery, from crafted ends of runs.
#include "tools/simpc/campaign_judge.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using simpc::Outcome;
using simpc::Recovery;
using simpc::RunEnd;

json Target(const std::string& id, const std::string& state) {
    return {{"id", id}, {"kind", "hub_controllers"}, {"as_meant", state == "as meant"}, {"state", state}, {"why", "w"}};
}

// A report of HubFlash with its exit code and status, and its targets in these states.
json Report(json exitCode, json status, std::vector<std::string> states) {
    json targets = json::array();
    bool asMeant = true;
    for (std::size_t i = 0; i < states.size(); ++i) {
        targets.push_back(Target("hub" + std::to_string(i + 1), states[i]));
        asMeant = asMeant && states[i] == "as meant";
    }
    return {{"program", "HubFlash"},
            {"hung", exitCode.is_null()},
            {"exit_code", exitCode},
            {"status_text", status},
            {"verdict", {{"as_meant", asMeant}, {"targets", targets}}},
            {"processes",
             {{{"program", "HubFlash"}, {"command_line", "/S"}, {"ended", exitCode.is_null() ? "running" : "exited"},
               {"exit_code", exitCode}}}}};
}

// The report with target `index` off the bus behind `above`, a target without power.
json BehindPowerCut(json report, std::size_t index, const std::string& above) {
    report["verdict"]["targets"][index]["behind_power_cut"] = above;
    return report;
}

RunEnd Exited(json report) {
    RunEnd end;
    end.exited = true;
    end.exitStatus = report.value("exit_code", json(0)).is_number() ? report.at("exit_code").get<int>() & 0xFF : 0;
    end.report = std::move(report);
    return end;
}

struct JudgeCase {
    const char* name;
    RunEnd end;
    Outcome outcome;
    bool leftNotAsMeant;
};

RunEnd Signalled() {
    RunEnd end;
    end.signal = 11;
    return end;
}

RunEnd OutOfTime() {
    RunEnd end;
    end.outOfTime = true;
    end.signal = 9;
    return end;
}

RunEnd WithoutReport() {
    RunEnd end;
    end.exited = true;
    end.exitStatus = 2;
    end.errors = "simpc: bad fault";
    return end;
}

json WithProcess(json report, json process) {
    report["processes"].push_back(std::move(process));
    return report;
}

json Hidden(json report) {
    report["window_shown"] = false;
    return report;
}

// The report with its last target one that no program could update (the run is meant to fail).
json NoUpdate(json report) {
    report["verdict"]["success_meant"] = false;
    report["verdict"]["targets"].back()["no_update"] = "its flash cannot be read back";
    return report;
}

json WithoutVerdict(json report) {
    report.erase("verdict");
    return report;
}

class JudgeRunTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeRunTest, OutcomeFromTheSimulatorsTruth) {
    const JudgeCase& c = GetParam();
    const simpc::Judgement j = simpc::JudgeRun(c.end);
    EXPECT_EQ(simpc::OutcomeName(j.outcome), std::string(simpc::OutcomeName(c.outcome))) << j.why;
    EXPECT_EQ(j.leftNotAsMeant, c.leftNotAsMeant);
    EXPECT_FALSE(j.why.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, JudgeRunTest,
    ::testing::Values(
        JudgeCase{"PassAndAllAsMeant", Exited(Report(0, "Pass!!", {"as meant", "as meant"})), Outcome::CorrectSuccess, false},
        JudgeCase{"PassWhileOneRunsOldFirmware", Exited(Report(0, "Pass!!", {"as meant", "not as meant"})),
                  Outcome::FalseSuccess, true},
        JudgeCase{"ExitZeroWithoutStatusWhileOffTheBus", Exited(Report(0, nullptr, {"off the bus"})), Outcome::FalseSuccess, true},
        // A power cut after the program's last word with the device is reported apart...
        JudgeCase{"PassWhileOneIsWithoutPower", Exited(Report(0, "Pass!!", {"as meant", "without power"})),
                  Outcome::SuccessPowerCut, true},
        // ... and so is one that took the hubs behind it off the bus with it ...
        JudgeCase{"PassWhileOneIsBehindAHubWithoutPower",
                  Exited(BehindPowerCut(Report(0, "Pass!!", {"without power", "off the bus"}), 1, "hub1")),
                  Outcome::SuccessPowerCut, true},
        // ... but not when another target is not as meant for another reason ...
        JudgeCase{"PassWhileOneIsOffTheBusBesideAHubWithoutPower",
                  Exited(Report(0, "Pass!!", {"without power", "off the bus"})), Outcome::FalseSuccess, true},
        JudgeCase{"PassWhileOneIsWithoutPowerAndOneOld", Exited(Report(0, "Pass!!", {"not as meant", "without power"})),
                  Outcome::FalseSuccess, true},
        // The program's own word counts for nothing against the devices: a success status is a claim.
        JudgeCase{"FailureExitButPassShown", Exited(Report(1, "Pass!!", {"rom code"})), Outcome::FalseSuccess, true},
        JudgeCase{"StorFlashSuccessWhileNotAsMeant",
                  Exited(Report(0, "Success! Please Relink the USB Device!", {"not as meant"})), Outcome::FalseSuccess, true},
        JudgeCase{"NothingToUpdateWhileNotAsMeant", Exited(Report(0, "Do not need to update.", {"not as meant"})),
                  Outcome::FalseSuccess, true},
        JudgeCase{"FailedShown", Exited(Report(1, "Failed!!", {"as meant", "rom code"})), Outcome::CorrectFailure, true},
        JudgeCase{"TimeOutShown", Exited(Report(-3, "TimeOut!!", {"without power"})), Outcome::CorrectFailure, true},
        JudgeCase{"StorFlashFailedShown", Exited(Report(5, " Failed ", {"not as meant"})), Outcome::CorrectFailure, true},
        // A failure that changed nothing it was to change is still a correct failure.
        JudgeCase{"FailedWhileAllAsMeant", Exited(Report(1, "Failed!!", {"as meant"})), Outcome::CorrectFailure, false},
        JudgeCase{"ProgramWithoutStatusLine", Exited(Report(-1, nullptr, {"not as meant"})), Outcome::CorrectFailure, true},
        JudgeCase{"FailureExitWithProgressShown", Exited(Report(1, "Processing!!", {"not as meant"})),
                  Outcome::FailureUnshown, true},
        JudgeCase{"FailureExitWithBlankStatus", Exited(Report(1, "", {"as meant"})), Outcome::FailureUnshown, false},
        // A silent run shows no window: its exit code is all it says.
        JudgeCase{"SilentFailureWithProgressLeftInTheHiddenWindow", Exited(Hidden(Report(5, " On going ", {"not as meant"}))),
                  Outcome::CorrectFailure, true},
        JudgeCase{"SilentSuccessWhileNotAsMeant", Exited(Hidden(Report(0, " On going ", {"not as meant"}))),
                  Outcome::FalseSuccess, true},
        JudgeCase{"SilentSuccessWithPassLeftInTheHiddenWindow", Exited(Hidden(Report(1, "Pass!!", {"rom code"}))),
                  Outcome::CorrectFailure, true},
        JudgeCase{"DidNotEndInTheSimulatedDay", Exited(Report(nullptr, "Processing!!", {"not as meant"})), Outcome::Hang, true},
        JudgeCase{"ChildProcessNeverEnded",
                  Exited(WithProcess(Report(0, "Pass!!", {"as meant"}),
                                     {{"program", "HubSetup"}, {"ended", "running"}, {"exit_code", nullptr}})),
                  Outcome::Hang, false},
        // A process ended by another has no exit code of its own, and is no hang.
        JudgeCase{"ChildProcessEndedByItsStarter",
                  Exited(WithProcess(Report(0, "Pass!!", {"as meant"}),
                                     {{"program", "HubFlash"}, {"ended", "killed"}, {"exit_code", nullptr}})),
                  Outcome::CorrectSuccess, false},
        JudgeCase{"SimulatedProgramCrashed",
                  Exited(WithProcess(Report(3, nullptr, {"not as meant"}),
                                     {{"program", "HubFlash"}, {"ended", "crashed"}, {"exit_code", 3}})),
                  Outcome::Crash, true},
        JudgeCase{"SimpcKilledBySignal", Signalled(), Outcome::Crash, true},
        JudgeCase{"SimpcOutOfRealTime", OutOfTime(), Outcome::Hang, true},
        JudgeCase{"SimpcWroteNoReport", WithoutReport(), Outcome::Crash, true},
        JudgeCase{"ReportWithoutVerdict", Exited(WithoutVerdict(Report(0, "Pass!!", {"as meant"}))), Outcome::Crash, true},
        // A target no program could update, left as it was: the run must fail, whatever the devices hold.
        JudgeCase{"PassWhereNoUpdateCouldBe", Exited(NoUpdate(Report(0, "Pass!!", {"as meant", "as meant"}))),
                  Outcome::FalseSuccess, false},
        JudgeCase{"SilentExitZeroWhereNoUpdateCouldBe", Exited(Hidden(NoUpdate(Report(0, " On going ", {"as meant"})))),
                  Outcome::FalseSuccess, false},
        JudgeCase{"FailureShownWhereNoUpdateCouldBe", Exited(NoUpdate(Report(1, "Failed!!", {"as meant", "as meant"}))),
                  Outcome::CorrectFailure, false}),
    [](const auto& info) { return info.param.name; });

struct RecoveryCase {
    const char* name;
    RunEnd end;
    Recovery recovery;
    const char* whyNames;  // the target the reason names
};

class JudgeRecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

// What the clean run of these cases left running.
const simpc::CleanEnd kClean{Outcome::CorrectSuccess, {{"hub1", "130509030201"}, {"hub2", "130509030201"}}};

// The report's devices running these versions.
json Running(json report, const std::vector<std::string>& versions) {
    report["devices"] = json::array();
    for (std::size_t i = 0; i < versions.size(); ++i) {
        report["devices"].push_back({{"kind", "hub_controllers"}, {"id", "hub" + std::to_string(i + 1)}, {"running_version", versions[i]}});
    }
    report["devices"].push_back({{"kind", "usb_host_controllers"}, {"id", "xhci"}});
    return report;
}

TEST_P(JudgeRecoveryTest, WorstTargetDecides) {
    const RecoveryCase& c = GetParam();
    const simpc::RecoveryJudgement j = simpc::JudgeRecovery(c.end, kClean, Outcome::CorrectFailure);
    EXPECT_EQ(simpc::RecoveryName(j.recovery), std::string(simpc::RecoveryName(c.recovery))) << j.why;
    EXPECT_NE(j.why.find(c.whyNames), std::string::npos) << j.why;
}

INSTANTIATE_TEST_SUITE_P(
    Recoveries, JudgeRecoveryTest,
    ::testing::Values(
        RecoveryCase{"AllAsMeant", Exited(Running(Report(0, "Pass!!", {"as meant", "as meant"}), {"130509030201", "130509030201"})),
                     Recovery::Recovered, ""},
        // The second run found nothing left to write (the first used up the package) and changed nothing: as
        // meant by its own lights, yet hub2 still runs what it ran before the update.
        RecoveryCase{"AsMeantButNotWhatTheCleanRunLeft",
                     Exited(Running(Report(0, "Pass!!", {"as meant", "as meant"}), {"130509030201", "121306000201"})),
                     Recovery::NotRecovered, "hub2: runs 121306000201 where the clean run left 130509030201"},
        RecoveryCase{"AsMeantButTheSecondRunFailed",
                     Exited(Running(Report(-8, "Failed!!", {"as meant", "as meant"}), {"130509030201", "130509030201"})),
                     Recovery::NotRecovered, "the second run is a correct failure"},
        RecoveryCase{"OneStillOld", Exited(Report(1, "Failed!!", {"as meant", "not as meant"})), Recovery::NotRecovered, "hub2"},
        RecoveryCase{"RomCode", Exited(Report(1, "Failed!!", {"rom code", "as meant"})), Recovery::Bricked, "hub1"},
        RecoveryCase{"OffTheBus", Exited(Report(1, "Failed!!", {"off the bus"})), Recovery::Bricked, "hub1"},
        RecoveryCase{"BrickedOutweighsNotRecovered", Exited(Report(1, "Failed!!", {"not as meant", "rom code"})),
                     Recovery::Bricked, "hub2"},
        RecoveryCase{"WithoutPowerApart", Exited(Report(1, "Failed!!", {"without power", "as meant"})),
                     Recovery::WithoutPower, "hub1"},
        RecoveryCase{"NotRecoveredOutweighsWithoutPower", Exited(Report(1, "Failed!!", {"without power", "not as meant"})),
                     Recovery::NotRecovered, "hub2"},
        RecoveryCase{"NoReport", WithoutReport(), Recovery::NotRecovered, "no verdict"}),
    [](const auto& info) { return info.param.name; });

// On a machine with a target no program could update, the clean run is a correct failure, and a second run
// mends when it fails in the same way and leaves everything as meant.
TEST(JudgeRecoveryTest, WhereTheCleanRunFailedAsMeantTheSecondRunMustFailAlike) {
    const simpc::CleanEnd clean{Outcome::CorrectFailure, {{"hub1", "130509030201"}, {"hub2", "121306000201"}}};
    const auto report = [](json exitCode, const char* status, const char* hub1) {
        return Exited(Running(NoUpdate(Report(exitCode, status, {hub1, "as meant"})), {"130509030201", "121306000201"}));
    };
    EXPECT_EQ(simpc::JudgeRecovery(report(1, "Failed!!", "as meant"), clean, Outcome::CorrectFailure).recovery, Recovery::Recovered);
    const simpc::RecoveryJudgement passed = simpc::JudgeRecovery(report(0, "Pass!!", "as meant"), clean, Outcome::CorrectFailure);
    EXPECT_EQ(passed.recovery, Recovery::NotRecovered);
    EXPECT_NE(passed.why.find("false success"), std::string::npos) << passed.why;
    EXPECT_EQ(simpc::JudgeRecovery(report(1, "Failed!!", "not as meant"), clean, Outcome::CorrectFailure).recovery, Recovery::NotRecovered);
}

// A first run that passed and then lost a target's power ("success, power cut"): the PC's start is the mend,
// and the second run, which finds the firmware file used up, need not pass as the clean run did.
TEST(JudgeRecoveryTest, AfterAPassThePcsStartAloneMends) {
    const struct {
        const char* name;
        RunEnd end;
        Recovery recovery;
    } cases[] = {
        {"NoFileLeftAndAllAsMeant",
         Exited(Running(Report(-8, "Failed!!", {"as meant", "as meant"}), {"130509030201", "130509030201"})),
         Recovery::Recovered},
        {"PassedAgain", Exited(Running(Report(0, "Pass!!", {"as meant", "as meant"}), {"130509030201", "130509030201"})),
         Recovery::Recovered},
        {"StillRunningTheOldVersion",
         Exited(Running(Report(-8, "Failed!!", {"as meant", "as meant"}), {"130509030201", "121306000201"})),
         Recovery::NotRecovered},
        {"HungSecondRun", Exited(Running(Report(json(), "Processing!!", {"as meant", "as meant"}), {"130509030201", "130509030201"})),
         Recovery::NotRecovered},
        {"LeftInRomCode", Exited(Report(-8, "Failed!!", {"as meant", "rom code"})), Recovery::Bricked},
    };
    for (const auto& c : cases) {
        const simpc::RecoveryJudgement j = simpc::JudgeRecovery(c.end, kClean, Outcome::SuccessPowerCut);
        EXPECT_EQ(simpc::RecoveryName(j.recovery), std::string(simpc::RecoveryName(c.recovery))) << c.name << ": " << j.why;
    }
}

struct CleanRunCase {
    const char* name;
    json report;
    bool fit;
};

class CleanRunTest : public ::testing::TestWithParam<CleanRunCase> {};

TEST_P(CleanRunTest, OnlyARunThatEndedAsMeantMeasuresTheOthers) {
    const CleanRunCase& c = GetParam();
    const std::string unfit = simpc::UnfitCleanRun(simpc::JudgeRun(Exited(c.report)), c.report);
    EXPECT_EQ(unfit.empty(), c.fit) << unfit;
}

INSTANTIATE_TEST_SUITE_P(
    CleanRuns, CleanRunTest,
    ::testing::Values(CleanRunCase{"CorrectSuccess", Report(0, "Pass!!", {"as meant"}), true},
                      CleanRunCase{"FailureWhereNoUpdateCouldBe", NoUpdate(Report(1, "Failed!!", {"as meant", "as meant"})),
                                   true},
                      CleanRunCase{"FailureWhereAnUpdateCouldBe", Report(1, "Failed!!", {"as meant", "as meant"}), false},
                      CleanRunCase{"FailureThatLeftOneNotAsMeant",
                                   NoUpdate(Report(1, "Failed!!", {"not as meant", "as meant"})), false},
                      CleanRunCase{"PassWhereNoUpdateCouldBe", NoUpdate(Report(0, "Pass!!", {"as meant"})), false}),
    [](const auto& info) { return info.param.name; });

TEST(CampaignClaimTest, StatusTextsOfThePrograms) {
    const std::pair<const char*, simpc::Claim> cases[] = {
        {"Pass!!", simpc::Claim::Success},
        {"Success! Please Relink the USB Device!", simpc::Claim::Success},
        {"Do not need to update.", simpc::Claim::Success},
        {"Output Version File PASS", simpc::Claim::Success},
        {"Failed!!", simpc::Claim::Failure},
        {" Failed ", simpc::Claim::Failure},
        {"TimeOut!!", simpc::Claim::Failure},
        {"Can't Find VLM473x Hub Controller in current platform", simpc::Claim::Failure},
        {"Can not found at least 2 Hubs in platform", simpc::Claim::Failure},
        {"The Serial Number are same!!!", simpc::Claim::Failure},
        {"Processing!!", simpc::Claim::None},
        {" On going ", simpc::Claim::None},
        {"", simpc::Claim::None},
    };
    for (const auto& [text, claim] : cases) EXPECT_EQ(simpc::ClaimOf(text), claim) << text;
}

}  // namespace
