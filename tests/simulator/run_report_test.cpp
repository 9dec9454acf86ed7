// The run report: what a HubFlash run was meant to write, worked out by the simulator from the machine
// before the run, set against what the hubs hold afterwards; the hubs' places; the requests by kind.
#include "sim/report/run_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "common/debug_log.h"
#include "hubflash/app.h"
#include "hubflash/vlmrfilter.h"
#include "hubflash/vlmrfilter_contract.h"
#include "sim/scenarios/hub_controller_scenario.h"
#include "sim/devices/hub_firmware.h"
#include "sim/machine/machine.h"
#include "sim/scenarios/scenario_reader.h"
#include "tests/support/sandbox.h"
#include "tests/support/usb_machine.h"
#include "tests/support/simulated_pc.h"

namespace {

using nlohmann::json;

// Checks how the simulator works out, from a machine's files and command line, which firmware and
// configuration table a run should leave on each hub, and how the report compares that with the
// hubs' images. The first tests go through the file forms and the files that mean nothing. The
// later ones take a RunRecord before the run, change the images by hand or run a function, and
// then ask the record for its report, in that order, because the record holds what was there
// beforehand. The versions are told apart by their last four digits, 0201 or 0101, which decide
// the framing.
const sim::FirmwareVersion kOld = *sim::ParseVersionText("121306000201");
const sim::FirmwareVersion kNewA2 = *sim::ParseVersionText("130509030201");
const sim::FirmwareVersion kNewA1 = *sim::ParseVersionText("130509030101");
constexpr wchar_t kProgramDir[] = L"C:\\Velmora";

// The body is 0x3000 (12288) bytes and the same for the same version, so a test can build the
// expected bytes again and compare them.
os::Bytes Body(const sim::FirmwareVersion& version) { return sim::MakeFirmwareBody(0x3000, version); }

class RunReportTest : public ::testing::Test {
protected:
    // ASSERT_TRUE returns from its function, so this has to be void; a failed write ends only put
    // and marks the test failed, and the test's own lines go on.
    void put(const std::wstring& name, const os::Bytes& bytes) {
        const std::wstring path = std::wstring(kProgramDir) + L"\\" + name;
        machine.files().ensureParents(path);
        std::uint32_t error = 0;
        ASSERT_TRUE(machine.files().write(path, bytes, false, error));
    }

    // The problem text is cleared first, so what a test reads afterwards belongs to this call and
    // not to an earlier one.
    std::optional<sim::MeantFirmware> meant(const std::wstring& commandLine) {
        problem.clear();
        return sim::FindMeantFirmware(machine, kProgramDir, commandLine, problem);
    }

    // Both images start with the old firmware and differ only in their tables, so whether a table
    // is present, and in which image, is what sets the hubs apart.
    std::shared_ptr<sim::HubController> addHub(const std::string& id, const os::Bytes& table0, const os::Bytes& table1) {
        sim::HubControllerConfig config;
        config.id = id;
        config.images[0] = sim::MakeHubImage(table0, sim::FrameFirmware(Body(kOld), true));
        config.images[1] = sim::MakeHubImage(table1, sim::FrameFirmware(Body(kOld), true));
        return sim::AddHubController(machine, std::move(config));
    }

