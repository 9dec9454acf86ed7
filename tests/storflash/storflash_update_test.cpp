// StorFlash's update as a calling script sees it in the simulated PC: silent runs and their exit codes,
// and what the bridge, the files and the registry hold afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sim/devices/bridge_firmware.h"
#include "sim/adapter/registry_store.h"
#include "tests/support/bridge_scenarios.h"
#include "tests/support/sandbox.h"

namespace {

using tests::BridgeJson;
using tests::BridgeScenario;
using tests::FirmwareFile;
using tests::json;
using tests::Settings;

constexpr char kRunning[] = "130319033915";
constexpr char kNewer[] = "130319033916";
constexpr wchar_t kRegistryKey[] = L"SOFTWARE\\VELMORA\\FWUpdate";

const std::string kRelinkAfter = "EnableRelinkAfterFWUpg=1\r\n";
const std::string kRegistry =
    "reg_edit_enable=1\r\nreg_edit_subkey=SOFTWARE\\VELMORA\\FWUpdate\r\nreg_edit_keyname=VersionNumber\r\n"
    "reg_edit_type=REG_SZ\r\nreg_edit_value=130925211106\r\n";

// One machine, one silent or visible run of StorFlash in it, and what it left.
class StorFlashRun {
public:
    StorFlashRun(const std::filesystem::path& root, json scenario, const std::vector<json>& files)
        : pc(root, (scenario["files"] = files, scenario)) {
        pc.machine.onDialogChange = [this](std::uint32_t, const sim::DialogState& state) {
            everVisible = everVisible || state.windowVisible;
        };
    }

    sim::Machine::RunResult run(const std::wstring& commandLine) {
        result = pc.machine.run(L"StorFlash", commandLine);
        return result;
    }

    bool exists(const std::wstring& path) const { return pc.machine.files().exists(path); }
    std::optional<sim::RegistryValue> registryValue(const std::wstring& name) const {
        sim::RegistryValue value;
        if (pc.machine.registry().query(kRegistryKey, name, value) != 0) return std::nullopt;
        return value;
    }
    std::string eepromVersion(const std::string& id) {
        const auto v = pc.bridge(id)->eepromFirmwareVersion();
        return v ? sim::VersionText(*v) : "none";
    }

    tests::BridgeMachine pc;
    sim::Machine::RunResult result;
    bool everVisible = false;
};

class StorFlashUpdateTest : public ::testing::Test {
protected:
    std::unique_ptr<StorFlashRun> machine(const json& scenario, const std::vector<json>& files) {
        return std::make_unique<StorFlashRun>(sandbox.path("pc"), scenario, files);
    }
    tests::Sandbox sandbox;
};

// --- silent runs, case by case ---

struct SilentCase {
    const char* name;
    std::vector<json> bridges;
    std::vector<json> files;
    std::wstring commandLine;
    int exitCode;
    // What the first bridge's firmware EEPROM holds afterwards, and whether it was reset.
    std::string eeprom;
    std::uint32_t resets;
};

class SilentUpdateTest : public StorFlashUpdateTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentUpdateTest, EndsWithItsCodeShowingNothing) {
    const SilentCase& c = GetParam();
    auto pc = machine(BridgeScenario(c.bridges), c.files);
    const auto result = pc->run(c.commandLine);
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_TRUE(pc->pc.machine.boxes().empty());
    EXPECT_FALSE(pc->everVisible);
    if (c.bridges.empty()) return;
    const auto bridge = pc->pc.bridge("b1");
    EXPECT_EQ(pc->eepromVersion("b1"), c.eeprom);
    EXPECT_EQ(bridge->state().resets, c.resets);
    EXPECT_EQ(bridge->state().refused, 0u);
}

