// The bridges' part of the run report: each bridge after a StorFlash run against what the run was meant
// to write, worked out from the machine as the run found it.
#include <gtest/gtest.h>

#include "sim/report/bridge_run_report.h"
#include "tests/support/bridge_scenarios.h"
#include "tests/support/sandbox.h"

namespace {

using tests::BridgeJson;
using tests::BridgeScenario;
using tests::json;

// The caller supplies the whole firmware specification here, so a combined file is described by
// the same function as a plain one.
json FirmwareFile(const std::string& name, json spec) {
    return {{"path", "C:\\Velmora\\" + name}, {"bridge_firmware", spec}};
}

struct ReportCase {
    const char* name;
    std::vector<json> bridges;
    std::vector<json> files;
    // One of "as meant", "untouched" or "neither" in this table. It is compared with the JSON
    // report and looked for in the printed one.
    std::string outcome;             // of bridge b1
    // These are json so that they can hold null besides true and false: with no firmware file
    // nothing was meant, and there is nothing to compare with.
    json configAsMeant, firmwareAsMeant;
    std::string meantVersion;        // "" for none
};

class BridgeRunReportTest : public ::testing::TestWithParam<ReportCase> {
protected:
    tests::Sandbox sandbox;
};

TEST_P(BridgeRunReportTest, EachBridgeAgainstWhatWasMeant) {
    const ReportCase& c = GetParam();
    json scenario = BridgeScenario(c.bridges);
    scenario["files"] = c.files;
    tests::BridgeMachine pc(sandbox.path("pc"), scenario);
    // Has to be taken before the run. Afterwards the EEPROMs may have changed, and what was found
    // could no longer be told from what was written.
    const sim::BridgeRunRecord record = sim::BridgeRunRecord::Before(pc.machine);
    pc.machine.run(L"StorFlash", L"/S");
    const json report = record.report(pc.machine);
    // An ASSERT, because the lines below index into the array.
    ASSERT_EQ(report["bridges"].size(), c.bridges.size());
    const json& b1 = report["bridges"][0];
    EXPECT_EQ(b1["id"], "b1");
    EXPECT_EQ(b1["outcome"], c.outcome);
    EXPECT_EQ(b1["configuration_eeprom"]["as_meant"], c.configAsMeant);
    EXPECT_EQ(b1["firmware_eeprom"]["as_meant"], c.firmwareAsMeant);
    // Both branches are wrapped in json, as the conditional operator needs a common type; the
    // empty text stands for null in the report.
    EXPECT_EQ(b1["firmware_eeprom"]["meant_version"], c.meantVersion.empty() ? json(nullptr) : json(c.meantVersion));
    EXPECT_EQ(b1["running_version"], "130319033915");  // no reset in these runs
    // One run updates one bridge at most.
    for (std::size_t i = 1; i < c.bridges.size(); ++i) EXPECT_EQ(report["bridges"][i]["outcome"], "untouched");

    std::string text;
    {
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&buffer, &size);
        record.print(out, pc.machine);
        // open_memstream sets `buffer` and `size` reliably only once the stream is flushed or
        // closed, so the text is copied after this call. The memory then belongs to the caller,
        // hence the free.
        std::fclose(out);
        text.assign(buffer, size);
        std::free(buffer);
    }
    EXPECT_NE(text.find("bridge b1: " + c.outcome), std::string::npos) << text;
}

const json kBridge = BridgeJson("b1", "BRG0001");
const json kNewer = {{"version", "130319033916"}};

// "AlreadyLatest" is untouched and still as meant, because the EEPROMs already hold what the run
// would have written. In the short write the configuration arrives but only 100 bytes of firmware
// are moved, so the bridge matches neither its old state nor the intended one.
INSTANTIATE_TEST_SUITE_P(
    Runs, BridgeRunReportTest,
    ::testing::Values(
        ReportCase{"Updated", {kBridge}, {FirmwareFile("130319033916.bin", kNewer)}, "as meant", true, true,
                   "130319033916"},
        ReportCase{"CombinedFileUpdated", {kBridge},
                   {FirmwareFile("Config_130319033916.bin", {{"version", "130319033916"}, {"form", "combined"},
                                                             {"config", "serial:NEWSERIAL"}})},
                   "as meant", true, true, "130319033916"},
        ReportCase{"AlreadyLatest", {kBridge}, {FirmwareFile("130319033915.bin", {{"version", "130319033915"}})},
                   "untouched", true, true, "130319033915"},
        ReportCase{"FirmwareWriteMovedShort",
                   {BridgeJson("b1", "BRG0001",
                               {{"faults", {{"commands", {{{"opcode", "0xE3"}, {"kind", "short"}, {"bytes", 100}}}}}}})},
                   {FirmwareFile("130319033916.bin", kNewer)}, "neither", true, false, "130319033916"},
        ReportCase{"NoFirmwareFile", {kBridge}, {}, "untouched", nullptr, nullptr, ""},
        ReportCase{"SecondBridgeUntouched", {kBridge, BridgeJson("b2", "BRG0002")},
                   {FirmwareFile("130319033916.bin", kNewer)}, "as meant", true, true, "130319033916"}),
    [](const auto& info) { return info.param.name; });

// No run is needed: with no bridge to record, the report must be empty as a whole, not an object
// with an empty list.
TEST(BridgeRunReportWithoutBridges, IsEmpty) {
    tests::Sandbox sandbox;
    tests::BridgeMachine pc(sandbox.path("pc"), BridgeScenario({}));
    const sim::BridgeRunRecord record = sim::BridgeRunRecord::Before(pc.machine);
    EXPECT_TRUE(record.report(pc.machine).empty());
}

}  // namespace
