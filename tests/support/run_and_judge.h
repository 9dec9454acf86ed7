// A program run in a simulated machine and judged by the simulator, as `simpc run --report` does: the
// program's exit code beside the simulator's verdict on every device the run was meant to update, so that
// a table of machines can assert that no run claims success (exit code 0) while a target is not as meant.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/machine/machine.h"
#include "sim/report/run_judgement.h"
#include "tools/simpc/report.h"

namespace tests {

struct Judged {
    sim::Machine::RunResult result;
    nlohmann::json report;  // the whole run report, "verdict" included
    std::string printed;    // simpc's report for people, its verdict line last

    int exitCode() const { return result.exitCode; }
    const nlohmann::json& verdict() const { return report.at("verdict"); }
    // The verdict on one target device; null when it is no target.
    nlohmann::json target(const std::string& id) const {
        for (const nlohmann::json& t : verdict().at("targets")) {
            if (t.at("id") == id) return t;
        }
        return nullptr;
    }
    std::string state(const std::string& id) const {
        const nlohmann::json t = target(id);
        return t.is_null() ? "no target" : t.at("state").get<std::string>();
    }
};

// Runs `program` with `commandLine` in `machine` (its programs registered) and judges the run.
inline Judged RunAndJudge(sim::Machine& machine, const std::wstring& program, const std::wstring& commandLine) {
    const sim::RunJudgement judgement = sim::RunJudgement::Before(machine, program, commandLine);
    Judged judged;
    judged.result = machine.run(program, commandLine);
    judged.report = judgement.report(machine, judged.result, simpc::StatusControlOf(program));
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    simpc::PrintReport(out, machine, judged.result, judgement);
    std::fclose(out);
    judged.printed.assign(buffer, size);
    std::free(buffer);
    return judged;
}

// The program's word against the truth: exit code 0 only with every target as meant.
inline ::testing::AssertionResult NoSuccessUnlessAsMeant(const Judged& judged) {
    if (judged.result.hung) return ::testing::AssertionFailure() << "the run hung";
    if (judged.exitCode() != 0 || judged.verdict().at("as_meant") == true) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit code 0 while " << judged.verdict().dump();
}

}  // namespace tests
