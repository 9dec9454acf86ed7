// The per-hub worker's stages, seen from whole HubFlash runs on the cascade machine (hub1 at depth 1, hub2
// behind it at depth 2): what it does to the port registers, where the table it writes comes from, an
// erase that fails, the retries when a restarted hub reports another version, how long a hub with old
// firmware may wait for its turn, and the order of the cascade when one hub's downloads are slow.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "resources/hubflash_ids.h"
#include "sim/scenarios/cascade_machine.h"
#include "sim/devices/hub_controller.h"
#include "sim/devices/hub_firmware.h"
#include "sim/machine/machine.h"
#include "sim/report/run_report.h"
#include "sim/scenarios/scenario.h"
#include "tests/support/sandbox.h"

namespace {

using nlohmann::json;

constexpr char kOldVersion[] = "121306000201";
constexpr char kNewVersion[] = "130509030201";  // the cascade machine's packaged image

json RequestFault(const char* kind, const char* control, const char* request, json match) {
    json fault = {{"kind", kind}, {"control", control}, {"request", request}};
    fault.update(match);
    return fault;
}

class HubWorkerTest : public ::testing::Test {
protected:
    HubWorkerTest() : scenario(sim::CascadeScenario(sim::CascadeLevels(2))) {}

    json& hub(int i) { return scenario["hub_controllers"][i]; }

    void run(const std::wstring& commandLine = L"/S /DBG 3") {
        machine = std::make_unique<sim::Machine>(sandbox.path("pc"));
        sim::LoadScenario(*machine, scenario);
        sim::RegisterPrograms(*machine);
        const sim::RunRecord record = sim::RunRecord::Before(*machine, L"HubFlash", commandLine);
        result = machine->run(L"HubFlash", commandLine);
        report = record.report(*machine, result, IDC_STATUS);
        ASSERT_FALSE(result.hung);
    }
    std::string running(int i) const { return report.at("hub_controllers").at(i).at("running_version"); }
    bool asMeant(int i) const {
        for (const json& image : report.at("hub_controllers").at(i).at("images")) {
            if (image.at("firmware_as_meant") != true || image.at("configuration_table_as_meant") != true) return false;
        }
        return true;
    }
    std::shared_ptr<sim::HubController> controller(const char* id) const { return machine->model<sim::HubController>(id); }
    int traced(const std::wstring& part) const {
        int n = 0;
        for (const auto& line : machine->trace()) n += line.text.find(part) != std::wstring::npos;
        return n;
    }

