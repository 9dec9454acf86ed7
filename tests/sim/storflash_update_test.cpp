// StorFlash's update as a calling script sees it in the simulated PC: silent runs and their exit codes,
// and what the bridge, the files and the registry hold afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sim/bridge_firmware.h"
#include "sim/registry_store.h"
#include "tests/sim/bridge_scenarios.h"
#include "tests/sim/sandbox.h"

namespace {

using tests::BridgeJson;
using tests::BridgeScenario;
using tests::json;

// The default simulated bridge starts with kRunning in its firmware EEPROM, so a run that must not
// write is expected to leave exactly this text there. kNewer differs only in the last digit, the
// smallest step that still counts as another version.
constexpr char kRunning[] = "130319033915";
constexpr char kNewer[] = "130319033916";
constexpr wchar_t kRegistryKey[] = L"SOFTWARE\\VELMORA\\FWUpdate";

// Builds one firmware entry of the scenario's file list. The keys of `extra` are merged over the
// specification last, so a "version" in it would replace the argument; the combined-file test adds
// "form" and "config" this way.
json FirmwareFile(const std::string& name, const std::string& version, json extra = json::object()) {
    json spec = {{"version", version}};
    spec.update(extra);
    return {{"path", "C:\\Velmora\\" + name}, {"bridge_firmware", spec}};
}

// The text goes into the settings file exactly as given. Fragments are joined by plain
// concatenation, so each line has to bring its own \r\n or two settings would run together.
json Settings(const std::string& lines) { return {{"path", "C:\\Velmora\\fwupgrade.ini"}, {"text", lines}}; }

const std::string kRelinkAfter = "EnableRelinkAfterFWUpg=1\r\n";
const std::string kRegistry =
    "reg_edit_enable=1\r\nreg_edit_subkey=SOFTWARE\\VELMORA\\FWUpdate\r\nreg_edit_keyname=VersionNumber\r\n"
    "reg_edit_type=REG_SZ\r\nreg_edit_value=130925211106\r\n";

// One machine, one silent or visible run of StorFlash in it, and what it left.
class StorFlashRun {
public:
    // `scenario` is taken by value and the comma expression puts the file list into that copy
    // before `pc` is built from it, so the caller's json stays as it was. The dialog hook captures
    // `this`: the object has to stay at its address, which is why machine() hands it out in a
    // unique_ptr.
    StorFlashRun(const std::filesystem::path& root, json scenario, const std::vector<json>& files)
        : pc(root, (scenario["files"] = files, scenario)) {
        // The flag is only ever switched on. A window that was shown briefly and hidden again
        // before the run ended still counts as seen.
        pc.machine.onDialogChange = [this](std::uint32_t, const sim::DialogState& state) {
            everVisible = everVisible || state.windowVisible;
        };
    }

    // Runs StorFlash to its end inside the simulated machine. The result is also kept in the
    // object, and a second run would overwrite it.
    sim::Machine::RunResult run(const std::wstring& commandLine) {
        result = pc.machine.run(L"StorFlash", commandLine);
        return result;
    }

    bool exists(const std::wstring& path) const { return pc.machine.files().exists(path); }
    // Looks only under kRegistryKey. Every non-zero answer of the query becomes nullopt, so an
    // absent value cannot be told from an absent key here; a test that needs the difference asks
    // keyExists.
    std::optional<sim::RegistryValue> registryValue(const std::wstring& name) const {
        sim::RegistryValue value;
        if (pc.machine.registry().query(kRegistryKey, name, value) != 0) return std::nullopt;
        return value;
    }
    // Reads what the EEPROM holds, which is not always what the bridge is running: after an update
    // without a reset the two differ. An EEPROM that yields no version reads as "none", as the
    // tables expect after a short write.
    std::string eepromVersion(const std::string& id) {
        const auto v = pc.bridge(id)->eepromFirmwareVersion();
        return v ? sim::VersionText(*v) : "none";
    }

