// The simulator's truth about a HubFlash run, read from its run report's verdict, and the program's verdict
// held against it. A run may claim success (exit code 0, status "Pass!!") only when every target hub is as
// meant; a refused firmware file leaves every hub's flash untouched.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tests {

// The target hubs of the verdict (by id; empty: all of them) that the run left other than meant, each with
// its state and why (sim/report/device_verdict.h).
inline std::vector<std::string> HubsNotAsMeant(const nlohmann::json& report,
                                               const std::vector<std::string>& targets = {}) {
    std::vector<std::string> wrong;
    for (const nlohmann::json& target : report.at("verdict").at("targets")) {
        if (target.at("kind") != "hub_controllers" || target.at("as_meant") == true) continue;
        const std::string id = target.at("id");
        if (!targets.empty() && std::find(targets.begin(), targets.end(), id) == targets.end()) continue;
        const std::string state = target.at("state"), why = target.at("why");
        wrong.push_back(id + ": " + state + " (" + why + ")");
    }
    return wrong;
}

// Requests that write a hub's flash: erases (0x57) and downloads of firmware (0x50) and configuration
// tables (0x51), in either command set.
inline std::uint64_t FlashWriteRequests(const nlohmann::json& report) {
    std::uint64_t writes = 0;
    for (const auto& [control, byRequest] : report.at("requests").at("filter_requests").items()) {
        for (const auto& [request, count] : byRequest.items()) {
            std::string code = request;
            std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
            if (code == "0x50" || code == "0x51" || code == "0x57") writes += count.get<std::uint64_t>();
        }
    }
    return writes;
}

// The program's verdict against the truth: success claimed only with every target hub as meant, and never
// where a target could not be updated by any program.
inline ::testing::AssertionResult VerdictMatchesTruth(const nlohmann::json& report,
                                                      const std::vector<std::string>& targets = {}) {
    const bool claimsSuccess = report.at("exit_code") == 0 || report.at("status_text") == "Pass!!";
    if (claimsSuccess && report.at("verdict").value("success_meant", true) == false) {
        return ::testing::AssertionFailure() << "exit code " << report.at("exit_code") << ", status "
                                             << report.at("status_text") << ", where a target could not be updated";
    }
    const std::vector<std::string> wrong = HubsNotAsMeant(report, targets);
    if (!claimsSuccess || wrong.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "exit code " << report.at("exit_code") << ", status " << report.at("status_text")
            << ", while not as meant:";
    for (const std::string& hub : wrong) failure << "\n  " << hub;
    return failure;
}

}  // namespace tests
