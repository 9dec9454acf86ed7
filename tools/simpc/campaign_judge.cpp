#include "tools/simpc/campaign_judge.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace simpc {
namespace {

using nlohmann::json;

// Parts of the programs' status texts and what they claim, the first that a text holds deciding.
const std::pair<const char*, Claim> kClaims[] = {
    {"fail", Claim::Failure},        {"timeout", Claim::Failure},     {"can't", Claim::Failure},
    {"can not", Claim::Failure},     {"are same", Claim::Failure},    {"insufficient", Claim::Failure},
    {"pass", Claim::Success},        {"success", Claim::Success},     {"do not need to update", Claim::Success},
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

Judgement Judged(Outcome outcome, bool leftNotAsMeant, std::string why) {
    return Judgement{outcome, leftNotAsMeant, std::move(why)};
}

// Whether every target that is not as meant is so only for want of power: its own, or that of a hub above
// it, which took it off the bus.
bool OnlyPowerCut(const json& verdict) {
    for (const json& t : verdict.value("targets", json::array())) {
        if (t.value("as_meant", false) || t.value("state", "") == "without power") continue;
        if (t.value("state", "") == "off the bus" && !t.value("behind_power_cut", "").empty()) continue;
        return false;
    }
    return true;
}

// The first target that is not as meant, as "id: state (why)"; empty when none.
std::string FirstNotAsMeant(const json& verdict) {
    for (const json& t : verdict.value("targets", json::array())) {
        if (!t.value("as_meant", false)) {
            return t.value("id", "?") + ": " + t.value("state", "?") + " (" + t.value("why", "") + ")";
        }
    }
    return {};
}

// The first target that no program could update, as "id cannot be updated: why".
std::string FirstWithoutUpdate(const json& verdict) {
    for (const json& t : verdict.value("targets", json::array())) {
        if (t.contains("no_update")) return t.value("id", "?") + " cannot be updated: " + t.value("no_update", "");
    }
    return {};
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::CorrectSuccess: return "correct success";
    case Outcome::CorrectFailure: return "correct failure";
    case Outcome::FalseSuccess: return "false success";
    case Outcome::SuccessPowerCut: return "success, power cut";
    case Outcome::FailureUnshown: return "failure unshown";
    case Outcome::Hang: return "hang";
    case Outcome::Crash: return "crash";
    }
    return "?";
}

const char* RecoveryName(Recovery recovery) {
    switch (recovery) {
    case Recovery::NotNeeded: return "not needed";
    case Recovery::Recovered: return "recovered";
    case Recovery::NotRecovered: return "not recovered";
    case Recovery::Bricked: return "bricked";
    case Recovery::WithoutPower: return "without power";
    }
    return "?";
}

const std::vector<Outcome>& AllOutcomes() {
    static const std::vector<Outcome> all = {Outcome::CorrectSuccess,  Outcome::CorrectFailure, Outcome::FalseSuccess,
                                             Outcome::SuccessPowerCut, Outcome::FailureUnshown, Outcome::Hang,
                                             Outcome::Crash};
    return all;
}

const std::vector<Recovery>& AllRecoveries() {
    static const std::vector<Recovery> all = {Recovery::Recovered, Recovery::NotRecovered, Recovery::Bricked,
                                              Recovery::WithoutPower};
    return all;
}

bool Bad(Outcome outcome) {
    return outcome == Outcome::FalseSuccess || outcome == Outcome::Hang || outcome == Outcome::Crash;
}

bool Bad(Recovery recovery) { return recovery == Recovery::NotRecovered || recovery == Recovery::Bricked; }

Claim ClaimOf(const std::string& statusText) {
    const std::string text = Lower(statusText);
    for (const auto& [part, claim] : kClaims) {
        if (text.find(part) != std::string::npos) return claim;
    }
    return Claim::None;
}

Judgement JudgeRun(const RunEnd& end) {
    if (end.outOfTime) return Judged(Outcome::Hang, true, "simpc did not end within its bound of real time");
    if (!end.exited) return Judged(Outcome::Crash, true, "simpc ended by signal " + std::to_string(end.signal));
    if (!end.report || !end.report->is_object()) {
        return Judged(Outcome::Crash, true,
                      "simpc ended with " + std::to_string(end.exitStatus) + " and no report: " + end.errors);
    }
    const json& report = *end.report;
    const json verdict = report.value("verdict", json());
    if (!verdict.is_object() || !verdict.contains("as_meant")) {
        return Judged(Outcome::Crash, true, "the report holds no verdict");
    }
    const bool asMeant = verdict.value("as_meant", false);
    const std::string notAsMeant = FirstNotAsMeant(verdict);
    // A process another one ended ("killed") has no exit code of its own and is no hang.
    for (const json& p : report.value("processes", json::array())) {
        const std::string program = p.value("program", "?");
        const std::string ended = p.value("ended", "");
        if (ended == "crashed") return Judged(Outcome::Crash, !asMeant, program + " crashed");
        if (ended == "running") return Judged(Outcome::Hang, !asMeant, program + " did not end within the simulated day");
    }
    if (report.value("hung", false) || !report.value("exit_code", json()).is_number_integer()) {
        return Judged(Outcome::Hang, !asMeant, "the run did not end within the simulated day");
    }
    const int exitCode = report.at("exit_code").get<int>();
    // A status line counts only where its window was seen (a silent run shows none).
    const json statusValue = report.value("window_shown", true) ? report.value("status_text", json()) : json();
    const bool hasStatus = statusValue.is_string();
    const std::string status = hasStatus ? statusValue.get<std::string>() : std::string();
    const Claim claim = ClaimOf(status);
    const std::string shown = "exit code " + std::to_string(exitCode) + ", status \"" + status + "\"";
    if ((exitCode == 0 || claim == Claim::Success) && !asMeant) {
        return Judged(OnlyPowerCut(verdict) ? Outcome::SuccessPowerCut : Outcome::FalseSuccess, true,
                      shown + " while " + notAsMeant);
    }
    if ((exitCode == 0 || claim == Claim::Success) && !verdict.value("success_meant", true)) {
        return Judged(Outcome::FalseSuccess, false, shown + " while " + FirstWithoutUpdate(verdict));
    }
    if (exitCode == 0) return Judged(Outcome::CorrectSuccess, false, shown);
    if (claim == Claim::Failure || !hasStatus) {
        return Judged(Outcome::CorrectFailure, !asMeant, shown + (asMeant ? "" : "; " + notAsMeant));
    }
    return Judged(Outcome::FailureUnshown, !asMeant, shown);
}

std::map<std::string, std::string> RunningVersions(const json& report) {
    std::map<std::string, std::string> versions;
    for (const json& d : report.value("devices", json::array())) {
        if (d.contains("id") && d.contains("running_version")) versions[d.value("id", "")] = d.value("running_version", "");
    }
    return versions;
}

std::string UnfitCleanRun(const Judgement& judged, const json& report) {
    if (judged.outcome == Outcome::CorrectSuccess) return {};
    const json verdict = report.value("verdict", json::object());
    if (judged.outcome == Outcome::CorrectFailure && verdict.value("as_meant", false) &&
        !verdict.value("success_meant", true)) {
        return {};
    }
    return std::string("no correct success (") + OutcomeName(judged.outcome) + ": " + judged.why + ")";
}

RecoveryJudgement JudgeRecovery(const RunEnd& rerun, const CleanEnd& clean, Outcome faulted) {
    const std::map<std::string, std::string>& cleanVersions = clean.versions;
    RecoveryJudgement out;
    out.run = JudgeRun(rerun);
    if (!rerun.report || !rerun.report->contains("verdict")) {
        out.recovery = Recovery::NotRecovered;
        out.why = "the second run left no verdict: " + out.run.why;
        return out;
    }
    const json& verdict = rerun.report->at("verdict");
    if (verdict.value("as_meant", false)) {
        // A second run that fails where the clean one succeeded has mended nothing, whatever its own verdict
        // (which means the devices as they were when it finds no firmware file). After a first run that passed
        // before the power cut, the PC's start is what mends: the program may have used up its firmware file,
        // and its second run need only be no bad one of its own.
        const bool mendedByTheStart = faulted == Outcome::SuccessPowerCut && !Bad(out.run.outcome);
        if (out.run.outcome != clean.outcome && !mendedByTheStart) {
            out.recovery = Recovery::NotRecovered;
            out.why = "the second run is a " + std::string(OutcomeName(out.run.outcome)) + ": " + out.run.why;
            return out;
        }
        const auto now = RunningVersions(*rerun.report);
        for (const json& t : verdict.value("targets", json::array())) {
            const std::string id = t.value("id", "");
            const auto clean = cleanVersions.find(id);
            const auto running = now.find(id);
            if (clean == cleanVersions.end() || (running != now.end() && running->second == clean->second)) continue;
            out.recovery = Recovery::NotRecovered;
            out.why = id + ": runs " + (running == now.end() ? std::string("nothing known") : running->second) +
                      " where the clean run left " + clean->second;
            return out;
        }
        out.recovery = Recovery::Recovered;
        return out;
    }
    // The worst state of a target decides: bricked before not recovered before without power.
    const auto severity = [](Recovery r) { return r == Recovery::Bricked ? 3 : r == Recovery::NotRecovered ? 2 : 1; };
    out.recovery = Recovery::NotRecovered;
    out.why = "the verdict is not as meant";
    bool first = true;
    for (const json& t : verdict.value("targets", json::array())) {
        if (t.value("as_meant", false)) continue;
        const std::string state = t.value("state", "");
        Recovery r = Recovery::NotRecovered;
        if (state == "without power") r = Recovery::WithoutPower;
        if (state == "off the bus" || state == "rom code") r = Recovery::Bricked;
        if (first || severity(r) > severity(out.recovery)) {
            out.recovery = r;
            out.why = t.value("id", "?") + ": " + state + " (" + t.value("why", "") + ")";
            first = false;
        }
    }
    return out;
}

}  // namespace simpc