    tests::BridgeMachine pc;
    sim::Machine::RunResult result;
    // Set by the dialog hook while run() is under way, so it means something only after a run.
    bool everVisible = false;
};

class StorFlashUpdateTest : public ::testing::Test {
protected:
    // The machine lives in the "pc" folder of the fixture's sandbox. GoogleTest builds a new
    // fixture for each test, so tests do not share it, but two machines made within one test would
    // use the same folder.
    std::unique_ptr<StorFlashRun> machine(const json& scenario, const std::vector<json>& files) {
        return std::make_unique<StorFlashRun>(sandbox.path("pc"), scenario, files);
    }
    tests::Sandbox sandbox;
};

// --- silent runs, case by case ---

struct SilentCase {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique in the table and made of letters and digits only.
    const char* name;
    // The first bridge needs the id "b1", because the test looks it up by that id. An empty list
    // means a PC without a bridge, and the checks on the bridge are then skipped.
    std::vector<json> bridges;
    // The extension cases fix how a file is chosen: ".bin" wins over ".BIN" even when the ".BIN"
    // file has the higher version (3916 is written, not 3917), ".BIN" is taken when it stands
    // alone, and ".Bin" is never taken.
    std::vector<json> files;
    // Switches and the version after them are compared without regard to case: "/s
    // /c:13031903AB15" matches a bridge holding 13031903ab15. With /C: the run only compares, so a
    // newer file lying ready is not written.
    std::wstring commandLine;
    // Codes the table expects: 0 when updated, already latest or equal; -1 for a failed write; -2
    // for a version that does not fit the chip; -3 when no bridge passes the checks or the version
    // differs; -4 without a bridge; -5 without a usable file; -7 when the bridge stays away after
    // a reset; -10 for a switch lacking its version.
    int exitCode;
    // What the first bridge's firmware EEPROM holds afterwards, and whether it was reset.
    std::string eeprom;
    // Each relink setting costs one reset: none without settings, 1 with EnableRelinkAfterFWUpg, 2
    // when EnableRelinkToRomCode is on as well. A reset from which the bridge does not return is
    // counted too.
    std::uint32_t resets;
};

// The fixture supplies the sandbox and machine(), the second base supplies GetParam().
// WithParamInterface is used because the fixture already derives from ::testing::Test.
class SilentUpdateTest : public StorFlashUpdateTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentUpdateTest, EndsWithItsCodeShowingNothing) {
    const SilentCase& c = GetParam();
    auto pc = machine(BridgeScenario(c.bridges), c.files);
    const auto result = pc->run(c.commandLine);
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, c.exitCode);
    // Silence is checked in two ways: no message box was raised, and no dialog window was visible
    // at any moment of the run. Both must hold for failing runs as well.
    EXPECT_TRUE(pc->pc.machine.boxes().empty());
    EXPECT_FALSE(pc->everVisible);
    // Without bridges there is no "b1" to look up. The `eeprom` and `resets` of such a case are
    // never compared.
    if (c.bridges.empty()) return;
    const auto bridge = pc->pc.bridge("b1");
    EXPECT_EQ(pc->eepromVersion("b1"), c.eeprom);
    EXPECT_EQ(bridge->state().resets, c.resets);
    // Zero is expected in the fault cases too, so a failure injected by the scenario is not
    // counted as a refused command.
    EXPECT_EQ(bridge->state().refused, 0u);
}

const json kBridge = BridgeJson("b1", "BRG0001");
// The same bridge with other flags. For this chip the table expects 130319030000 to be written
// although it is lower than the running version, while 130319040000 ends in -2 with the EEPROM
// unchanged.
const json kChipD = BridgeJson("b1", "BRG0001", {{"chip_flags", "0x33"}, {"config_flags", "0x02"}});

