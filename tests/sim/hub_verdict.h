// The simulator's truth about a HubFlash run, read from its run report, and the program's verdict held
// against it. A run may claim success (exit code 0, status "Pass!!") only when every target hub is as
// meant; a refused firmware file leaves every hub's flash untouched. The judging lives here alone, so that
// it can later be taken from a verdict of the report's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tests {

// Why a hub of the report is not as meant: not on the bus (the controller, or a side the USB tree places
// but does not show), running another version than the firmware file names, or an image without the
// meant firmware or configuration table. Empty when it is as meant. A file without a version (a plain
// file found in the program folder) leaves the running version unjudged.
inline std::string WhyNotAsMeant(const nlohmann::json& report, const nlohmann::json& hub) {
    if (hub.at("on_bus") != true) return "off the bus";
    for (const char* side : {"usb3", "usb2"}) {
        const nlohmann::json& place = hub.at("position").at(side);
        if (!place.is_null() && place.at("present") != true) {
            return std::string("its ") + side + " side gone from the tree";
        }
    }
    const std::string meant = report.at("firmware_file").value("version", "");
    const std::string running = hub.at("running_version");
    if (!meant.empty() && running != meant) return "runs " + running + ", not " + meant;
    for (const nlohmann::json& image : hub.at("images")) {
        if (image.at("firmware_as_meant") != true) return "an image without the meant firmware";
        if (image.at("configuration_table_as_meant") != true) return "an image without the meant table";
    }
    return {};
}

// The target hubs (by id; empty: every hub of the report) that the run left other than meant, with why.
inline std::vector<std::string> HubsNotAsMeant(const nlohmann::json& report,
                                               const std::vector<std::string>& targets = {}) {
    std::vector<std::string> wrong;
    for (const nlohmann::json& hub : report.at("hub_controllers")) {
        const std::string id = hub.at("id");
        if (!targets.empty() && std::find(targets.begin(), targets.end(), id) == targets.end()) continue;
        const std::string why = WhyNotAsMeant(report, hub);
        if (!why.empty()) wrong.push_back(id + ": " + why);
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

// The program's verdict against the truth: success claimed only with every target hub as meant.
inline ::testing::AssertionResult VerdictMatchesTruth(const nlohmann::json& report,
                                                      const std::vector<std::string>& targets = {}) {
    const bool claimsSuccess = report.at("exit_code") == 0 || report.at("status_text") == "Pass!!";
    const std::vector<std::string> wrong = HubsNotAsMeant(report, targets);
    if (!claimsSuccess || wrong.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "exit code " << report.at("exit_code") << ", status " << report.at("status_text")
            << ", while not as meant:";
    for (const std::string& hub : wrong) failure << "\n  " << hub;
    return failure;
}

}  // namespace tests
