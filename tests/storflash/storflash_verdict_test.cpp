// StorFlash's verdict against the truth: machines in which a silent run with the bridge restarted after its
// update must end with the exit code a script relies on, and in which that code is compared with what the
// simulated bridges really hold and run afterwards. No exit 0 while the bridge meant is not as meant; no
// EEPROM written when the file is refused.
#include <gtest/gtest.h>

#include "tests/support/bridge_scenarios.h"
#include "tests/storflash/bridge_verdict.h"
#include "tests/support/run_and_judge.h"
#include "tests/support/sandbox.h"

namespace {

using tests::BridgeJson;
using tests::BridgeScenario;
using tests::FirmwareFile;
using tests::json;
using tests::Settings;

constexpr char kNewer[] = "130319033916";
constexpr wchar_t kFolder[] = L"C:\\Velmora\\";

struct VerdictCase {
    const char* name;
    std::vector<json> bridges;
    json firmwareFile;  // the only one beside StorFlash
    std::string settings;  // lines beside the one that restarts the bridge after its update
    // The bridge the file is for; the run must leave every other one untouched.
    std::string target;
    std::string meantVersion;
    int exitCode;
    bool written;  // whether the run gets as far as writing the target's EEPROMs
};

// A bridge of the given chip (its register 0xC8FF) with its own serial number; `extra` adds keys.
json Chip(const std::string& id, const std::string& flags, json extra = json::object()) {
    extra["chip_flags"] = flags;
    std::string serial = "BRG-" + id;
    for (char& c : serial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return BridgeJson(id, serial, extra);
}

const std::string kChipA = "0x03", kChipC = "0x25", kChipD = "0x33";

json Plain(const std::string& name, const std::string& version, json extra = json::object()) {
    return FirmwareFile(name, version, std::move(extra));
}
json Combined(const std::string& version, const std::string& chipFlags, json extra = json::object()) {
    extra["form"] = "combined";
    extra["chip_flags"] = chipFlags;
    return FirmwareFile("Config_" + version + ".bin", version, std::move(extra));
}
json Raw(const std::string& name, const std::string& hex) {
    return {{"path", "C:\\Velmora\\" + name}, {"hex", hex}};
}

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {
protected:
    tests::Sandbox sandbox;
};

TEST_P(VerdictTest, ExitCodeTellsWhatTheBridgeHolds) {
    const VerdictCase& c = GetParam();
    json scenario = BridgeScenario(c.bridges);
    scenario["files"] = {c.firmwareFile, Settings("EnableRelinkAfterFWUpg=1\r\n" + c.settings)};
    tests::BridgeMachine pc(sandbox.path("pc"), scenario);

    const std::wstring path = sim::Widen(c.firmwareFile.at("path").get<std::string>());
    const std::wstring fileName = path.substr(std::size(kFolder) - 1);
    os::Bytes file;
    std::uint32_t error = 0;
    ASSERT_TRUE(pc.machine.files().read(path, file, error));
    std::map<std::string, sim::UsbBridgeState> before;
    for (const json& b : c.bridges) before[b.at("id")] = pc.bridge(b.at("id"))->state();
    const auto target = pc.bridge(c.target);
    ASSERT_TRUE(target);
    const tests::MeantBridge meant =
        tests::MeantByFile(*target, file, fileName.find(L"Config_") != std::wstring::npos, c.meantVersion);

    const tests::Judged judged = tests::RunAndJudge(pc.machine, L"StorFlash", L"/S");
    const auto& result = judged.result;
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, c.exitCode);
    // The program's word against the truth, both ways.
    const std::string wrong = tests::NotAsMeant(*target, meant);
    if (result.exitCode == 0) {
        EXPECT_EQ(wrong, "") << "exit 0, but the bridge is not as meant";
    } else {
        EXPECT_NE(wrong, "") << "exit " << result.exitCode << ", but the bridge is as meant";
    }
    // And against the simulator's own verdict, which finds the target itself.
    EXPECT_TRUE(tests::NoSuccessUnlessAsMeant(judged));
    if (c.written) {
        EXPECT_EQ(judged.state(c.target) == "as meant", wrong.empty()) << judged.verdict().dump();
    }
    for (const json& b : c.bridges) {
        const std::string id = b.at("id");
        if (c.written && id == c.target) continue;
        const sim::UsbBridgeState after = pc.bridge(id)->state();
        EXPECT_EQ(after.configWrites, 0u) << id;
        EXPECT_EQ(after.firmwareParts, 0u) << id;
        EXPECT_EQ(after.resets, 0u) << id;
        EXPECT_EQ(after.configEeprom, before[id].configEeprom) << id;
        EXPECT_EQ(after.firmwareEeprom, before[id].firmwareEeprom) << id;
    }
    for (const json& b : c.bridges) EXPECT_EQ(pc.bridge(b.at("id"))->state().refused, 0u) << b.at("id");
}

// check_vid and its value: the first bridge listed is passed over unless it carries this vendor id.
const std::string kOnlyVendor2222 = "check_vid=1\r\nvid=2222\r\n";

INSTANTIATE_TEST_SUITE_P(
    Machines, VerdictTest,
    ::testing::Values(
        VerdictCase{"PlainFile", {Chip("b1", kChipC)}, Plain("130319033916.bin", kNewer), "", "b1", kNewer, 0, true},
        VerdictCase{"CombinedFile", {Chip("b1", kChipC)}, Combined(kNewer, kChipC), "", "b1", kNewer, 0, true},
        // The chip of the bridge updated decides, not that of the bridge scanned last.
        VerdictCase{"PlainFileFramedForTheUpdatedChip", {Chip("b1", kChipA), Chip("b2", kChipC)},
                    Plain("130319033916.bin", kNewer), "", "b1", kNewer, 0, true},
        VerdictCase{"CombinedFileForTheUpdatedChip", {Chip("b1", kChipA), Chip("b2", kChipC)},
                    Combined(kNewer, kChipA), "", "b1", kNewer, 0, true},
        // Its chip-type register does not answer: no chip, no working image; not the other bridge's chip.
        VerdictCase{"ChipOfTheUpdatedBridgeUnknown",
                    {Chip("b1", kChipA, {{"faults", {{"commands", {{{"opcode", "0xE4"}, {"skip", 1}, {"times", 1}}}}}}}),
                     Chip("b2", kChipC)},
                    Plain("130319033916.bin", kNewer), "", "b1", kNewer, -1, false},
        VerdictCase{"CombinedFileForTheOtherChipRefused", {Chip("b1", kChipA), Chip("b2", kChipC)},
                    Combined(kNewer, kChipC), "", "b1", kNewer, -5, false},
        VerdictCase{"ChipDOfABridgeNotUpdatedIsNoMismatch",
                    {Chip("b1", kChipD, {{"config_flags", "0x02"}, {"vendor_id", "1111"}}),
                     Chip("b2", kChipC, {{"vendor_id", "2222"}})},
                    Plain("130319040000.bin", "130319040000"), kOnlyVendor2222, "b2", "130319040000", 0, true},
        VerdictCase{"ChipDOfTheUpdatedBridgeMismatches",
                    {Chip("b1", kChipC, {{"vendor_id", "1111"}}),
                     Chip("b2", kChipD, {{"config_flags", "0x02"}, {"vendor_id", "2222"}})},
                    Plain("130319040000.bin", "130319040000"), kOnlyVendor2222, "b2", "130319040000", -2, false},
        // Only lengths the frame's 16-bit length field describes, and that the boot ROM does not take for
        // erased EEPROM (0xFFFF), are written.
        VerdictCase{"EmptyPlainFileRefused", {Chip("b1", kChipC)}, Raw("130319033916.bin", ""), "", "b1", kNewer, -5,
                    false},
        VerdictCase{"LargestPlainFile", {Chip("b1", kChipC)}, Plain("130319033916.bin", kNewer, {{"size", 0xFFFE}}), "",
                    "b1", kNewer, 0, true},
        VerdictCase{"PlainFileTheBootRomTakesForBlankRefused", {Chip("b1", kChipC)},
                    Plain("130319033916.bin", kNewer, {{"size", 0xFFFF}}), "", "b1", kNewer, -5, false},
        VerdictCase{"PlainFileOf64KiBRefused", {Chip("b1", kChipC)},
                    Plain("130319033916.bin", kNewer, {{"size", 0x10000}}), "", "b1", kNewer, -5, false},
        VerdictCase{"CombinedImageLongerThanAFrameRefused", {Chip("b1", kChipC)},
                    Combined(kNewer, kChipC, {{"size", 0x10000}}), "", "b1", kNewer, -5, false},
        // After the restart the bridge must run the file's version.
        VerdictCase{"RomCodeAfterTheRestart", {Chip("b1", kChipC, {{"faults", {{"corrupt_part", 1}}}})},
                    Plain("130319033916.bin", kNewer), "", "b1", kNewer, -7, true},
        VerdictCase{"OtherVersionAfterTheRestart", {Chip("b1", kChipC)}, Plain("130319033916.bin", "130319033917"), "",
                    "b1", kNewer, -7, true},
        VerdictCase{"UpperCaseVersionInTheName", {Chip("b1", kChipC)}, Plain("13031903AB16.bin", "13031903ab16"), "",
                    "b1", "13031903ab16", 0, true},
        VerdictCase{"NameWithoutAVersionRefused", {Chip("b1", kChipC)}, Plain("Fw_Main.Rev2.bin", kNewer), "", "b1",
                    kNewer, -5, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