// The write faults differ in what they leave behind. A failing 0xE1 or a check condition on 0xE3
// keeps the old version readable, whereas a 0xE3 that moves only 100 bytes leaves no readable
// version. With no return after a reset, the EEPROM holds the new version if the reset followed
// the firmware write, and the old one if it was the relink to ROM code, which comes first.
INSTANTIATE_TEST_SUITE_P(
    Runs, SilentUpdateTest,
    ::testing::Values(
        SilentCase{"AlreadyLatest", {kBridge}, {FirmwareFile("130319033915.bin", kRunning)}, L"/S", 0, kRunning, 0},
        SilentCase{"UpdatedWithoutSettings", {kBridge}, {FirmwareFile("130319033916.bin", kNewer)}, L"/S", 0, kNewer, 0},
        SilentCase{"UpdatedAndReset", {kBridge}, {FirmwareFile("130319033916.bin", kNewer), Settings(kRelinkAfter)},
                   L"/S", 0, kNewer, 1},
        SilentCase{"RelinkedToRomCodeFirst", {kBridge},
                   {FirmwareFile("130319033916.bin", kNewer), Settings(kRelinkAfter + "EnableRelinkToRomCode=1\r\n")},
                   L"/S", 0, kNewer, 2},
        SilentCase{"ChipDFits", {kChipD}, {FirmwareFile("130319030000.bin", "130319030000")}, L"/S", 0, "130319030000", 0},
        SilentCase{"ChipDDoesNotFit", {kChipD}, {FirmwareFile("130319040000.bin", "130319040000")}, L"/S", -2, kRunning, 0},
        SilentCase{"NoFirmwareFile", {kBridge}, {}, L"/S", -5, kRunning, 0},
        SilentCase{"MixedCaseExtensionNeverTaken", {kBridge}, {FirmwareFile("130319033916.Bin", kNewer)}, L"/S", -5,
                   kRunning, 0},
        SilentCase{"UpperCaseExtensionTakenAlone", {kBridge}, {FirmwareFile("130319033916.BIN", kNewer)}, L"/S", 0,
                   kNewer, 0},
        SilentCase{"LowerCaseExtensionFirst", {kBridge},
                   {FirmwareFile("130319033917.BIN", "130319033917"), FirmwareFile("130319033916.bin", kNewer)}, L"/S",
                   0, kNewer, 0},
        SilentCase{"NoBridgePassesTheChecks", {kBridge},
                   {FirmwareFile("130319033916.bin", kNewer), Settings("check_vid=1\r\nvid=ffff\r\n")}, L"/S", -3,
                   kRunning, 0},
        SilentCase{"ConfigurationWriteFails",
                   {BridgeJson("b1", "BRG0001", {{"faults", {{"commands", {{{"opcode", "0xE1"}}}}}}})},
                   {FirmwareFile("130319033916.bin", kNewer)}, L"/S", -1, kRunning, 0},
        SilentCase{"FirmwareWriteEndsInCheckCondition",
                   {BridgeJson("b1", "BRG0001", {{"faults", {{"commands", {{{"opcode", "0xE3"}, {"kind", "check_condition"}}}}}}})},
                   {FirmwareFile("130319033916.bin", kNewer)}, L"/S", -1, kRunning, 0},
        SilentCase{"FirmwareWriteMovesShort",
                   {BridgeJson("b1", "BRG0001", {{"faults", {{"commands", {{{"opcode", "0xE3"}, {"kind", "short"}, {"bytes", 100}}}}}}})},
                   {FirmwareFile("130319033916.bin", kNewer)}, L"/S", -1, "none", 0},
        SilentCase{"ResetWithoutReturn",
                   {BridgeJson("b1", "BRG0001", {{"faults", {{"no_return_after_reset", true}}}})},
                   {FirmwareFile("130319033916.bin", kNewer), Settings(kRelinkAfter)}, L"/S", -7, kNewer, 1},
        SilentCase{"RelinkToRomCodeWithoutReturn",
                   {BridgeJson("b1", "BRG0001", {{"faults", {{"no_return_after_reset", true}}}})},
                   {FirmwareFile("130319033916.bin", kNewer), Settings("EnableRelinkToRomCode=1\r\n")}, L"/S", -7,
                   kRunning, 1},
        SilentCase{"CheckEqual", {kBridge}, {}, L"/S /C:130319033915", 0, kRunning, 0},
        SilentCase{"CheckEqualIgnoresCase", {BridgeJson("b1", "BRG0001", {{"firmware", {{"version", "13031903ab15"}}}})},
                   {}, L"/s /c:13031903AB15", 0, "13031903ab15", 0},
        SilentCase{"CheckDifferent", {kBridge}, {FirmwareFile("130319033916.bin", kNewer)}, L"/S /C:130319033916", -3,
                   kRunning, 0},
        SilentCase{"CheckWithoutVersion", {kBridge}, {}, L"/S /C:", -10, kRunning, 0},
        SilentCase{"EnableHubWithoutVersion", {kBridge}, {}, L"/S /E:", -10, kRunning, 0},
        SilentCase{"NoBridge", {}, {FirmwareFile("130319033916.bin", kNewer)}, L"/S", -4, "", 0}),
    [](const auto& info) { return info.param.name; });