const json kBridge = BridgeJson("b1", "BRG0001");
const json kChipD = BridgeJson("b1", "BRG0001", {{"chip_flags", "0x33"}, {"config_flags", "0x02"}});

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
        // Its configuration byte could not be read (0xFF): which kind of D it is stays unknown, and the file
        // is not judged by it.
        SilentCase{"ChipDOfUnknownKind", {BridgeJson("b1", "BRG0001", {{"chip_flags", "0x33"}, {"config_flags", "0xFF"}})},
                   {FirmwareFile("130319040000.bin", "130319040000")}, L"/S", 0, "130319040000", 0},
        SilentCase{"NoFirmwareFile", {kBridge}, {}, L"/S", -5, kRunning, 0},
        // No file and no version read from the bridge: two empty versions are no "already latest".
        SilentCase{"NoFirmwareFileNorVersion",
                   {BridgeJson("b1", "BRG0001", {{"faults", {{"commands", {{{"opcode", "0xE4"}, {"times", 1}}}}}}})}, {},
                   L"/S", -5, kRunning, 0},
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
    auto pc = machine(BridgeScenario({kBridge}), {FirmwareFile("130319033916.bin", kNewer), Settings(kRelinkAfter + kRegistry)});
    ASSERT_EQ(pc->run(L"/S").exitCode, 0);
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
    EXPECT_EQ(sim::VersionText(pc->pc.bridge("b1")->runningVersion()), kRunning);
    EXPECT_FALSE(pc->exists(L"C:\\Velmora\\Temp"));
    EXPECT_FALSE(pc->registryValue(L"VersionNumber"));
}

TEST_F(StorFlashUpdateTest, AlreadyLatestLeavesTheBridgeUntouched) {
    // The bridge reports its version in lower-case hexadecimal; a file name may spell it in upper case.
    for (const std::string& running : {std::string(kRunning), std::string("13031903ab15")}) {
        tests::Sandbox box;
        std::string name = running;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        StorFlashRun pc(box.path("pc"), BridgeScenario({BridgeJson("b1", "BRG0001", {{"firmware", {{"version", running}}}})}),
                        {FirmwareFile(name + ".bin", running)});
        const auto before = pc.pc.bridge("b1")->state();
        ASSERT_EQ(pc.run(L"/S").exitCode, 0) << name;
        const auto after = pc.pc.bridge("b1")->state();
        EXPECT_EQ(after.configWrites, 0u) << name;
        EXPECT_EQ(after.firmwareParts, 0u) << name;
        EXPECT_EQ(after.firmwareEeprom, before.firmwareEeprom) << name;
        EXPECT_FALSE(pc.exists(L"C:\\Velmora\\Temp")) << name;
    }
}

// Opening the bridge's device and reaching its configuration EEPROM at once is too soon for the bridge: the
// access waits 100 ms first.
TEST_F(StorFlashUpdateTest, ConfigurationAccessWaitsAfterOpeningTheDevice) {
    tests::BridgeMachine pc(sandbox.path("pc"), BridgeScenario({kBridge}));
    sim::Nanos took = 0;
    pc.machine.runFunction(L"StorFlash", [&](os::System& system) {
        common::DebugLog log(system);
        storflash::CUtility utility(system, log);
        utility.Open(&utility.m_DevList);
        storflash::ConfigEeprom buffer{};
        const sim::Nanos start = pc.machine.scheduler().now();
        EXPECT_TRUE(utility.vWrRdConfiguration(0, storflash::kDirectionRead, buffer));
        took = pc.machine.scheduler().now() - start;
        return 0;
    });
    // The wait, then the 5 ms the bridge takes to read its EEPROM.
    EXPECT_GE(took, 105 * sim::kMillisecond);
    EXPECT_LT(took, 110 * sim::kMillisecond);
}

