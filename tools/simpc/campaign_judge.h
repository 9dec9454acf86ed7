// How a campaign judges one faulted run, and the run after it that was to mend what it left: from the
// simulator's own truth alone (the report's verdict on every target device, the processes' exit codes, the
// status text the program showed, when its window was shown at all), never from what the program says of
// itself.
//
//   crash            simpc ended by a signal or wrote no report, or a simulated program crashed
//   hang             the run did not end within its simulated day (a process still running), or simpc did
//                    not end within its bound of real time
//   false success    exit code 0, or a success status shown, while a target is not as meant or while the
//                    verdict says no program could update a target ("success_meant" false)
//   success, power cut  the same while the only targets not as meant are without power, or off the bus
//                    behind a hub without power (the power cut came after the program's last word with
//                    them, or it would have heard of it): reported apart; the second run tells whether the
//                    device took harm
//   correct success  exit code 0 and every target as meant
//   correct failure  a failure exit code, and a failure status shown (or a program without a status line)
//   failure unshown  a failure exit code, and a status that shows no failure
//
// After a run that left a target not as meant, the same command runs again on the machine it left, the
// PC started again and the fault gone:
//   recovered        the second run ends as the clean run did (a correct success, or a correct failure on a
//                    machine with a target no program could update), every target is then as meant and runs what the
//                    clean run left it running (the first run may have used up what was meant, as HubFlash
//                    deletes a packaged image once it passed, and a second run without it means nothing);
//                    after a "success, power cut", every target as meant and running what the clean run left,
//                    the second run being no false success, hang or crash (the PC's start is the mend)
//   not recovered    a target runs its firmware and answers, but not as meant or not what the clean run left
//   bricked          a target neither boots its firmware (it runs its ROM code) nor comes on the bus
//   without power    a target's power never returned (reported apart)
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace simpc {

enum class Outcome { CorrectSuccess, CorrectFailure, FalseSuccess, SuccessPowerCut, FailureUnshown, Hang, Crash };
enum class Recovery { NotNeeded, Recovered, NotRecovered, Bricked, WithoutPower };

const char* OutcomeName(Outcome outcome);
const char* RecoveryName(Recovery recovery);
const std::vector<Outcome>& AllOutcomes();
const std::vector<Recovery>& AllRecoveries();  // NotNeeded left out
// What a campaign must never find.
bool Bad(Outcome outcome);
bool Bad(Recovery recovery);

// How one simpc run ended.
struct RunEnd {
    bool exited = false;     // it ended by itself, with `exitStatus`
    int exitStatus = 0;
    int signal = 0;          // the signal that ended it otherwise
    bool outOfTime = false;  // stopped after its bound of real time
    std::optional<nlohmann::json> report;
    std::string errors;      // the first of what it wrote to its error output
};

// What a status text claims.
enum class Claim { None, Success, Failure };
Claim ClaimOf(const std::string& statusText);

struct Judgement {
    Outcome outcome = Outcome::Crash;
    bool leftNotAsMeant = false;  // a target is not as meant (a second run is due)
    std::string why;
};

Judgement JudgeRun(const RunEnd& end);

// The second run's recovery, with the judgement of that run itself.
struct RecoveryJudgement {
    Recovery recovery = Recovery::NotNeeded;
    Judgement run;
    std::string why;
};

// The version each device runs at the end of a run, by id, from the report's "devices".
std::map<std::string, std::string> RunningVersions(const nlohmann::json& report);

// What the clean run ended in: the outcome every second run is to repeat, and what it left each device running.
struct CleanEnd {
    Outcome outcome = Outcome::CorrectSuccess;
    std::map<std::string, std::string> versions;
};

// Why a clean run cannot be the measure of the faulted runs; empty when it can: a correct success, or, on a
// machine with a target that no program could update, a correct failure that left every target as meant
// (every run there is to fail, and a second run mends when it leaves everything as the clean run did).
std::string UnfitCleanRun(const Judgement& judged, const nlohmann::json& report);

// `faulted`: how the faulted run ended. Where it passed before a power cut ("success, power cut"), the PC's start
// alone is the recovery: the targets as meant and running what the clean run left, whatever the second run
// says, so long as it is no bad run of its own (the first may have used up the firmware file).
RecoveryJudgement JudgeRecovery(const RunEnd& rerun, const CleanEnd& clean, Outcome faulted);

}  // namespace simpc