// --- what a run leaves ---

TEST_F(StorFlashUpdateTest, UpdateWithResetRunsTheNewFirmwareAndCleansUp) {
    // Both setting groups go into one file, so a single run has to reset the bridge and write the
    // registry value.
    auto pc = machine(BridgeScenario({kBridge}), {FirmwareFile("130319033916.bin", kNewer), Settings(kRelinkAfter + kRegistry)});
    ASSERT_EQ(pc->run(L"/S").exitCode, 0);
    // The reset is what makes the running version follow the EEPROM; the next test shows the same
    // update without it.
    EXPECT_EQ(sim::VersionText(pc->pc.bridge("b1")->runningVersion()), kNewer);
    EXPECT_FALSE(pc->exists(L"C:\\Velmora\\Temp"));
    const auto value = pc->registryValue(L"VersionNumber");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, os::kRegSz);
    EXPECT_EQ(value->data, sim::RegistryStore::Text(L"130925211106"));
    // The working image went to the bridge whole: one image, as the boot ROM checks it.
    const auto state = pc->pc.bridge("b1")->state();
    EXPECT_EQ(state.lastWrite.parts, 1u);
    EXPECT_FALSE(state.lastWrite.interrupted);
}

TEST_F(StorFlashUpdateTest, WithoutRelinkTheBridgeRunsItsOldFirmwareUntilReplugged) {
    auto pc = machine(BridgeScenario({kBridge}), {FirmwareFile("130319033916.bin", kNewer)});
    ASSERT_EQ(pc->run(L"/S").exitCode, 0);
    // The new image is in the EEPROM by now, but with no settings file nothing resets the bridge,
    // so it goes on running what it had loaded before.
    EXPECT_EQ(sim::VersionText(pc->pc.bridge("b1")->runningVersion()), kRunning);
    EXPECT_FALSE(pc->exists(L"C:\\Velmora\\Temp"));
    EXPECT_FALSE(pc->registryValue(L"VersionNumber"));
}

TEST_F(StorFlashUpdateTest, AlreadyLatestLeavesTheBridgeUntouched) {
    auto pc = machine(BridgeScenario({kBridge}), {FirmwareFile("130319033915.bin", kRunning)});
    // The state is copied before the run, so the comparison below is with the bytes the bridge
    // really started with.
    const auto before = pc->pc.bridge("b1")->state();
    ASSERT_EQ(pc->run(L"/S").exitCode, 0);
    const auto after = pc->pc.bridge("b1")->state();
    EXPECT_EQ(after.configEeprom, before.configEeprom);
    EXPECT_EQ(after.firmwareEeprom, before.firmwareEeprom);
    // Equal EEPROM bytes alone would not prove that nothing was written, since writing the same
    // image again could leave them equal. The count of written parts settles it.
    EXPECT_EQ(after.firmwareParts, 0u);
    EXPECT_FALSE(pc->exists(L"C:\\Velmora\\Temp"));
}

TEST_F(StorFlashUpdateTest, SecondBridgeIsUpdatedWhenTheFirstFailsTheVendorCheck) {
    // With vid=2222 the first bridge fails the check and the second passes. A failed check must
    // move the run on to the next bridge instead of ending it with -3, the code for a single
    // bridge that does not match.
    auto pc = machine(BridgeScenario({BridgeJson("b1", "BRG0001", {{"vendor_id", "1111"}}),
                                      BridgeJson("b2", "BRG0002", {{"vendor_id", "2222"}})}),
                      {FirmwareFile("130319033916.bin", kNewer), Settings("check_vid=1\r\nvid=2222\r\n")});
    ASSERT_EQ(pc->run(L"/S").exitCode, 0);
    EXPECT_EQ(pc->eepromVersion("b1"), kRunning);
    EXPECT_EQ(pc->eepromVersion("b2"), kNewer);
}