    tests::Sandbox sandbox;
    json scenario;
    std::unique_ptr<sim::Machine> machine;
    sim::Machine::RunResult result;
    json report;
};

// The worker sets bits 6 and 7 of each port setting to 10 and clears bit 2 of each port control. hub2's
// configuration write fails, so it is never restarted and keeps what the worker wrote.
TEST_F(HubWorkerTest, PortRegistersAreSetBeforeTheHubIsWritten) {
    hub(1)["faults"] = {{"requests", {RequestFault("fail", "vendor_out", "0x51", json::object())}}};
    run();
    const auto hub2 = controller("hub2");
    ASSERT_TRUE(hub2);
    for (std::uint16_t setting : {0x3601, 0x3611, 0x3621}) EXPECT_EQ(hub2->reg(setting), 0x87) << std::hex << setting;
    for (std::uint16_t control : {0x3000, 0x3100, 0x3200}) EXPECT_EQ(hub2->reg(control), 0x0A) << std::hex << control;
}

// Image 0's table cannot be had, because its read fails or image 0's table area is erased (an update cut
// short after its erase): the hub keeps image 1's, in both images, rather than the family's default or a
// blank one.
struct Image0TableCase {
    const char* name;
    json image0Config;
    json faults;
};

class Image0TableTest : public HubWorkerTest, public ::testing::WithParamInterface<Image0TableCase> {};

TEST_P(Image0TableTest, TheTableIsTakenFromImage1) {
    const Image0TableCase& c = GetParam();
    hub(1)["images"] = {{{"firmware", {{"size", 24576}, {"version", kOldVersion}}}, {"config", c.image0Config}},
                        {{"firmware", {{"size", 24576}, {"version", kOldVersion}}}, {"config", {{"seed", 4}}}}};
    hub(1)["faults"] = c.faults;
    run();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(traced(L"Try to read config from image 1!"), 1);
    EXPECT_EQ(traced(L"Use Velmora default config!"), 0);
    const auto hub2 = controller("hub2");
    ASSERT_TRUE(hub2);
    const os::Bytes image1Table = sim::MakeConfigTable(4);
    for (int image : {0, 1}) {
        const os::Bytes flash = hub2->image(image);
        EXPECT_EQ(os::Bytes(flash.begin(), flash.begin() + 256), image1Table) << image;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Image0TableTest,
    ::testing::Values(
        Image0TableCase{"Image0ReadFails", {{"seed", 3}},
                        {{"requests",
                          {RequestFault("fail", "vendor_in", "0x55", {{"value", 0}, {"index", 0}, {"times", 1}})}}}},
        Image0TableCase{"Image0Erased", "blank", json::object()}),
    [](const ::testing::TestParamInfo<Image0TableCase>& info) { return std::string(info.param.name); });

// The erase before image 0's table fails while image 0's firmware area is blank: the table written over
// the same table and the firmware over erased flash still land as meant, and the write after the failed
// erase tells so, so the hub is updated.
TEST_F(HubWorkerTest, AFailedEraseDoesNotEndTheWriteThatCanStillLand) {
    hub(1)["images"] = {{{"firmware", "blank"}, {"config", {{"seed", 3}}}},
                        {{"firmware", {{"size", 24576}, {"version", kOldVersion}}}, {"config", {{"seed", 3}}}}};
    hub(1)["faults"] = {{"requests", {RequestFault("fail", "vendor_out", "0x57", {{"value", 0}, {"times", 1}})}}};
    run();
    EXPECT_EQ(traced(L"SPIBlockEraseCmd["), 1);
    EXPECT_EQ(result.exitCode, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(running(i), kNewVersion) << i;
        EXPECT_TRUE(asMeant(i)) << i;
    }
}

// hub2 reports another version after every restart (its identification block answers with the first byte
// off): the worker looks for it again, each look counted from 4 on, as long as the count is at most 10, then
// fails it.
TEST_F(HubWorkerTest, AHubBackWithAnotherVersionIsLookedForAgainUpToTheLimit) {
    hub(1)["faults"] = {
        {"requests", {RequestFault("corrupt", "vendor_in", "0x52", {{"index", "0x07F0"}, {"bytes", 0}})}}};
    run();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(traced(L",Retry[10],  reenumration"), 1);
    EXPECT_EQ(traced(L",Retry[11],"), 0);
    EXPECT_EQ(traced(L"Reload Version Check Failed[120509030201]"), 1);
    EXPECT_EQ(running(0), kNewVersion);
}

// hub1 is ready long before hub2, whose read-back is slow: after the last download hub1 waits about 65 s for
// its turn. That is longer than a hub may wait (40 s), but shorter than a hub with firmware whose flash
// cannot be read back and which restarts slowly may (140 s).
struct ResetTurnCase {
    const char* name;
    const char* hub1Version;
    bool turnCame;
};

class ResetTurnLimitTest : public HubWorkerTest, public ::testing::WithParamInterface<ResetTurnCase> {};

TEST_P(ResetTurnLimitTest, AHubWaitsForItsTurnUpToItsFirmwaresLimit) {
    const ResetTurnCase& c = GetParam();
    hub(0)["running_version"] = c.hub1Version;
    hub(1)["timing"] = {{"image_read_ms", 50}};
    run();
    EXPECT_EQ(traced(L"no turn to restart"), c.turnCame ? 0 : 1);
    EXPECT_EQ(result.exitCode, c.turnCame ? 0 : 1);
    EXPECT_EQ(running(0), c.turnCame ? kNewVersion : c.hub1Version);
    EXPECT_EQ(running(1), kNewVersion);
    if (!c.turnCame) return;
    // The wait was longer than the other firmware's limit of 40 s.
    sim::Nanos ready = 0, turn = 0;
    for (const auto& line : machine->trace()) {
        if (line.text.find(L"CHILD_THREAD_RST_READY, Hub Depth = 1") != std::wstring::npos) ready = line.at;
        if (line.text.find(L"unlock to do CPU rest") != std::wstring::npos && line.text.find(L"m_ucHubDepth=1") != std::wstring::npos) {
            turn = line.at;
        }
    }
    EXPECT_GT(turn - ready, 40 * 1000 * sim::kMillisecond);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetTurnLimitTest,
                         ::testing::Values(ResetTurnCase{"OldFirmwareWaitsLonger", "121030000000", true},
                                           ResetTurnCase{"OtherFirmwareGivesUpAtItsLimit", kOldVersion, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One hub downloads slowly, so the other is ready long before it. Still no hub restarts before every hub
// is ready, the deeper one first, and no hub is looked for again before every hub has restarted.
struct SlowHubCase {
    const char* name;
    int slowHub;  // 0: hub1, the upper hub; 1: hub2, behind it
};

class CascadeOrderTest : public HubWorkerTest, public ::testing::WithParamInterface<SlowHubCase> {};

TEST_P(CascadeOrderTest, WithOneHubSlowTheCascadeKeepsItsOrder) {
    const int slowHub = GetParam().slowHub;
    hub(slowHub)["timing"] = {{"download_chunk_ms", 10}};
    run();
    ASSERT_EQ(result.exitCode, 0);
    struct Event {
        char kind;  // 'R' ready, 'X' restart, 'E' looked for again
        int depth;
    };
    std::vector<Event> events;
    for (const auto& line : machine->trace()) {
        const std::wstring& t = line.text;
        if (t.find(L"CHILD_THREAD_RST_READY, Hub Depth = ") != std::wstring::npos) {
            events.push_back({'R', std::stoi(t.substr(t.find(L"Hub Depth = ") + 12))});
        } else if (t.find(L"unlock to do CPU rest") != std::wstring::npos) {
            events.push_back({'X', std::stoi(t.substr(t.find(L"m_ucHubDepth=") + 13))});
        } else if (t.find(L"finding the restarted hub again") != std::wstring::npos) {
            events.push_back({'E', 0});
        }
    }
    std::string kinds;
    for (const Event& e : events) kinds += e.kind;
    // Both hubs ready, both restarted, and only then the looks for them (as many as it takes).
    ASSERT_GE(kinds.size(), 6u) << kinds;
    EXPECT_EQ(kinds.substr(0, 4), "RRXX") << kinds;
    EXPECT_EQ(kinds.find_first_not_of('E', 4), std::string::npos) << kinds;
    EXPECT_EQ(events[1].depth, slowHub + 1) << "the slow hub is ready last";
    EXPECT_EQ(events[2].depth, 2) << "the deeper hub restarts first";
    EXPECT_EQ(events[3].depth, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CascadeOrderTest,
                         ::testing::Values(SlowHubCase{"UpperHubSlow", 0}, SlowHubCase{"DeeperHubSlow", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
