// HubFlash from the command line to the flash of every hub and back to the exit code, in simulated PCs:
// cascades of hub controllers, the modes, the version questions, the failures a hub can cause, power cuts
// and the watchdog. Each case checks what a caller sees (exit code, final status, files) and, from the run
// report, what every hub now holds and runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "sim/devices/hub_controller.h"
#include "sim/devices/hub_firmware.h"
#include "tests/hubflash/hub_verdict.h"
#include "tests/support/hubflash_scenario_run.h"

namespace {

using nlohmann::json;
using tests::Cascade;
using tests::Hub;
using tests::kNewVersion;
using tests::kOldVersion;
using tests::kProgramDir;
using tests::Outcome;
using tests::SetFirmwareFile;
using HubFlashUpdateTest = tests::HubFlashScenarioTest;

// --- cascades ---

struct CascadeCase {
    const char* name;
    int hubs;
};

class CascadeUpdateTest : public HubFlashUpdateTest, public ::testing::WithParamInterface<CascadeCase> {};

TEST_P(CascadeUpdateTest, EveryHubTakesTheImageAndRestartsDeepestFirst) {
    const int hubs = GetParam().hubs;
    const Outcome out = run(Cascade(hubs), L"/S /DBG 3");
    EXPECT_EQ(out.exitCode(), 0);
    EXPECT_EQ(out.status(), "Pass!!");
    ASSERT_EQ(out.hubs(), hubs);
    for (int i = 0; i < hubs; ++i) {
        EXPECT_TRUE(out.asMeant(i)) << i;
        EXPECT_EQ(out.running(i), kNewVersion) << i;
    }
    const std::vector<int> depths = resetDepths();
    EXPECT_EQ(static_cast<int>(depths.size()), hubs);
    EXPECT_TRUE(std::is_sorted(depths.rbegin(), depths.rend())) << "a hub restarted before a deeper one";
}

INSTANTIATE_TEST_SUITE_P(Cases, CascadeUpdateTest,
                         ::testing::Values(CascadeCase{"OneHub", 1}, CascadeCase{"TwoLevels", 2},
                                           CascadeCase{"FourOverTwoLevels", 4}, CascadeCase{"EightOverThreeLevels", 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two hub controllers with another maker's hub between them on both sides: the targets stand at depths 1
// and 3, and no target at depth 2 holds up the restart of the one at depth 1.
TEST_F(HubFlashUpdateTest, AForeignHubBetweenTwoTargetsLeavesAGapInTheRestartOrder) {
    json scenario = Cascade(2);
    for (auto& [port, side] : scenario["usb_host_controllers"][0]["ports"].items()) {
        json& inner = side["ports"]["1"];
        const bool usb3 = inner.at("side") == "usb3";
        inner = {{"hub", {{"vendor_id", "05E3"}, {"product_id", usb3 ? "0620" : "0610"},
                          {"bcd_usb", usb3 ? "0300" : "0210"}, {"ports", 4}}},
                 {"ports", {{"1", inner}}}};
    }
    const Outcome out = run(scenario, L"/S /DBG 3");
    EXPECT_EQ(out.exitCode(), 0);
    EXPECT_EQ(out.status(), "Pass!!");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(out.running(i), kNewVersion) << i;
    EXPECT_EQ(resetDepths(), (std::vector<int>{3, 1}));
}

TEST_F(HubFlashUpdateTest, SameScenarioGivesTheSameTraceAndReport) {
    const Outcome first = run(Cascade(2), L"/S /DBG 3");
    std::vector<std::pair<sim::Nanos, std::wstring>> trace;
    for (const auto& line : machine->trace()) trace.emplace_back(line.at, line.text);
    const Outcome second = run(Cascade(2), L"/S /DBG 3");
    std::vector<std::pair<sim::Nanos, std::wstring>> again;
    for (const auto& line : machine->trace()) again.emplace_back(line.at, line.text);
    EXPECT_EQ(first.report, second.report);
    EXPECT_EQ(trace, again);
}

// --- firmware files ---

TEST_F(HubFlashUpdateTest, PackagedImageUpdatesOnlyTheHubsItsTrailerNames) {
    json scenario = Cascade(2);
    // hub2 is another product of another maker: the trailer's vendor, product ids and maker leave it out.
    Hub(scenario, 1)["strings"]["1"] = "Othermaker";
    SetFirmwareFile(scenario, "C:\\Velmora\\VLM473xFW.bin",
                    {{"version", kNewVersion}, {"size", 40960}, {"form", "package"}, {"vid", "7408"},
                     {"pid30", "3473"}, {"pid20", "2473"}, {"manufacturer", "Velmora"}});
    const Outcome out = run(scenario, L"/S");
    EXPECT_EQ(out.exitCode(), 0);
    EXPECT_EQ(out.status(), "Pass!!");
    EXPECT_EQ(out.running(0), kNewVersion);
    EXPECT_TRUE(out.asMeant(0));
    EXPECT_EQ(out.running(1), kOldVersion);
}

TEST_F(HubFlashUpdateTest, PackagedConfigurationFileGivesEveryHubItsTable) {
    json scenario = Cascade(2);
    SetFirmwareFile(scenario, "C:\\Velmora\\VLM473xFW.bin",
                    {{"version", kNewVersion}, {"size", 40960}, {"form", "package"}, {"package_config", true},
                     {"config_seed", 7}});
    const Outcome out = run(scenario, L"/S");
    EXPECT_EQ(out.exitCode(), 0);
    ASSERT_EQ(out.hubs(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(out.asMeant(i)) << i;
        EXPECT_EQ(out.hub(i).at("configuration_table_meant"), "firmware file") << i;
    }
}

TEST_F(HubFlashUpdateTest, PlainFileFoundInTheFolderUpdatesChipsThatTakeAnyImage) {
    json scenario = Cascade(2);
    for (int i = 0; i < 2; ++i) Hub(scenario, i)["chip_revision"] = "0x12";  // B2 chips
    SetFirmwareFile(scenario, "C:\\Velmora\\fw.bin", {{"version", kNewVersion}, {"size", 40960}, {"a2", false}});
    const Outcome out = run(scenario, L"/S");
    EXPECT_EQ(out.exitCode(), 0);
    EXPECT_EQ(out.status(), "Pass!!");
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(out.asMeant(i)) << i;
        EXPECT_EQ(out.running(i), kNewVersion) << i;
    }
}

TEST_F(HubFlashUpdateTest, PlainFileFoundInTheFolderCannotConfirmTheUpdateOfAHubWithoutReadBack) {
    // A B2 chip on the old boot path: its flash is not read back, and without a version in the file's
    // name nothing else tells the new firmware from the old. The run cannot pass.
    json scenario = Cascade(1);
    Hub(scenario, 0)["chip_revision"] = "0x12";
    Hub(scenario, 0)["running_version"] = "121030000000";
    SetFirmwareFile(scenario, "C:\\Velmora\\fw.bin", {{"version", kNewVersion}, {"size", 40960}, {"a2", false}});
    const Outcome out = run(scenario, L"/S /DBG 3");
    EXPECT_EQ(out.exitCode(), 1);
    EXPECT_EQ(out.status(), "Failed!!");
    EXPECT_EQ(traced(L"the update cannot be confirmed"), 1);
    EXPECT_EQ(traced(L"unlock to do CPU rest"), 1) << "the hub is still restarted";
}

TEST_F(HubFlashUpdateTest, PlainFileFoundInTheFolderIsRefusedByAnA2ChipAndTheRunFails) {
    // Without a version the file is framed without the CRC, which an A2 chip would not boot: the worker
    // refuses it as too old, and a run without /U says so.
    json scenario = Cascade(1);
    SetFirmwareFile(scenario, "C:\\Velmora\\fw.bin", {{"version", kNewVersion}, {"size", 40960}});
    const Outcome out = run(scenario, L"/S");
    EXPECT_EQ(out.exitCode(), 1);
    EXPECT_EQ(out.status(), "Failed!!");
    EXPECT_EQ(out.running(0), kOldVersion);
    EXPECT_EQ(out.hub(0).at("images").at(0).at("firmware_as_meant"), false);
}

// --- modes ---

TEST_F(HubFlashUpdateTest, VersionFileListsEveryHubAndWritesNothing) {
    const Outcome out = run(Cascade(2), L"/S /O");
    EXPECT_EQ(out.exitCode(), 0);
    EXPECT_EQ(out.status(), "Pass!!");
    const os::Bytes text = file(std::wstring(kProgramDir) + L"\\VLM473xVersion.txt");
    EXPECT_EQ(std::string(text.begin(), text.end()), "0:121306000201\r\n1:121306000201\r\n");
    EXPECT_EQ(out.running(0), kOldVersion);
    EXPECT_EQ(traced(L"ChildThreadFun"), 0);
}

struct SerialCase {
    const char* name;
    int hubs;
    bool sameSerials;
    int exitCode;
    const char* status;
};

class SerialComparisonTest : public HubFlashUpdateTest, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialComparisonTest, ComparesTheSerialNumberTexts) {
    const SerialCase& c = GetParam();
    json scenario = Cascade(c.hubs);
    if (c.sameSerials) {
        for (int i = 0; i < c.hubs; ++i) Hub(scenario, i)["strings"]["3"] = "000000000042";
    }
    const Outcome out = run(scenario, L"/S /I /DBG 3");
    EXPECT_EQ(out.exitCode(), c.exitCode);
    EXPECT_EQ(out.status(), c.status);
    EXPECT_EQ(out.running(0), kOldVersion);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialComparisonTest,
    ::testing::Values(SerialCase{"TwoHubsSameMakerOtherSerials", 2, false, 0, "Pass!!"},
                      SerialCase{"TwoHubsSameSerials", 2, true, -7, "Failed!!"},
                      SerialCase{"OneHub", 1, false, -7, "Failed!!"},
                      SerialCase{"ThreeHubs", 3, false, -7, "Failed!!"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CheckCase {
    const char* name;
    std::wstring commandLine;
    int exitCode;
    const char* status;
    const char* runningAfter;
};

class VersionCheckTest : public HubFlashUpdateTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(VersionCheckTest, ChecksAndUpdatesOnlyWithU) {
    const CheckCase& c = GetParam();
    json scenario = Cascade(2);
    SetFirmwareFile(scenario, "C:\\Velmora\\FW_1305_0903_0201.bin", {{"version", kNewVersion}, {"size", 40960}});
    const Outcome out = run(scenario, c.commandLine);
    EXPECT_EQ(out.exitCode(), c.exitCode);
    EXPECT_EQ(out.status(), c.status);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(out.running(i), c.runningAfter) << i;
    EXPECT_FALSE(exists(std::wstring(kProgramDir) + L"\\Temp\\VLM473xFW[0].bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCheckTest,
    ::testing::Values(CheckCase{"Matching", L"/S /C 121306000201", 0, "Pass!!", kOldVersion},
                      CheckCase{"NotMatching", L"/S /C 121306000202", -7, "Failed!!", kOldVersion},
                      CheckCase{"MatchingWithU", L"/S /C 121306000201 /U FW_1305_0903_0201.bin", 0, "Pass!!",
                                kNewVersion},
                      CheckCase{"NotMatchingWithU", L"/S /C 121306000202 /U FW_1305_0903_0201.bin", 1, "Failed!!",
                                kOldVersion},
                      // The check comes first and ends the worker: /E makes no export then, and none is asked.
                      CheckCase{"MatchingWithExport", L"/S /C 121306000201 /E", 0, "Pass!!", kOldVersion},
                      CheckCase{"NotMatchingWithExport", L"/S /C 121306000202 /E", -7, "Failed!!", kOldVersion}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubFlashUpdateTest, ExportWritesEachHubsTableAndImageAndChangesNothing) {
    json scenario = Cascade(2);
    Hub(scenario, 0)["images"] = {{{"firmware", {{"size", 24576}, {"version", kOldVersion}}}, {"config", {{"seed", 3}}}},
                                  {{"firmware", {{"size", 24576}, {"version", kOldVersion}}}, {"config", {{"seed", 4}}}}};
    const Outcome out = run(scenario, L"/S /E");
    EXPECT_EQ(out.exitCode(), 0);
    EXPECT_EQ(out.status(), "Pass!!");
    const os::Bytes exported = file(std::wstring(kProgramDir) + L"\\Temp\\VLM473xFW[0].bin");
    os::Bytes expected = sim::MakeConfigTable(3);
    const os::Bytes framed = sim::FrameFirmware(sim::MakeFirmwareBody(24576, *sim::ParseVersionText(kOldVersion)), true);
    expected.insert(expected.end(), framed.begin(), framed.end());
    EXPECT_EQ(exported, expected);
    EXPECT_TRUE(exists(std::wstring(kProgramDir) + L"\\Temp\\VLM473xFW[1].bin"));
    EXPECT_EQ(out.running(0), kOldVersion);
}

// A file the caller asked for that cannot be written fails the run: the caller would read nothing, or an
// old file, as the hubs' answer.
struct FileWriteFailureCase {
    const char* name;
    std::wstring commandLine;
    const char* file;  // held by another program: it cannot be replaced
};

class FileWriteFailureTest : public HubFlashUpdateTest, public ::testing::WithParamInterface<FileWriteFailureCase> {};

TEST_P(FileWriteFailureTest, FailsTheRunWithOne) {
    json scenario = Cascade(2);
    scenario["files"].push_back({{"path", GetParam().file}, {"text", "held"}, {"locked", true}});
    const Outcome out = run(scenario, GetParam().commandLine);
    EXPECT_EQ(out.exitCode(), 1);
    EXPECT_EQ(out.status(), "Failed!!");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(out.running(i), kOldVersion) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileWriteFailureTest,
    ::testing::Values(FileWriteFailureCase{"Export", L"/S /E", "C:\\Velmora\\Temp\\VLM473xFW[0].bin"},
                      FileWriteFailureCase{"VersionFile", L"/S /O", "C:\\Velmora\\VLM473xVersion.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubFlashUpdateTest, HubCountLimitUpdatesOnlyTheFirstHubs) {
    const Outcome out = run(Cascade(2), L"/S /N 1");
    EXPECT_EQ(out.exitCode(), 0);
    EXPECT_EQ(out.status(), "Pass!!");
    int updated = 0;
    for (int i = 0; i < 2; ++i) updated += out.running(i) == kNewVersion ? 1 : 0;
    EXPECT_EQ(updated, 1);
}

// --- version questions ---

struct QuestionCase {
    const char* name;
    const char* hubVersion;  // both hubs run this
    std::wstring commandLine;
    const char* answer;
    int boxes;
    int exitCode;
    const char* runningAfter;
};

class VersionQuestionTest : public HubFlashUpdateTest, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(VersionQuestionTest, AsksWhenTheFileIsNotNewer) {
    const QuestionCase& c = GetParam();
    json scenario = Cascade(2);
    for (int i = 0; i < 2; ++i) Hub(scenario, i)["version"] = c.hubVersion;
    scenario["message_boxes"] = {{{"contains", ""}, {"answer", c.answer}}};
    scenario["press_default_button_after_ms"] = 5000;
    const Outcome out = run(scenario, c.commandLine + L" /DBG 3");
    EXPECT_EQ(static_cast<int>(machine->boxes().size()), c.boxes);
    EXPECT_EQ(out.exitCode(), c.exitCode);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(out.running(i), c.runningAfter) << i;
    // The older-version question comes up once the dialog has left the topmost layer, where it stands,
    // still shown; the other question leaves the dialog's layer alone.
    const std::vector<sim::WindowPosCall> outOfTopmost{
        {os::WindowLayer::notTopmost, os::kSwpNoMove | os::kSwpNoSize | os::kSwpNoActivate}};
    for (const sim::MessageBoxRecord& box : machine->boxes()) {
        ASSERT_TRUE(box.dialog.has_value());
        const bool older = box.text.find(L"Older than Current") != std::wstring::npos;
        EXPECT_EQ(box.dialog->windowPosCalls, older ? outOfTopmost : std::vector<sim::WindowPosCall>{});
        EXPECT_FALSE(box.dialog->topmost);
        EXPECT_TRUE(box.dialog->windowVisible);
    }
    if (c.exitCode == -7) {
        EXPECT_EQ(out.status(), "Failed!!");
        EXPECT_EQ(traced(L"ChildThreadFun"), 0) << "no worker starts after Cancel";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionQuestionTest,
    ::testing::Values(QuestionCase{"AllAtTheVersionOneBoxThenUpdate", "130509030201", L"", "IDOK", 1, 0, kNewVersion},
                      QuestionCase{"NewerHubAndCancel", "140101000201", L"", "IDCANCEL", 1, -7, "140101000201"},
                      QuestionCase{"NewerHubAndOk", "140101000201", L"", "IDOK", 1, 0, kNewVersion},
                      // The first four digits equal, the last eight newer: the hub is newer all the same.
                      QuestionCase{"SameHeadNewerTailAndCancel", "130509030202", L"", "IDCANCEL", 1, -7, "130509030202"},
                      QuestionCase{"SilentWithOlderFile", "140101000201", L"/S", "IDCANCEL", 0, 0, kNewVersion},
                      QuestionCase{"ProductionModeAsksNothing", "140101000201", L"/M", "IDCANCEL", 0, 0, kNewVersion}),
    [](const auto& info) { return std::string(info.param.name); });

// --- failures ---

struct FailureCase {
    const char* name;
    std::function<void(json& scenario)> setUp;
    std::wstring commandLine;
    int failedHub;  // the other hub passes
    bool failedHubReset;
    bool failedHubRowGreen = false;  // the hub runs the new version after all: its row shows that
};

class HubFailureTest : public HubFlashUpdateTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HubFailureTest, FailsTheRunAndLeavesTheOtherHubUpdated) {
    const FailureCase& c = GetParam();
    json scenario = Cascade(2);
    c.setUp(scenario);
    const Outcome out = run(scenario, c.commandLine + L" /DBG 3");
    EXPECT_EQ(out.exitCode(), 1);
    EXPECT_EQ(out.status(), "Failed!!");
    const int other = 1 - c.failedHub;
    EXPECT_TRUE(out.asMeant(other));
    EXPECT_EQ(out.running(other), kNewVersion);
    // A hub that was not restarted still runs its old firmware.
    if (!c.failedHubReset) {
        EXPECT_NE(out.running(c.failedHub), kNewVersion);
    }
    const int resets = static_cast<int>(resetDepths().size());
    EXPECT_EQ(resets, c.failedHubReset ? 2 : 1);
    EXPECT_EQ(greenRows(out), c.failedHubRowGreen ? 2 : 1);
}

// hub2's first read-back chunk corrupted so that the lengths differ.
void CorruptFirstReadBack(json& s) {
    Hub(s, 1)["faults"] = {{"requests",
                            {{{"kind", "corrupt"}, {"control", "vendor_in"}, {"request", "0x55"}, {"index", "0x100"},
                              {"value", 0}, {"bytes", 0}}}}};
}

json RequestFault(const char* control, const char* request, int skip) {
    return {{"kind", "fail"}, {"control", control}, {"request", request}, {"skip", skip}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HubFailureTest,
    ::testing::Values(
        // The deeper hub's configuration write fails: it finishes at once, and the upper hub still restarts.
        FailureCase{"ConfigurationWriteOfTheDeeperHub",
                    [](json& s) { Hub(s, 1)["faults"] = {{"requests", {RequestFault("vendor_out", "0x51", 0)}}}; },
                    L"/S", 1, false},
        FailureCase{"ConfigurationWriteOfTheUpperHub",
                    [](json& s) { Hub(s, 0)["faults"] = {{"requests", {RequestFault("vendor_out", "0x51", 0)}}}; },
                    L"/S", 0, false},
        // A corrupted first read-back chunk gives another length: still restarted, still a failure.
        FailureCase{"LengthMismatchStillResets", CorruptFirstReadBack, L"/S", 1, true, true},
        // A plain file found in the folder has no update version: nothing but the read-back could have
        // confirmed the hub, so its row stays red.
        FailureCase{"LengthMismatchWithoutUpdateVersion",
                    [](json& s) {
                        CorruptFirstReadBack(s);
                        for (int i = 0; i < 2; ++i) Hub(s, i)["chip_revision"] = "0x12";  // B2 chips take it
                        for (json& f : s["files"]) {
                            if (f.value("path", "") == "C:\\Velmora\\VLM473xFW.bin") {
                                f = {{"path", "C:\\Velmora\\fw.bin"},
                                     {"firmware", {{"version", kNewVersion}, {"size", 40960}, {"a2", false}}}};
                            }
                        }
                    },
                    L"/S", 1, true, false},
        FailureCase{"ContentMismatchNoReset",
                    [](json& s) {
                        Hub(s, 1)["faults"] = {{"requests",
                                                {{{"kind", "corrupt"}, {"control", "vendor_in"}, {"request", "0x55"},
                                                  {"index", "0x200"}, {"value", 0}, {"bytes", 5}}}}};
                    },
                    L"/S", 1, false},
        FailureCase{"A1ChipRefusesNewerThan1206",
                    [](json& s) {
                        Hub(s, 1)["chip_revision"] = "0x01";
                        Hub(s, 1)["version"] = "120601000101";
                    },
                    L"/S", 1, false},
        FailureCase{"HubNeverComesBack", [](json& s) { Hub(s, 1)["faults"] = {{"no_return_after_reset", true}}; },
                    L"/S /U VLM473xFW.bin", 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// --- the watchdog ---

TEST_F(HubFlashUpdateTest, WorkerThatNeverFinishesIsStoppedAtTheLimitAndTheRunTimesOut) {
    json scenario = Cascade(2);
    // The deeper hub's erase never ends: its worker polls the erase status far beyond the run's limit.
    Hub(scenario, 1)["faults"] = {{"erase_never_completes", true}};
    const Outcome out = run(scenario, L"/S /DBG 3");
    EXPECT_EQ(out.status(), "TimeOut!!");
    EXPECT_EQ(out.exitCode(), 1);
    std::optional<sim::Nanos> started, timedOut;
    for (const auto& line : machine->trace()) {
        if (!started && line.text.find(L"ChildThreadFun, pChildThreadInfo->ucTargetNumber[") != std::wstring::npos) {
            started = line.at;
        }
        if (line.text.find(L"TimeOut dwErrorCode") != std::wstring::npos) timedOut = line.at;
    }
    ASSERT_TRUE(started && timedOut);
    // 520 supervision cycles of 500 ms from the workers' start: the watchdog fires as the 520th begins, 519
    // waits later, not at the erase polling's own limit.
    EXPECT_GE(*timedOut - *started, 259 * 1000 * sim::kMillisecond);
    EXPECT_LE(*timedOut - *started, 260 * 1000 * sim::kMillisecond);
    EXPECT_EQ(traced(L"bEnded 1"), 2) << "every worker left before the run ended";
    // What follows the stop (the power settings restored, the final status shown) takes a moment only.
    EXPECT_LT(out.result.virtualTime - *timedOut, 2 * 1000 * sim::kMillisecond);
    EXPECT_EQ(out.running(1), kOldVersion);
}

// A worker in the middle of a download cannot leave before the download ends, and the other waits for its
// turn to download behind it: the stop waits for both together, until one deadline, and the run ends then.
TEST_F(HubFlashUpdateTest, WorkersThatCannotLeaveAreWaitedForUntilOneDeadline) {
    json scenario = Cascade(2);
    // Neither worker is at a wait that sees the stop when the watchdog comes: the first hub's downloads take
    // about 190 s per image (the watchdog comes during its second), and the second hub's first flash read,
    // of its configuration table, takes longer than the whole run may.
    Hub(scenario, 0)["timing"] = {{"download_chunk_ms", 150}};
    Hub(scenario, 1)["timing"] = {{"image_read_ms", 400000}};
    const Outcome out = run(scenario, L"/S /DBG 3");
    EXPECT_EQ(out.status(), "TimeOut!!");
    std::optional<sim::Nanos> started;
    std::vector<sim::Nanos> given;  // when the stop gave up on each worker
    for (const auto& line : machine->trace()) {
        if (!started && line.text.find(L"ChildThreadFun, pChildThreadInfo->ucTargetNumber[") != std::wstring::npos) {
            started = line.at;
        }
        if (line.text.find(L"StopThread[") != std::wstring::npos) given.push_back(line.at);
    }
    ASSERT_TRUE(started);
    EXPECT_EQ(traced(L"bEnded 0"), 2) << "neither worker could leave in time";
    ASSERT_EQ(given.size(), 2u);
    EXPECT_EQ(given[1], given[0]) << "the second worker was given no time of its own";
    // The watchdog at 259.5 s after the start, then ten seconds for both workers together.
    EXPECT_EQ(given[0] - *started, (259500 + 10000) * sim::kMillisecond);
}

// --- power cuts ---

struct PowerCutCase {
    const char* name;
    json faults;
    // What the hub boots when the power is back: an image, or nothing (-1: its ROM code).
    int bootsAfterCut;
    bool newFirmwareAfterCut;
};

class PowerCutTest : public HubFlashUpdateTest, public ::testing::WithParamInterface<PowerCutCase> {};

TEST_P(PowerCutTest, RunFailsAndASecondRunUpdatesEveryHub) {
    const PowerCutCase& c = GetParam();
    json scenario = Cascade(2);
    Hub(scenario, 1)["faults"] = c.faults;
    const Outcome cut = run(scenario, L"/S");
    EXPECT_NE(cut.exitCode(), 0);
    EXPECT_NE(cut.status(), "Pass!!");
    EXPECT_EQ(cut.running(0), kNewVersion);

    // The power comes back; the PC is saved and started again.
    auto hub = machine->model<sim::HubController>("hub2");
    ASSERT_TRUE(hub);
    hub->setFaults({});
    hub->powerCycle();
    EXPECT_EQ(hub->bootedImage().value_or(-1), c.bootsAfterCut);
    EXPECT_EQ(sim::VersionText(hub->runningVersion()) == kNewVersion, c.newFirmwareAfterCut);
    saveAndLoad();
    // The installer unpacks its image again for the second run: the first run used it up.
    sim::FirmwareFileSpec package;
    package.version = *sim::ParseVersionText(kNewVersion);
    package.size = 40960;
    package.form = sim::FirmwareFileSpec::Form::Package;
    package.target.vendorId = 0x7408;
    std::uint32_t error = 0;
    ASSERT_TRUE(machine->files().write(std::wstring(kProgramDir) + L"\\VLM473xFW.bin", sim::MakeFirmwareFile(package),
                                       false, error));

    const Outcome again = runAgain(L"/S");
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_EQ(again.status(), "Pass!!");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(again.running(i), kNewVersion) << i;
        // The table image 0 held before the second run is in both images, whatever the cut left there: after a
        // cut during the configuration write that is image 0's half-written table.
        for (const json& image : again.hub(i).at("images")) {
            EXPECT_EQ(image.at("firmware_as_meant"), true) << i;
            EXPECT_EQ(image.at("configuration_table_as_meant"), true) << i;
        }
    }
}

// Download chunks of one hub: 8 per configuration table (image 0, then image 1), then 1281 per firmware
// image of the cascade machine's 40968-byte frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, PowerCutTest,
    ::testing::Values(PowerCutCase{"DuringTheConfigurationWrite", {{"power_loss_after_chunk", 4}}, 1, false},
                      PowerCutCase{"DuringImage0", {{"power_loss_after_chunk", 16 + 600}}, -1, false},
                      PowerCutCase{"DuringImage1", {{"power_loss_after_chunk", 16 + 1281 + 600}}, 0, true},
                      PowerCutCase{"DuringTheReset", {{"power_loss_on_reset", true}}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- what a chip takes ---

// Whether a chip takes a file: its version may be refused by the chip's own rule (the hub fails, the
// others go on), or its frame, which the version's fifth byte chooses, may be one the chip does not boot
// (the file is refused before any hub is written).
enum class ChipTakes { Yes, VersionRefused, FrameRefused };

struct ChipCase {
    const char* name;
    const char* chipRevision;
    const char* fileVersion;
    ChipTakes takes;
};

class ChipBoundaryTest : public HubFlashUpdateTest, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(ChipBoundaryTest, RefusesFirmwareTheChipCannotRun) {
    const ChipCase& c = GetParam();
    json scenario = Cascade(1);
    Hub(scenario, 0)["chip_revision"] = c.chipRevision;
    const std::string name = std::string("FW_") + c.fileVersion + ".bin";
    SetFirmwareFile(scenario, "C:\\Velmora\\" + name, {{"version", c.fileVersion}, {"size", 24576}});
    const Outcome out = run(scenario, L"/S /DBG 3 /U " + common::FromLatin1(name));
    EXPECT_TRUE(tests::VerdictMatchesTruth(out.report));
    EXPECT_EQ(traced(L"updata config"), c.takes == ChipTakes::Yes ? 1 : 0);
    EXPECT_EQ(traced(L"Firmware too new to update to A1 Chip") + traced(L"Firmware too old to update to A2 Chip"),
              c.takes == ChipTakes::VersionRefused ? 1 : 0);
    EXPECT_EQ(traced(L"framed for another chip"), c.takes == ChipTakes::FrameRefused ? 1 : 0);
    const int exitCodes[] = {0, 1, -1};
    EXPECT_EQ(out.exitCode(), exitCodes[static_cast<int>(c.takes)]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChipBoundaryTest,
    ::testing::Values(ChipCase{"A1TakesTheLast1206", "0x01", "120621000000", ChipTakes::Yes},
                      ChipCase{"A1RefusesOneMore", "0x01", "120621000001", ChipTakes::VersionRefused},
                      ChipCase{"A1Refuses1207", "0x01", "120701000000", ChipTakes::VersionRefused},
                      ChipCase{"A1DoesNotBootAnA2Image", "0x01", "120620000201", ChipTakes::FrameRefused},
                      ChipCase{"A2RefusesTheBoundary", "0x02", "120720000000", ChipTakes::VersionRefused},
                      // One more is a version the chip takes, but not an A2 image, which is all it boots.
                      ChipCase{"A2DoesNotBootOneMore", "0x02", "120720000001", ChipTakes::FrameRefused},
                      ChipCase{"A2TakesAnA2ImageAboveTheBoundary", "0x02", "120720000201", ChipTakes::Yes},
                      ChipCase{"A2Refuses1206", "0x02", "120699990201", ChipTakes::VersionRefused},
                      ChipCase{"B2TakesAnything", "0x12", "100000000000", ChipTakes::Yes}),
    [](const auto& info) { return std::string(info.param.name); });

struct OldFirmwareCase {
    const char* name;
    const char* running;
    bool verified;
};

class OldFirmwareTest : public HubFlashUpdateTest, public ::testing::WithParamInterface<OldFirmwareCase> {};

TEST_P(OldFirmwareTest, SkipsTheReadBackOfHubsThatCannotBeRead) {
    json scenario = Cascade(1);
    Hub(scenario, 0)["running_version"] = GetParam().running;
    const Outcome out = run(scenario, L"/S /DBG 3");
    EXPECT_EQ(traced(L"open fw["), GetParam().verified ? 1 : 0);
    EXPECT_EQ(traced(L"CHILD_THREAD_RST_READY"), 1);
    EXPECT_EQ(out.exitCode(), 0);
    EXPECT_EQ(out.running(0), kNewVersion);
}

INSTANTIATE_TEST_SUITE_P(Cases, OldFirmwareTest,
                         ::testing::Values(OldFirmwareCase{"Version1210", "121030000000", false},
                                           OldFirmwareCase{"Version1111", "111117000000", false},
                                           OldFirmwareCase{"OtherVersion", "121030000001", true}),
                         [](const auto& info) { return std::string(info.param.name); });