TEST_F(StorFlashUpdateTest, ResetWithoutReturnIsGivenUpAfterSixtySeconds) {
    auto pc = machine(BridgeScenario({BridgeJson("b1", "BRG0001", {{"faults", {{"no_return_after_reset", true}}}})}),
                      {FirmwareFile("130319033916.bin", kNewer), Settings(kRelinkAfter)});
    const auto result = pc->run(L"/S");
    EXPECT_EQ(result.exitCode, -7);
    EXPECT_GE(result.virtualTime, 60'000 * sim::kMillisecond);
    // Time here is the machine's virtual time, so the test does not really wait a minute. The
    // upper bound leaves ten seconds for everything the run does besides waiting.
    EXPECT_LT(result.virtualTime, 70'000 * sim::kMillisecond);
    // The working files stay after a failed run.
    EXPECT_TRUE(pc->exists(L"C:\\Velmora\\Temp\\TempBinData.bin"));
}

TEST_F(StorFlashUpdateTest, RelinkWaitIsBoundedToo) {
    // Only the relink to ROM code is switched on, so the bridge is lost before its firmware is
    // written, not after as in the previous test.
    auto pc = machine(BridgeScenario({BridgeJson("b1", "BRG0001", {{"faults", {{"no_return_after_reset", true}}}})}),
                      {FirmwareFile("130319033916.bin", kNewer), Settings("EnableRelinkToRomCode=1\r\n")});
    const auto result = pc->run(L"/S");
    EXPECT_EQ(result.exitCode, -7);
    // The relink's own settling time, then at most a minute of looking for the bridge.
    EXPECT_GE(result.virtualTime, 75'000 * sim::kMillisecond);
    // The window is five seconds wide. Its lower end lies 15 seconds above the sixty of the
    // previous test, which leaves room for the settling time that this relink adds.
    EXPECT_LT(result.virtualTime, 80'000 * sim::kMillisecond);
}

TEST_F(StorFlashUpdateTest, PowerLostDuringTheFirmwareWriteFailsTheRun) {
    auto pc = machine(BridgeScenario({BridgeJson("b1", "BRG0001", {{"faults", {{"power_loss_in_part", 1}}}})}),
                      {FirmwareFile("130319033916.bin", kNewer)});
    EXPECT_EQ(pc->run(L"/S").exitCode, -1);
    const auto state = pc->pc.bridge("b1")->state();
    // The bridge has left the bus, yet the test can still read its state and EEPROM, because it
    // asks the simulated device directly and not through the bus.
    EXPECT_FALSE(state.onBus);
    EXPECT_TRUE(state.lastWrite.interrupted);
    // The interrupted write has already replaced enough of the old image that no version can be
    // read, unlike a write that is rejected with a check condition.
    EXPECT_EQ(pc->eepromVersion("b1"), "none");
}

TEST_F(StorFlashUpdateTest, CombinedFileWritesItsConfigurationAndItsImage) {
    auto pc = machine(BridgeScenario({kBridge}),
                      {FirmwareFile("Config_130319033916.bin", kNewer, {{"form", "combined"}, {"config", "serial:NEWSERIAL"}})});
    ASSERT_EQ(pc->run(L"/S").exitCode, 0);
    const auto state = pc->pc.bridge("b1")->state();
    // The whole configuration EEPROM is compared, not just the serial number, so a stray byte
    // elsewhere in it fails the test as well.
    EXPECT_EQ(state.configEeprom, sim::BridgeConfigEepromWithSerial(L"NEWSERIAL"));
    EXPECT_EQ(pc->eepromVersion("b1"), kNewer);
    EXPECT_FALSE(pc->exists(L"C:\\Velmora\\Temp"));
}

TEST_F(StorFlashUpdateTest, CombinedFileTooShortForItsConfigurationIsNoFirmwareFile) {
    // Three raw bytes under a name that marks a combined file: far fewer than the 128 that its
    // configuration part alone takes up.
    const json shortFile = {{"path", "C:\\Velmora\\Config_130319033916.bin"}, {"hex", "01 02 03"}};
    auto pc = machine(BridgeScenario({kBridge}), {shortFile});
    EXPECT_EQ(pc->run(L"/S").exitCode, -5);
    EXPECT_EQ(pc->pc.bridge("b1")->state().configEeprom, sim::BridgeConfigEepromWithSerial(L"BRG0001"));
}

// --- combined files built byte by byte ---

constexpr wchar_t kCombinedPath[] = L"C:\\Velmora\\Config_130319033916.bin";
// The default simulated bridge is a C chip (flags 0x25, chip-type text "010"): its images carry code 60.
constexpr std::uint8_t kCodeOfThisBridge = 60;
constexpr std::uint8_t kCodeOfAnAChip = 90;
// Where the configuration ends and the working image begins. In a file with a 300-byte body, bytes
// 0 to 127 are the configuration, 128 and 129 the length field, 130 to 429 the body, 430 the code
// and 431 the checksum: 432 bytes in all.
constexpr std::size_t kConfigSize = 128;
// Settings that make a run touch the bridge before its configuration step and after its firmware step.
const std::string kBothRelinks = kRelinkAfter + "EnableRelinkToRomCode=1\r\n";

// A well-formed combined file: a recognisable configuration EEPROM image, then the working image of a
// `bodySize`-byte body (length field = its low 16 bits, little-endian; code; low 8 bits of the body's sum).
os::Bytes CombinedFile(std::size_t bodySize, std::uint8_t code = kCodeOfThisBridge) {
    os::Bytes file;
    // The pattern gives 0xC0 to 0xFF for the first 64 bytes and 0x80 to 0xBF for the rest. All 128
    // values differ, so a shifted or repeated piece would show in the comparison.
    for (std::size_t i = 0; i < kConfigSize; ++i) file.push_back(static_cast<std::uint8_t>(0xC0 ^ i));
    // Low byte first: 300 is 0x012C and is stored as 2C 01. A body of 65836 bytes (0x1012C) gives
    // the same two bytes, since the higher bits are dropped.
    file.push_back(static_cast<std::uint8_t>(bodySize & 0xFF));
    file.push_back(static_cast<std::uint8_t>((bodySize >> 8) & 0xFF));
    // Only the body is summed. The length field and the code stay outside, so changing either of
    // them leaves the checksum correct.
    unsigned sum = 0;
    for (std::size_t i = 0; i < bodySize; ++i) {
        // The cast wraps at 256. Because 7 is odd, 256 bytes in a row are all different (3, 10, 17
        // and so on) before the pattern repeats.
        const auto byte = static_cast<std::uint8_t>(i * 7 + 3);
        file.push_back(byte);
        sum += byte;
    }
    file.push_back(code);
    // For the 300-byte body the low 8 bits of the sum are 0xE2.
    file.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return file;
}

// The file is built byte by byte, so it is put into the machine's file system after construction
// instead of being described in the scenario. Both relinks are switched on so that a run which
// reaches the bridge at all leaves a reset behind.
std::unique_ptr<StorFlashRun> CombinedFileMachine(const std::filesystem::path& root, const os::Bytes& file) {
    auto pc = std::make_unique<StorFlashRun>(root, BridgeScenario({kBridge}), std::vector<json>{Settings(kBothRelinks)});
    std::uint32_t error = 0;
    // ASSERT macros need a function returning void, so a failed write is reported with ADD_FAILURE
    // and the machine is still returned.
    if (!pc->pc.machine.files().write(kCombinedPath, file, false, error)) ADD_FAILURE() << "cannot place the file";
    return pc;
}

// `bodySize` counts the body alone; the file is longer by the 128 configuration bytes and the four
// bytes of the frame around the body.
struct ValidCombinedCase {
    const char* name;
    std::size_t bodySize;
};

class ValidCombinedFileTest : public StorFlashUpdateTest, public ::testing::WithParamInterface<ValidCombinedCase> {};

// The baseline the refused files below are cut from: whole, it goes to the bridge as it stands.
TEST_P(ValidCombinedFileTest, GoesToTheBridgeAsItStands) {
    const os::Bytes file = CombinedFile(GetParam().bodySize);
    auto pc = CombinedFileMachine(sandbox.path("pc"), file);
    ASSERT_EQ(pc->run(L"/S").exitCode, 0);
    const auto state = pc->pc.bridge("b1")->state();
    EXPECT_EQ(state.configEeprom, os::Bytes(file.begin(), file.begin() + kConfigSize));
    const os::Bytes image(file.begin() + kConfigSize, file.end());
    // Stops the test before std::equal could read past the end, as that call takes its length from
    // `image` only. The EEPROM may be larger than the image, and what follows the image is not
    // compared.
    ASSERT_GE(state.firmwareEeprom.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), state.firmwareEeprom.begin()));
}

// In the second case a run that went by the length field alone would send 304 bytes instead of
// 65840, and the comparison of the whole image would catch it.
INSTANTIATE_TEST_SUITE_P(Files, ValidCombinedFileTest,
                         ::testing::Values(ValidCombinedCase{"Small", 300},
                                           // Its length field holds 300 too: only the low 16 bits are kept.
                                           ValidCombinedCase{"LongerThanTheLengthFieldCounts", 0x10000 + 300}),
                         [](const auto& info) { return info.param.name; });

struct RefusedCombinedCase {
    const char* name;
    // Changes the well-formed file in place. It should bring in one defect only, so that a refusal
    // can be traced to the check the case is named after.
    std::function<void(os::Bytes&)> spoil;
};

class RefusedCombinedFileTest : public StorFlashUpdateTest, public ::testing::WithParamInterface<RefusedCombinedCase> {};

TEST_P(RefusedCombinedFileTest, IsNoFirmwareFileAndTheBridgeIsNotTouched) {
    os::Bytes file = CombinedFile(300);
    // The file is spoilt before it is placed in the machine, so the run never sees the good
    // version.
    GetParam().spoil(file);
    auto pc = CombinedFileMachine(sandbox.path("pc"), file);
    const auto before = pc->pc.bridge("b1")->state();
    const auto result = pc->run(L"/S");
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, -5);
    EXPECT_TRUE(pc->pc.machine.boxes().empty());
    const auto after = pc->pc.bridge("b1")->state();
    EXPECT_EQ(after.configEeprom, before.configEeprom);
    EXPECT_EQ(after.firmwareEeprom, before.firmwareEeprom);
    EXPECT_EQ(after.firmwareParts, 0u);
    // Not even the relink step ran: it writes the configuration EEPROM back and resets the bridge.
    EXPECT_EQ(after.resets, 0u);
}

// Worked on the 432-byte file: losing 7 bytes leaves a body of 293 against a field of 300; the
// length cases change the field to 299 and 556; the flipped bit turns the checksum 0xE2 into 0xE3.
// Code 90 leaves length and checksum correct, so only the chip comparison can refuse it. The last
// two hold 128 and 131 bytes, too few for even an empty body's four-byte frame.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedCombinedFileTest,
    ::testing::Values(
        RefusedCombinedCase{"TruncatedBody", [](os::Bytes& f) { f.resize(f.size() - 7); }},
        RefusedCombinedCase{"LengthFieldOneShort", [](os::Bytes& f) { f[kConfigSize] -= 1; }},
        RefusedCombinedCase{"LengthFieldHighByteOff", [](os::Bytes& f) { f[kConfigSize + 1] += 1; }},
        RefusedCombinedCase{"ChecksumOff", [](os::Bytes& f) { f.back() ^= 0x01; }},
        RefusedCombinedCase{"CodeOfAnotherChip", [](os::Bytes& f) { f[f.size() - 2] = kCodeOfAnAChip; }},
        RefusedCombinedCase{"ConfigurationOnly", [](os::Bytes& f) { f.resize(kConfigSize); }},
        RefusedCombinedCase{"ConfigurationAndLessThanAFrame", [](os::Bytes& f) { f.resize(kConfigSize + 3); }}),
    [](const auto& info) { return info.param.name; });