    tests::Sandbox sandbox;
    // Needs the sandbox's path, so it has to stay below it in the class.
    sim::Machine machine{sandbox.path("pc")};
    std::string problem;
};

// --- the firmware file and what it means ---

TEST_F(RunReportTest, NamedPlainFileIsFramedByTheVersionItsNameHolds) {
    // Both files lie in the folder, so the right result shows that the name on the command line
    // chose the file. The names are matched without regard to case, and a leading ./ is accepted.
    put(L"FW_1305_0903_0201.bin", Body(kNewA2));
    put(L"FW_1305_0903_0101.bin", Body(kNewA1));
    const auto a2 = meant(L"/S /U fw_1305_0903_0201.bin /A");
    ASSERT_TRUE(a2) << problem;
    EXPECT_EQ(a2->form, "plain");
    EXPECT_EQ(a2->version, "130509030201");
    // The true here asks for the A2 CRC. The version ending in 0201 gets it; the one ending in
    // 0101, below, is framed without it.
    EXPECT_EQ(a2->framed, sim::FrameFirmware(Body(kNewA2), true));
    EXPECT_FALSE(a2->table);
    const auto a1 = meant(L"/U ./FW_1305_0903_0101.BIN");
    ASSERT_TRUE(a1) << problem;
    EXPECT_EQ(a1->framed, sim::FrameFirmware(Body(kNewA1), false));
}

TEST_F(RunReportTest, FolderSearchTakesTheFirstLowerCaseExtensionThenTheUpperCaseOne) {
    // Written first, yet not found first: a lower-case .bin wins over .BIN, and only when a.bin
    // has been removed is B.BIN taken.
    put(L"B.BIN", Body(kNewA1));
    put(L"a.bin", Body(kNewA2));
    auto found = meant(L"/S");
    ASSERT_TRUE(found) << problem;
    EXPECT_EQ(found->path, L"C:\\Velmora\\a.bin");
    // A found plain file has no version: it is framed without the A2 CRC whatever it holds.
    EXPECT_EQ(found->version, "");
    EXPECT_EQ(found->framed, sim::FrameFirmware(Body(kNewA2), false));

    std::uint32_t error = 0;
    machine.files().remove(L"C:\\Velmora\\a.bin", error);
    found = meant(L"/S");
    ASSERT_TRUE(found) << problem;
    EXPECT_EQ(found->path, L"C:\\Velmora\\B.BIN");
}

// The same package with and without a configuration file as its content; configFile also tells
// whether a table is expected.
struct PackageCase {
    const char* name;
    bool configFile;
};

// RunReportTest takes no parameter itself, so the parameter interface is added beside it and the
// plain tests can share the same fixture.
class PackageMeaningTest : public RunReportTest, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(PackageMeaningTest, LosesItsTrailer) {
    sim::FirmwareFileSpec spec;
    spec.version = kNewA2;
    spec.size = 0x3000;
    spec.form = sim::FirmwareFileSpec::Form::Package;
    spec.packageConfig = GetParam().configFile;
    spec.configSeed = 9;
    // The file's name holds no version, so the version reported below has to come from the
    // package's contents.
    put(L"VLM473xFW.bin", sim::MakeFirmwareFile(spec));
    const auto package = meant(L"");
    ASSERT_TRUE(package) << problem;
    EXPECT_EQ(package->form, "package");
    EXPECT_EQ(package->version, "130509030201");
    // Equal to the framing of the bare body, which shows that neither the trailer nor the wrapped
    // configuration table ends up in the firmware.
    EXPECT_EQ(package->framed, sim::FrameFirmware(sim::MakeFirmwareBody(0x3000, kNewA2), true));
    EXPECT_EQ(package->table.has_value(), GetParam().configFile);
    if (package->table) {
        EXPECT_EQ(*package->table, sim::MakeConfigTable(9));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PackageMeaningTest,
                         ::testing::Values(PackageCase{"PlainBody", false}, PackageCase{"ConfigurationFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Named with /U, the file gives both firmware and table; found by the folder search, it gives the
// firmware alone. The framing is the same both times, with the A2 CRC, unlike a plain file, which
// loses its version when it is found by search.
TEST_F(RunReportTest, ConfigurationFileGivesItsTableOnlyWhenNamed) {
    sim::FirmwareFileSpec spec;
    spec.version = kNewA2;
    spec.size = 0x3000;
    spec.form = sim::FirmwareFileSpec::Form::Config;
    spec.configSeed = 5;
    put(L"Config_130509030201.bin", sim::MakeFirmwareFile(spec));
    const auto named = meant(L"/U Config_130509030201.bin");
    ASSERT_TRUE(named) << problem;
    EXPECT_EQ(named->form, "config");
    EXPECT_EQ(named->table, sim::MakeConfigTable(5));
    EXPECT_EQ(named->framed, sim::FrameFirmware(sim::MakeFirmwareBody(0x3000, kNewA2), true));
    const auto found = meant(L"");
    ASSERT_TRUE(found) << problem;
    EXPECT_FALSE(found->table);
    EXPECT_EQ(found->framed, named->framed);
}

// An empty `file` puts nothing in the folder, which is how the NoFile case is made.
struct NothingMeantCase {
    const char* name;
    std::wstring file;
    os::Bytes bytes;
    std::wstring commandLine;
};

class NothingMeantTest : public RunReportTest, public ::testing::WithParamInterface<NothingMeantCase> {};

// No result must come with a reason; meant clears the problem text beforehand, so the text checked
// here was set by this very search.
TEST_P(NothingMeantTest, SaysWhy) {
    if (!GetParam().file.empty()) put(GetParam().file, GetParam().bytes);
    EXPECT_FALSE(meant(GetParam().commandLine));
    EXPECT_FALSE(problem.empty());
}

// Each case stops at another step: no file, a named file that is missing although another .bin is
// there, an extension other than .bin, a package too short for its trailer, a body of no bytes,
// and a configuration file of 255 bytes, one fewer than its table of 256.
INSTANTIATE_TEST_SUITE_P(
    Cases, NothingMeantTest,
    ::testing::Values(NothingMeantCase{"NoFile", L"", {}, L"/S"},
                      NothingMeantCase{"NamedFileMissing", L"a.bin", {1, 2}, L"/U b.bin"},
                      NothingMeantCase{"OnlyAnotherExtension", L"a.bix", {1, 2}, L""},
                      NothingMeantCase{"PackageShorterThanItsTrailer", L"VLM473xFW.bin", os::Bytes(56, 1), L""},
                      NothingMeantCase{"EmptyBody", L"fw.bin", {}, L""},
                      NothingMeantCase{"ConfigurationFileWithoutItsTable", L"CONFIG_1.bin", os::Bytes(255, 1), L""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the default table ---

TEST(DefaultHubConfigTable, AgreesWithTheProgramsAndChecksItself) {
    const os::Bytes table = sim::DefaultHubConfigTable();
    // The lines below index up to 255, so a wrong size has to end the test here.
    ASSERT_EQ(table.size(), 256u);
    // The sum starts at byte 4 and covers 251 bytes, up to and including byte 254. The 0xAA there
    // is therefore part of the sum, and the first four bytes are not.
    EXPECT_EQ(table[255], sim::ByteSum(table.data() + 4, 251));
    EXPECT_EQ(table[254], 0xAA);
    tests::SimulatedPc pc;
    const hubflash::ConfigTable program = pc.call([](os::System& system) {
        hubflash::CMyHubFlashApp app(system);
        // The table is made for list entry 0, so the list must have an entry before the call.
        app.pUtility.m_HubList.entries.resize(1);
        app.pUtility.vSetMConfigInfo(0);
        return app.pUtility.ConfigTableBuffer();
    });
    EXPECT_EQ(table, os::Bytes(program.begin(), program.end()));
}

// --- the report of hand-made machines ---

TEST_F(RunReportTest, TellsWhichHubHoldsWhatWasMeant) {
    put(L"VLM473xFW.bin", sim::MakePackage(Body(kNewA2), kNewA2, false, {}));
    // 256 bytes of 0xFF stand for an image without a table; the hubs below have a table in both
    // images, in image 1 only, and in neither.
    const os::Bytes blank(256, 0xFF);
    auto right = addHub("right", sim::MakeConfigTable(1), sim::MakeConfigTable(2));
    auto wrong = addHub("wrong", blank, sim::MakeConfigTable(3));
    auto bare = addHub("bare", blank, blank);
    tests::InstallFilterDriver(machine);
    auto tree = tests::PlaceOnRootHub(machine, {"right", "wrong", "bare"});
    machine.startModels();

    // Has to come before the images are changed: the table meant for a hub is picked from what it
    // holds at this moment, image 0 first, then image 1, then the default.
    const sim::RunRecord record = sim::RunRecord::Before(machine, L"HubFlash", L"/S");
    const os::Bytes framed = sim::FrameFirmware(Body(kNewA2), true);
    // "right" holds exactly what was meant in both images: its own image-0 table and the new firmware.
    for (int i : {0, 1}) right->setImage(i, sim::MakeHubImage(sim::MakeConfigTable(1), framed));
    // "wrong": image 0 has the table of image 1 but a firmware one byte off; image 1 lost its table.
    os::Bytes damaged = framed;
    // Flips a single bit, enough for the firmware to count as not as meant while its table is
    // still judged on its own.
    damaged[100] ^= 1;
    // Table 3 came from image 1, and it is now the one meant for image 0 too.
    wrong->setImage(0, sim::MakeHubImage(sim::MakeConfigTable(3), damaged));
    wrong->setImage(1, sim::MakeHubImage(blank, framed));
    // "bare" had no table: the default one is meant.
    bare->setImage(0, sim::MakeHubImage(sim::DefaultHubConfigTable(), framed));

    sim::Machine::RunResult result;
    result.exitCode = 1;
    result.virtualTime = 2500 * sim::kMillisecond;
    const json report = record.report(machine, result, 0);
    EXPECT_EQ(report["exit_code"], 1);
    EXPECT_EQ(report["virtual_time_ms"], 2500.0);
    EXPECT_EQ(report["status_text"], nullptr);
    EXPECT_EQ(report["firmware_file"]["form"], "package");
    EXPECT_EQ(report["firmware_file"]["framed_bytes"], framed.size());
    // The entries are read by index below, in the order in which the hubs were added.
    ASSERT_EQ(report["hub_controllers"].size(), 3u);

    const json& r = report["hub_controllers"][0];
    EXPECT_EQ(r["id"], "right");
    EXPECT_EQ(r["configuration_table_meant"], "image 0");
    // Still the old version, although both images now hold the new firmware: setting an image does
    // not change what the hub is running.
    EXPECT_EQ(r["running_version"], "121306000201");
    EXPECT_EQ(r["position"]["usb3"], json({{"host_controller", "xhci"}, {"depth", 1}, {"port", 1}, {"parent_ports", 6},
                                           {"present", true}}));
    EXPECT_EQ(r["position"]["usb2"]["port"], 2);
    for (const json& image : r["images"]) {
        EXPECT_EQ(image, json({{"firmware_as_meant", true}, {"configuration_table_as_meant", true}}));
    }

    const json& w = report["hub_controllers"][1];
    EXPECT_EQ(w["configuration_table_meant"], "image 1");
    EXPECT_EQ(w["images"][0], json({{"firmware_as_meant", false}, {"configuration_table_as_meant", true}}));
    EXPECT_EQ(w["images"][1], json({{"firmware_as_meant", true}, {"configuration_table_as_meant", false}}));

    const json& b = report["hub_controllers"][2];
    EXPECT_EQ(b["configuration_table_meant"], "default");
    EXPECT_EQ(b["images"][0], json({{"firmware_as_meant", true}, {"configuration_table_as_meant", true}}));
    // Image 1 was never written, so it still holds the old firmware and the blank table, and both
    // answers are false.
    EXPECT_EQ(b["images"][1], json({{"firmware_as_meant", false}, {"configuration_table_as_meant", false}}));
}

TEST_F(RunReportTest, ATableTheFileCarriesIsMeantForEveryHub) {
    // A configuration file wrapped in a package. Its table, from seed 7, differs from the hub's
    // own tables, from seed 1, so the report shows which of them was chosen.
    put(L"VLM473xFW.bin", sim::MakePackage(sim::MakeFirmwareFile([] {
                                               sim::FirmwareFileSpec spec;
                                               spec.version = kNewA2;
                                               spec.form = sim::FirmwareFileSpec::Form::Config;
                                               spec.configSeed = 7;
                                               return spec;
                                           }()),
                                           kNewA2, true, {}));
    auto hub = addHub("hub", sim::MakeConfigTable(1), sim::MakeConfigTable(1));
    const sim::RunRecord record = sim::RunRecord::Before(machine, L"HubFlash", L"");
    ASSERT_TRUE(record.firmware());
    // Takes the framed firmware from the record, so this test is about the table alone. Image 0
    // matches only because the file's table takes precedence over the valid one the hub already
    // had.
    hub->setImage(0, sim::MakeHubImage(sim::MakeConfigTable(7), record.firmware()->framed));
    const json report = record.report(machine, sim::Machine::RunResult{}, 0);
    const json& h = report["hub_controllers"][0];
    EXPECT_EQ(h["configuration_table_meant"], "firmware file");
    EXPECT_EQ(h["images"][0], json({{"firmware_as_meant", true}, {"configuration_table_as_meant", true}}));
    EXPECT_EQ(h["position"]["usb3"], nullptr) << "no tree holds it";
}

TEST_F(RunReportTest, CountsTheRequestsOfTheRunByCodeAndFilterRequest) {
    addHub("hub", sim::MakeConfigTable(1), sim::MakeConfigTable(1));
    tests::InstallFilterDriver(machine);
    tests::PlaceOnRootHub(machine, {"hub"});
    machine.startModels();
    // Requests before the record are not the run's.
    machine.requestStats().count(0x220003, std::nullopt);
    // Counting starts here: the request with code 0x220003 counted just before must not appear in
    // the total or in either breakdown.
    const sim::RunRecord record = sim::RunRecord::Before(machine, L"Test", L"");
    const auto result = machine.runFunction(L"Test", [](os::System& s) {
        common::DebugLog log(s);
        hubflash::CVLMRFILTER0 filter(s, log);
        const os::DeviceHandle h = s.devices().open(L"\\\\.\\USBPDO_10001", hubflash::kFilterDeviceOpenMode);
        std::uint8_t value = 0;
        // Three register reads and the one image read below make the total of 4; opening and
        // closing the device add nothing to it.
        for (int i = 0; i < 3; ++i) filter.RegisterReadWriteCmd(h, 0x07FF, &value, 1, false, 0);
        std::uint8_t chunk[32];
        filter.ReadConfigFWCmd(h, chunk, 0, 0);
        s.devices().close(h);
        return 0;
    });
    ASSERT_FALSE(result.hung);
    const json requests = record.report(machine, result, 0)["requests"];
    EXPECT_EQ(requests["total"], 4);
    // Both kinds travel under one control code, so this breakdown shows a single entry of 4. Only
    // the filter's own request number, checked next, splits it into 3 and 1.
    EXPECT_EQ(requests["by_control_code"], json({{"0x00222014", 4}}));
    EXPECT_EQ(requests["filter_requests"],
              json({{"0x00222014", {{"0x" + sim::HexText(hubflash::REQUEST_REG_READ, 2), 3},
                                    {"0x" + sim::HexText(hubflash::REQUEST_IMAGE_READ, 2), 1}}}}));
    // The record was taken for a program called Test, so no firmware file is looked for and the
    // report gives this reason in its place.
    EXPECT_EQ(record.report(machine, result, 0)["firmware_file"]["problem"], "not a HubFlash run");
}

}  // namespace