TEST_F(StorFlashUpdateTest, SecondBridgeIsUpdatedWhenTheFirstFailsTheVendorCheck) {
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
    EXPECT_LT(result.virtualTime, 70'000 * sim::kMillisecond);
    // The working files stay after a failed run.
    EXPECT_TRUE(pc->exists(L"C:\\Velmora\\Temp\\TempBinData.bin"));
}

TEST_F(StorFlashUpdateTest, RelinkWaitIsBoundedToo) {
    auto pc = machine(BridgeScenario({BridgeJson("b1", "BRG0001", {{"faults", {{"no_return_after_reset", true}}}})}),
                      {FirmwareFile("130319033916.bin", kNewer), Settings("EnableRelinkToRomCode=1\r\n")});
    const auto result = pc->run(L"/S");
    EXPECT_EQ(result.exitCode, -7);
    // The relink's own settling time, then at most a minute of looking for the bridge.
    EXPECT_GE(result.virtualTime, 75'000 * sim::kMillisecond);
    EXPECT_LT(result.virtualTime, 80'000 * sim::kMillisecond);
}

TEST_F(StorFlashUpdateTest, PowerLostDuringTheFirmwareWriteFailsTheRun) {
    auto pc = machine(BridgeScenario({BridgeJson("b1", "BRG0001", {{"faults", {{"power_loss_in_part", 1}}}})}),
                      {FirmwareFile("130319033916.bin", kNewer)});
    EXPECT_EQ(pc->run(L"/S").exitCode, -1);
    const auto state = pc->pc.bridge("b1")->state();
    EXPECT_FALSE(state.onBus);
    EXPECT_TRUE(state.lastWrite.interrupted);
    EXPECT_EQ(pc->eepromVersion("b1"), "none");
}

TEST_F(StorFlashUpdateTest, CombinedFileWritesItsConfigurationAndItsImage) {
    auto pc = machine(BridgeScenario({kBridge}),
                      {FirmwareFile("Config_130319033916.bin", kNewer, {{"form", "combined"}, {"config", "serial:NEWSERIAL"}})});
    ASSERT_EQ(pc->run(L"/S").exitCode, 0);
    const auto state = pc->pc.bridge("b1")->state();
    EXPECT_EQ(state.configEeprom, sim::BridgeConfigEepromWithSerial(L"NEWSERIAL"));
    EXPECT_EQ(pc->eepromVersion("b1"), kNewer);
    EXPECT_FALSE(pc->exists(L"C:\\Velmora\\Temp"));
}

TEST_F(StorFlashUpdateTest, CombinedFileTooShortForItsConfigurationIsNoFirmwareFile) {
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
constexpr std::size_t kConfigSize = 128;
// Settings that make a run touch the bridge before its configuration step and after its firmware step.
const std::string kBothRelinks = kRelinkAfter + "EnableRelinkToRomCode=1\r\n";

// The version the body of CombinedFile reports, at its offset 0x80: that of the file's name.
const std::uint8_t kBodyVersion[] = {0x13, 0x03, 0x19, 0x03, 0x39, 0x16};
constexpr std::size_t kBodyVersionAt = 0x80;

// A well-formed combined file: a recognisable configuration EEPROM image, then the working image of a
// `bodySize`-byte body (length field = its low 16 bits, little-endian; code; low 8 bits of the body's sum).
os::Bytes CombinedFile(std::size_t bodySize, std::uint8_t code = kCodeOfThisBridge) {
    os::Bytes file;
    for (std::size_t i = 0; i < kConfigSize; ++i) file.push_back(static_cast<std::uint8_t>(0xC0 ^ i));
    file.push_back(static_cast<std::uint8_t>(bodySize & 0xFF));
    file.push_back(static_cast<std::uint8_t>((bodySize >> 8) & 0xFF));
    unsigned sum = 0;
    for (std::size_t i = 0; i < bodySize; ++i) {
        const bool version = i >= kBodyVersionAt && i < kBodyVersionAt + sizeof kBodyVersion;
        const auto byte = version ? kBodyVersion[i - kBodyVersionAt] : static_cast<std::uint8_t>(i * 7 + 3);
        file.push_back(byte);
        sum += byte;
    }
    file.push_back(code);
    file.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return file;
}

std::unique_ptr<StorFlashRun> CombinedFileMachine(const std::filesystem::path& root, const os::Bytes& file) {
    auto pc = std::make_unique<StorFlashRun>(root, BridgeScenario({kBridge}), std::vector<json>{Settings(kBothRelinks)});
    std::uint32_t error = 0;
    if (!pc->pc.machine.files().write(kCombinedPath, file, false, error)) ADD_FAILURE() << "cannot place the file";
    return pc;
}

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
    ASSERT_GE(state.firmwareEeprom.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), state.firmwareEeprom.begin()));
    EXPECT_EQ(sim::VersionText(state.running), kNewer);
}

INSTANTIATE_TEST_SUITE_P(Files, ValidCombinedFileTest,
                         ::testing::Values(ValidCombinedCase{"Small", 300},
                                           // The most its length field describes short of 0xFFFF (erased).
                                           ValidCombinedCase{"Largest", 0xFFFE}),
                         [](const auto& info) { return info.param.name; });

struct RefusedCombinedCase {
    const char* name;
    std::function<void(os::Bytes&)> spoil;
};

class RefusedCombinedFileTest : public StorFlashUpdateTest, public ::testing::WithParamInterface<RefusedCombinedCase> {};

TEST_P(RefusedCombinedFileTest, IsNoFirmwareFileAndTheBridgeIsNotTouched) {
    os::Bytes file = CombinedFile(300);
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

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedCombinedFileTest,
    ::testing::Values(
        RefusedCombinedCase{"TruncatedBody", [](os::Bytes& f) { f.resize(f.size() - 7); }},
        RefusedCombinedCase{"LengthFieldOneShort", [](os::Bytes& f) { f[kConfigSize] -= 1; }},
        RefusedCombinedCase{"LengthFieldHighByteOff", [](os::Bytes& f) { f[kConfigSize + 1] += 1; }},
        RefusedCombinedCase{"ChecksumOff", [](os::Bytes& f) { f.back() ^= 0x01; }},
        RefusedCombinedCase{"CodeOfAnotherChip", [](os::Bytes& f) { f[f.size() - 2] = kCodeOfAnAChip; }},
        RefusedCombinedCase{"ConfigurationOnly", [](os::Bytes& f) { f.resize(kConfigSize); }},
        RefusedCombinedCase{"ConfigurationAndLessThanAFrame", [](os::Bytes& f) { f.resize(kConfigSize + 3); }},
        RefusedCombinedCase{"EmptyBody", [](os::Bytes& f) { f = CombinedFile(0); }},
        // The length field holds 0xFFFF, which the boot ROM takes for erased EEPROM.
        RefusedCombinedCase{"BodyOf0xFFFF", [](os::Bytes& f) { f = CombinedFile(0xFFFF); }},
        // Its length field holds only the low 16 bits, 300, and the boot ROM looks for the code there.
        RefusedCombinedCase{"LongerThanTheLengthFieldCounts", [](os::Bytes& f) { f = CombinedFile(0x10000 + 300); }}),
    [](const auto& info) { return info.param.name; });

// --- the configuration ROM file beside the working image ---

struct RecordCase {
    const char* name;
    std::string manufacturer, product, serial;
    // What the record keeps of the two names.
    std::string manufacturerKept, productKept;
};

const std::string kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A text field of the record: the text kept in UTF-16, a terminator where the field leaves room, 0xFF after.
os::Bytes Field(const std::string& kept, std::size_t bytes) {
    os::Bytes field;
    for (char c : kept) field.insert(field.end(), {static_cast<std::uint8_t>(c), 0});
    if (field.size() < bytes) field.insert(field.end(), {0, 0});
    field.resize(bytes, 0xFF);
    return field;
}

class ConfigRecordTest : public StorFlashUpdateTest, public ::testing::WithParamInterface<RecordCase> {};

// The file is left behind by a run whose firmware write fails; its first 256 bytes are the record kept from
// the scan and 8 bytes 0xFF.
TEST_P(ConfigRecordTest, FieldsHoldWhatTheirPlacesAllow) {
    const RecordCase& c = GetParam();
    const json bridge = {{"id", "b1"},
                         {"strings", {{"1", c.manufacturer}, {"2", c.product}, {"3", c.serial}}},
                         {"faults", {{"commands", {{{"opcode", "0xE3"}}}}}}};
    auto pc = machine(BridgeScenario({bridge}), {FirmwareFile("130319033916.bin", kNewer)});
    ASSERT_EQ(pc->run(L"/S").exitCode, -1);
    os::Bytes rom;
    std::uint32_t error = 0;
    ASSERT_TRUE(pc->pc.machine.files().read(L"C:\\Velmora\\Temp\\Config_130319033916.bin", rom, error));
    ASSERT_GE(rom.size(), 256u);

    os::Bytes record(256, 0xFF);
    const auto put = [&record](std::size_t at, const os::Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(8, Field(c.serial, 40));
    put(48, Field(c.manufacturerKept, 88));
    put(136, Field(c.productKept, 96));
    // Vendor id, product id, bcdDevice; then 0xFFFF, 2, 0xFFFF, 90; all little-endian.
    put(232, {0x08, 0x74, 0x31, 0x96, 0x00, 0x01, 0xFF, 0xFF, 0x02, 0x00, 0xFF, 0xFF, 0x5A, 0x00});
    unsigned sum = 0;
    for (std::size_t i = 4; i <= 126; ++i) sum += record[i];
    put(246, {static_cast<std::uint8_t>(sum), 0x00});
    EXPECT_EQ(os::Bytes(rom.begin(), rom.begin() + 256), record);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConfigRecordTest,
    ::testing::Values(
        RecordCase{"Short", "Velmora", "USB3.0 SATA Bridge", "BRG0001", "Velmora", "USB3.0 SATA Bridge"},
        // The names keep room for their terminators: 43 and 47 characters.
        RecordCase{"NamesLongerThanTheirFields", kLetters.substr(0, 50), kLetters.substr(0, 60), "BRG0001",
                   kLetters.substr(0, 43), kLetters.substr(0, 47)},
        RecordCase{"NamesAsLongAsTheirFields", kLetters.substr(0, 44), kLetters.substr(0, 48), "BRG0001",
                   kLetters.substr(0, 43), kLetters.substr(0, 47)},
        RecordCase{"NamesThatJustFit", kLetters.substr(0, 43), kLetters.substr(0, 47), "BRG0001",
                   kLetters.substr(0, 43), kLetters.substr(0, 47)},
        // The serial number fills its 20 characters without a terminator.
        RecordCase{"SerialOfTwentyCharacters", "Velmora", "USB3.0 SATA Bridge", "ABCDEFGHIJ0123456789", "Velmora",
                   "USB3.0 SATA Bridge"}),
    [](const auto& info) { return info.param.name; });

// --- the registry value of [regEdit] ---

TEST_F(StorFlashUpdateTest, TextValueIsTheTextAndItsTerminatorOnly) {
    // The value held a longer text before: none of it may stay behind the new one.
    const json old = {{"name", "VersionNumber"}, {"type", "REG_SZ"}, {"data", "OLD-VALUE-LONGER-THAN-THE-NEW"}};
    const json registry = {{"key", "SOFTWARE\\VELMORA\\FWUpdate"}, {"values", json::array({old})}};
    json scenario = BridgeScenario({kBridge});
    scenario["registry"] = json::array({registry});
    auto pc = machine(scenario, {Settings(kRegistry)});
    ASSERT_EQ(pc->run(L"/S /C:130319033915").exitCode, 0);
    const auto value = pc->registryValue(L"VersionNumber");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data, sim::RegistryStore::Text(L"130925211106"));
    EXPECT_EQ(value->data.size(), 26u);
}

struct DwordCase {
    const char* name;
    std::string text;
    std::optional<std::uint32_t> value;
};

class DwordValueTest : public StorFlashUpdateTest, public ::testing::WithParamInterface<DwordCase> {};

TEST_P(DwordValueTest, DecimalTextOrNothing) {
    const std::string settings = "reg_edit_subkey=SOFTWARE\\VELMORA\\FWUpdate\r\nreg_edit_keyname=Build\r\n"
                                 "reg_edit_type=reg_dword\r\nreg_edit_value=" + GetParam().text + "\r\n";
    auto pc = machine(BridgeScenario({kBridge}), {Settings(settings)});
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
    EXPECT_FALSE(pc->pc.machine.registry().keyExists(kRegistryKey));
}

// --- the hub updater of /E: ---

TEST_F(StorFlashUpdateTest, HubUpdaterRunsOnceFromThePathItWasWrittenTo) {
    auto pc = machine(BridgeScenario({kBridge}), {});
    std::vector<std::pair<std::wstring, std::wstring>> runs;  // image path, command line
    pc->pc.machine.registerProgram(sim::ProgramInfo{
        L"HubSetup", L"HubSetup.exe", [&](os::System& system, const std::wstring& commandLine) {
            runs.emplace_back(system.files().modulePath(), commandLine);
            return 0;
        }});
    EXPECT_EQ(pc->run(L"/S /E:130319033915").exitCode, 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, L"C:\\Velmora\\473.exe");
    EXPECT_EQ(runs[0].second, L" /s 130509_03_45_01");
    EXPECT_TRUE(pc->pc.machine.files().hidden(L"C:\\Velmora\\473.exe"));
}

// A hub updater that never ends is ended at its limit before the next copy starts: never two at once.
TEST_F(StorFlashUpdateTest, OverrunningHubUpdaterIsEndedBeforeTheNextStart) {
    auto pc = machine(BridgeScenario({kBridge}), {});
    sim::Machine& m = pc->pc.machine;
    std::vector<std::size_t> othersRunningAtStart;
    m.registerProgram(sim::ProgramInfo{L"HubSetup", L"HubSetup.exe", [&](os::System& system, const std::wstring&) {
        std::size_t others = 0;
        for (const auto& p : m.processes()) {
            if (p->running && p->moduleName == L"473.exe" && p->id != system.processes().currentProcessId()) ++others;
        }
        othersRunningAtStart.push_back(others);
        system.threads().sleep(24u * 60 * 60 * 1000);  // a day: far past its limit
        return 0;
    }});
    const auto result = pc->run(L"/S /E:130319033915");
    // The bridge runs the version asked for, but the hubs were never updated.
    EXPECT_EQ(result.exitCode, -9);
    EXPECT_EQ(othersRunningAtStart, (std::vector<std::size_t>{0, 0, 0}));
    // Each copy ended by StorFlash at 200 minutes with the code it gives.
    std::size_t ended = 0;
    for (const auto& p : m.processes()) {
        if (p->moduleName != L"473.exe") continue;
        EXPECT_FALSE(p->running);
        EXPECT_EQ(p->exitCode, -1);
        ++ended;
    }
    EXPECT_EQ(ended, 3u);
    EXPECT_GE(result.virtualTime, 3 * 200 * 60 * 1000 * sim::kMillisecond);
    EXPECT_LT(result.virtualTime, 3 * 201 * 60 * 1000 * sim::kMillisecond);
}

// The hub updater passes on HubFlash's exit code; the run's own is that of the bridge check, unless the
// bridge runs the version asked for and the hubs were not updated.
struct HubUpdaterEndCase {
    const char* name;
    int hubUpdaterCode;
    const wchar_t* commandLine;
    int exitCode;
};

class HubUpdaterEndTest : public StorFlashUpdateTest, public ::testing::WithParamInterface<HubUpdaterEndCase> {};

TEST_P(HubUpdaterEndTest, AFailedHubUpdateFailsARunWhoseBridgeCheckPasses) {
    const HubUpdaterEndCase& c = GetParam();
    auto pc = machine(BridgeScenario({kBridge}), {});
    pc->pc.machine.registerProgram(sim::ProgramInfo{
        L"HubSetup", L"HubSetup.exe", [&](os::System&, const std::wstring&) { return c.hubUpdaterCode; }});
    EXPECT_EQ(pc->run(c.commandLine).exitCode, c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HubUpdaterEndTest,
    ::testing::Values(HubUpdaterEndCase{"HubsUpdated", 0, L"/S /E:130319033915", 0},
                      HubUpdaterEndCase{"NoHubOfTheMaker", -2, L"/S /E:130319033915", 0},
                      HubUpdaterEndCase{"HubNotUpdated", 1, L"/S /E:130319033915", -9},
                      HubUpdaterEndCase{"HubFlashNotStarted", 2, L"/S /E:130319033915", -9},
                      HubUpdaterEndCase{"NoFirmwareFile", -8, L"/S /E:130319033915", -9},
                      HubUpdaterEndCase{"ShownRunHubNotUpdated", 1, L"/E:130319033915", -9},
                      // The bridge check's failure is what the run ends with first.
                      HubUpdaterEndCase{"BridgeCheckFailsToo", 1, L"/S /E:130319033916", -3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorFlashUpdateTest, HubUpdaterThatCannotStartIsTriedThreeTimesAndTheCheckGoesOn) {
    auto pc = machine(BridgeScenario({kBridge}), {});
    const auto result = pc->run(L"/S /E:130319033916");
    EXPECT_EQ(result.exitCode, -3);
    // Not registered in this machine, HubSetup's program file does not start: three tries, 500 ms apart.
    EXPECT_GE(result.virtualTime, 1500 * sim::kMillisecond);
    EXPECT_TRUE(pc->exists(L"C:\\Velmora\\473.exe"));
}

}  // namespace