// --- the registry value of [regEdit] ---

TEST_F(StorFlashUpdateTest, TextValueIsTheTextAndItsTerminatorOnly) {
    // The value held a longer text before: none of it may stay behind the new one.
    const json old = {{"name", "VersionNumber"}, {"type", "REG_SZ"}, {"data", "OLD-VALUE-LONGER-THAN-THE-NEW"}};
    const json registry = {{"key", "SOFTWARE\\VELMORA\\FWUpdate"}, {"values", json::array({old})}};
    json scenario = BridgeScenario({kBridge});
    scenario["registry"] = json::array({registry});
    auto pc = machine(scenario, {Settings(kRegistry)});
    // A /C: run that finds the version equal also writes the registry value, so no firmware file
    // is needed here.
    ASSERT_EQ(pc->run(L"/S /C:130319033915").exitCode, 0);
    const auto value = pc->registryValue(L"VersionNumber");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data, sim::RegistryStore::Text(L"130925211106"));
    // Twelve characters and the terminator at two bytes each make 26. The old text has 29
    // characters, so leftovers of it would show in the size.
    EXPECT_EQ(value->data.size(), 26u);
}

struct DwordCase {
    const char* name;
    std::string text;
    // nullopt means that the registry must hold no value at all afterwards, not a zero.
    std::optional<std::uint32_t> value;
};

class DwordValueTest : public StorFlashUpdateTest, public ::testing::WithParamInterface<DwordCase> {};

TEST_P(DwordValueTest, DecimalTextOrNothing) {
    // No reg_edit_enable line is given and the type is in lower case; the value is expected to be
    // written all the same.
    const std::string settings = "reg_edit_subkey=SOFTWARE\\VELMORA\\FWUpdate\r\nreg_edit_keyname=Build\r\n"
                                 "reg_edit_type=reg_dword\r\nreg_edit_value=" + GetParam().text + "\r\n";
    auto pc = machine(BridgeScenario({kBridge}), {Settings(settings)});
    // A text that is no valid number does not fail the run: the exit code is 0 in each of these
    // cases.
    ASSERT_EQ(pc->run(L"/S /C:130319033915").exitCode, 0);
    const auto value = pc->registryValue(L"Build");
    if (!GetParam().value) {
        EXPECT_FALSE(value);
        return;
    }
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, os::kRegDword);
    EXPECT_EQ(value->data, sim::RegistryStore::Dword(*GetParam().value));
}

// 4294967295 is the largest 32-bit number and 130925211106 lies beyond it. The whole text has to
// be decimal: "12abc" is not cut down to 12, and "0x10" gives neither 0 nor 16.
INSTANTIATE_TEST_SUITE_P(Texts, DwordValueTest,
                         ::testing::Values(DwordCase{"Decimal", "305419896", 305419896u},
                                           DwordCase{"Largest", "4294967295", 4294967295u},
                                           DwordCase{"TooLarge", "130925211106", std::nullopt},
                                           DwordCase{"Hexadecimal", "0x10", std::nullopt},
                                           DwordCase{"TrailingLetters", "12abc", std::nullopt},
                                           DwordCase{"Empty", "", std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST_F(StorFlashUpdateTest, WithoutASettingsFileTheCheckWritesNoValue) {
    auto pc = machine(BridgeScenario({kBridge}), {});
    ASSERT_EQ(pc->run(L"/S /C:130319033915").exitCode, 0);
    // Asks for the key itself, because a key created and left empty would go unnoticed by
    // registryValue.
    EXPECT_FALSE(pc->pc.machine.registry().keyExists(kRegistryKey));
}

// --- the hub updater of /E: ---

TEST_F(StorFlashUpdateTest, HubUpdaterRunsOnceFromThePathItWasWrittenTo) {
    auto pc = machine(BridgeScenario({kBridge}), {});
    std::vector<std::pair<std::wstring, std::wstring>> runs;  // image path, command line
    // Takes the place of the real hub updater: it records the path it was started from and its
    // command line, then reports success. Both are gathered in `runs`, which the lambda holds by
    // reference.
    pc->pc.machine.registerProgram(sim::ProgramInfo{
        L"HubSetup", L"HubSetup.exe", [&](os::System& system, const std::wstring& commandLine) {
            runs.emplace_back(system.files().modulePath(), commandLine);
            return 0;
        }});
    EXPECT_EQ(pc->run(L"/S /E:130319033915").exitCode, 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, L"C:\\Velmora\\473.exe");
    // The blank in front belongs to the expected command line, so the comparison is exact down to
    // that character.
    EXPECT_EQ(runs[0].second, L" /s 130509_03_45_01");
    EXPECT_TRUE(pc->pc.machine.files().hidden(L"C:\\Velmora\\473.exe"));
}

TEST_F(StorFlashUpdateTest, HubUpdaterThatCannotStartIsTriedThreeTimesAndTheCheckGoesOn) {
    auto pc = machine(BridgeScenario({kBridge}), {});
    // The version given differs from the running one, so the exit code comes from the comparison.
    // The updater is tried first, and its failure neither ends the run nor changes that code.
    const auto result = pc->run(L"/S /E:130319033916");
    EXPECT_EQ(result.exitCode, -3);
    // Not registered in this machine, HubSetup's program file does not start: three tries, 500 ms apart.
    EXPECT_GE(result.virtualTime, 1500 * sim::kMillisecond);
    EXPECT_TRUE(pc->exists(L"C:\\Velmora\\473.exe"));
}

}  // namespace
