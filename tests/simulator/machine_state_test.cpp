// Saving a simulated machine to its folder and loading it again: a later program sees what an earlier
// one left behind, pending hub work goes on at the same virtual time, and a damaged save is refused.
#include "sim/machine/machine_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/debug_log.h"
#include "hubflash/vlmrfilter.h"
#include "os/processes.h"
#include "os/registry.h"
#include "sim/devices/hub_controller.h"
#include "sim/scenarios/hub_controller_scenario.h"
#include "sim/devices/hub_firmware.h"
#include "tests/support/sandbox.h"
#include "tests/support/usb_machine.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The USB 3.0 side's filter device object of the one hub on the root hub (tests/support/usb_machine.h).
const std::wstring kUsb3 = L"\\\\.\\USBPDO_10001";
// The text is twelve hexadecimal digits. The result is dereferenced unchecked while the program's
// globals are set up, so a literal that does not parse would break the whole test binary before a
// test starts.
const sim::FirmwareVersion kOld = *sim::ParseVersionText("121206000201");
const std::wstring kKey = L"SOFTWARE\\Velmora\\HubFlash";
// Zero bytes in the middle and at the end, plus 0xFF, show up a save that treats registry data as
// text, stops at a zero or trims the tail.
const os::Bytes kValue = {0x07, 0x00, 0xFF, 0x00};
// Written with 0x5A before the save and read back after the load, to show that hub registers
// survive.
constexpr std::uint16_t kRegMark = 0x07FB;
// Reads 1 once a block erase has finished; SaveChangedMachine polls it, and the restart test reads
// it after the hub is back.
constexpr std::uint16_t kRegEraseStatus = 0x07FF;

// What a simulated program works with. Declaration order matters: log is built from system, and
// filter from both, so moving filter up would hand it a log that is not yet constructed.
struct Program {
    os::System& system;
    common::DebugLog log{system};
    hubflash::CVLMRFILTER0 filter{system, log};

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function
    // that returns a value. The 0xEE start value differs from the 1 and 0x5A the tests wait for,
    // so a read that fills nothing in is not taken for success.
    std::uint8_t readRegister(os::DeviceHandle h, std::uint16_t address) {
        std::uint8_t value = 0xEE;
        EXPECT_EQ(filter.RegisterReadWriteCmd(h, address, &value, 1, false, 0), 0);
        return value;
    }
    // Reads one 32-byte chunk. The buffer starts as zeros, so a read that delivers nothing cannot
    // pass for erased flash, which is 0xFF throughout.
    os::Bytes readFlash(os::DeviceHandle h, int image, std::uint32_t offset) {
        std::uint8_t chunk[32] = {};
        EXPECT_EQ(filter.ReadConfigFWCmd(h, chunk, offset, static_cast<std::uint8_t>(image)), 0);
        return os::Bytes(chunk, chunk + 32);
    }
};

// Both image slots get firmware of the same version, so the version reported after a load is kOld
// whichever image the hub runs from.
sim::HubControllerConfig HubConfig() {
    sim::HubControllerConfig c;
    c.id = "hub1";
    for (auto& image : c.images) {
        image = sim::MakeHubImage(sim::MakeConfigTable(1),
                                  sim::FrameFirmware(sim::MakeFirmwareBody(0x6000, kOld), sim::IsA2Version(kOld)));
    }
    // A fault rule that has already been hit must keep its count across the save.
    sim::HubRequestFault fault;
    // The rule hits one request with index 0x6400. SaveChangedMachine uses that hit up, so the
    // same read must succeed after the load; a rule restored without its count would refuse it
    // again.
    fault.match.index = 0x6400;
    fault.match.times = 1;
    c.faults.requests.push_back(fault);
    return c;
}

// A machine with the hub on its root hub and the filter driver installed.
std::shared_ptr<sim::HubController> AddHub(sim::Machine& machine) {
    // The id in HubConfig and the name given to PlaceOnRootHub must both be "hub1". Models are
    // started last, once the driver is installed and the hub has its place.
    auto hub = sim::AddHubController(machine, HubConfig());
    tests::InstallFilterDriver(machine);
    tests::PlaceOnRootHub(machine, {"hub1"});
    machine.startModels();
    return hub;
}

// Each call builds a new Program, so no filter or log state leaks from one run to the next. An
// ASSERT that fails in body leaves only body: the program still returns 0 and the caller carries
// on, though gtest has recorded the failure.
void RunProgram(sim::Machine& machine, std::function<void(Program&)> body) {
    const auto result = machine.runFunction(L"Test", [&](os::System& s) {
        Program program{s};
        body(program);
        return 0;
    });
    ASSERT_FALSE(result.hung);
    ASSERT_EQ(result.exitCode, 0);
}

// Fixture that makes a save and keeps what the hub and the clock held at that moment, for
// comparison with the loaded machine.
class MachineStateTest : public ::testing::Test {
protected:
    // A machine that a first program has changed: a registry value, a read-only file, a copied file with
    // its version record, image 1's first erase block erased and the identity mark set in the hub.
    void SaveChangedMachine() {
        // The machine is local and is gone when this method returns. What a test sees later can
        // therefore come only from the folder, not from objects still in memory.
        sim::Machine machine(folder);
        auto hub = AddHub(machine);
        machine.addListedProcess(L"explorer.exe");
        machine.boxRules().push_back(sim::MessageBoxRule{L"Continue?", os::kIdNo});
        machine.pressDefaultButtonAfterMs() = 1234;
        machine.os().version.minor = 2;
        machine.files().ensureParents(L"C:\\Drivers\\filter.sys");
        std::uint32_t error = 0;
        ASSERT_TRUE(machine.files().write(L"C:\\Drivers\\filter.sys", {1, 2, 3}, false, error));
        // The version is a record kept beside the file, as the three content bytes could not hold
        // one. The copy made below must carry it along, because the later program asks the copy
        // for 1.0.5.0.
        machine.files().setVersion(L"C:\\Drivers\\filter.sys", sim::FileVersion{{1, 0, 5, 0}});
        RunProgram(machine, [](Program& p) {
            ASSERT_EQ(p.system.registry().createKey(kKey), 0);
            ASSERT_EQ(p.system.registry().setValue(kKey, L"LastRun", os::kRegBinary, kValue), 0);
            ASSERT_TRUE(p.system.files().writeFile(L"C:\\Velmora\\log.txt", {'o', 'k'}));
            ASSERT_TRUE(p.system.files().setReadOnly(L"C:\\Velmora\\log.txt", true));
            ASSERT_TRUE(p.system.files().copyFile(L"C:\\Drivers\\filter.sys", L"C:\\Velmora\\filter.sys", false));
            const auto h = p.system.devices().open(kUsb3, hubflash::kFilterDeviceOpenMode);
            std::uint8_t mark = 0x5A;
            // The fifth argument selects writing; the register reads in these tests pass false
            // there.
            ASSERT_EQ(p.filter.RegisterReadWriteCmd(h, kRegMark, &mark, 1, true, 0), 0);
            std::uint8_t word[2] = {};
            EXPECT_NE(p.filter.RegisterReadWriteCmd(h, 0x6400, word, 2, false, 0), 0) << "the fault rule hits once";
            // Image 1, block 0. The loop below sleeps in steps of 100 ms, which lets virtual time
            // advance, until the status register reads 1. Without it the save could catch the
            // erase half way, which is the business of the restart test and not of this one.
            ASSERT_EQ(p.filter.SPIBlockEraseCmd(h, 1, 0), 0);
            while (p.readRegister(h, kRegEraseStatus) != 1) p.system.threads().sleep(100);
        });
        // Taken after the program has ended and before the save, so they describe the state that
        // is written.
        savedTime = machine.scheduler().now();
        savedImages = {hub->image(0), hub->image(1)};
        savedRequests = hub->requestCount();
        sim::SaveMachine(machine);
    }

    // Parses the save as it stands on disk and throws if it is not valid JSON, so it has to run
    // before a test damages the file.
    json ReadSave() {
        std::ifstream in(folder / sim::kSavedMachineFile);
        return json::parse(in);
    }

    // Must stay above folder, whose initializer calls it.
    tests::Sandbox sandbox;
    fs::path folder = sandbox.path("pc");
    sim::Nanos savedTime = 0;
    std::array<os::Bytes, 2> savedImages;
    std::uint64_t savedRequests = 0;
};

// A value set through one interface is checked through the same interface in a second program, so
// the test covers what programs can observe and not just the contents of the save.
TEST_F(MachineStateTest, LaterProgramSeesWhatTheEarlierOneLeft) {
    SaveChangedMachine();
    auto machine = sim::LoadMachine(folder);
    EXPECT_EQ(machine->scheduler().now(), savedTime);
    ASSERT_EQ(machine->models<sim::HubController>().size(), 1u);
    // Loading must not send counted requests to the hub itself, or this number would be higher
    // than the saved one.
    EXPECT_EQ(machine->models<sim::HubController>()[0]->requestCount(), savedRequests);
    EXPECT_EQ(machine->pressDefaultButtonAfterMs(), 1234u);
    RunProgram(*machine, [](Program& p) {
        std::uint32_t type = 0;
        os::Bytes data;
        // The value was stored as "LastRun"; the lower-case spelling checks that names are still
        // compared without case after the load. 64 is the largest size accepted, well above the
        // four bytes stored.
        ASSERT_EQ(p.system.registry().queryValue(kKey, L"lastrun", type, data, 64), 0);
        EXPECT_EQ(type, os::kRegBinary);
        EXPECT_EQ(data, kValue);

        // A full path without wildcards lists just that file, which is how its read-only mark is
        // read.
        const auto entries = p.system.files().list(L"C:\\Velmora\\log.txt");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries[0].readOnly);
        // The mark must also take effect, not merely be listed.
        EXPECT_FALSE(p.system.files().writeFile(L"C:\\Velmora\\log.txt", {'x'}));
        std::uint16_t version[4] = {};
        ASSERT_TRUE(p.system.fileVersion(L"C:\\Velmora\\filter.sys", version));
        EXPECT_EQ(std::vector<std::uint16_t>(version, version + 4), (std::vector<std::uint16_t>{1, 0, 5, 0}));
        EXPECT_EQ(p.system.version().minor, 2u);

        std::vector<os::ProcessEntry> processes;
        ASSERT_TRUE(p.system.processes().list(processes));
        EXPECT_TRUE(std::any_of(processes.begin(), processes.end(),
                                [](const os::ProcessEntry& e) { return e.moduleBaseName == L"explorer.exe"; }));
        // An unanswered Yes/No box gets Yes, its default button, so No can come only from the
        // restored rule.
        EXPECT_EQ(p.system.ui().messageBox(L"Continue?", L"HubFlash", os::kMbYesNo), os::kIdNo);

        // The tree arrived anew when the machine was loaded: new physical device objects, new names.
        EXPECT_EQ(p.system.devices().open(kUsb3, hubflash::kFilterDeviceOpenMode), os::kInvalidDevice);
        // Numbers for device names are not reused: the object that was USBPDO_10001 in the first
        // machine gets a later number here. The next open must use the new name, since the old one
        // was just shown to be gone.
        const auto h = p.system.devices().open(L"\\\\.\\USBPDO_40001", hubflash::kFilterDeviceOpenMode);
        EXPECT_EQ(p.readRegister(h, kRegMark), 0x5A);
        EXPECT_EQ(p.readFlash(h, 1, 0), os::Bytes(32, 0xFF)) << "image 1 stays erased";
        // The counterpart to the line above: image 0 was not erased, so a read that returned 0xFF
        // for everything would fail here.
        EXPECT_NE(p.readFlash(h, 0, 0), os::Bytes(32, 0xFF));
        // The buffer is larger than the version, and only its leading bytes, as many as kOld has,
        // are compared.
        std::uint8_t identification[16] = {};
        ASSERT_EQ(p.filter.Get_Version(h, identification), 0);
        EXPECT_TRUE(std::equal(kOld.begin(), kOld.end(), identification));
        std::uint8_t word[2] = {};
        EXPECT_EQ(p.filter.RegisterReadWriteCmd(h, 0x6400, word, 2, false, 0), 0) << "the fault rule was used up";
    });
}

// Looks at the files themselves and then at the loaded hub, so that a mistake made the same way in
// saving and loading cannot cancel itself out.
TEST_F(MachineStateTest, HubImagesAreSavedByteForByte) {
    SaveChangedMachine();
    for (int i = 0; i < 2; ++i) {
        // File names count models from 1, while the "models" array in the save and models() count
        // from 0. Binary mode keeps line-end translation away from the image bytes.
        std::ifstream in(folder / ("model1-image" + std::to_string(i) + ".bin"), std::ios::binary);
        // The extra parentheses around the first argument are needed: without them C++ reads this
        // line as the declaration of a function.
        const os::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(file, savedImages[i]) << "image " << i;
    }
    auto machine = sim::LoadMachine(folder);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(machine->models<sim::HubController>()[0]->image(i), savedImages[i]) << "image " << i;
    }
}

// Saves while two pieces of hub work are pending, a block erase and a processor restart, and
// checks that both are completed in the loaded machine.
TEST_F(MachineStateTest, AHubRestartingAtTheSaveComesBackOnTimeUnderItsNextName) {
    {
        // The inner scope destroys this machine before the same folder is loaded into a new one.
        sim::Machine machine(folder);
        AddHub(machine);
        RunProgram(machine, [](Program& p) {
            const auto h = p.system.devices().open(kUsb3, hubflash::kFilterDeviceOpenMode);
            // Image 0, block 1. A block spans 0x10000 bytes, so this is the block read back below
            // at offset 0x10000.
            ASSERT_EQ(p.filter.SPIBlockEraseCmd(h, 0, 1), 0);
            std::uint8_t restart = 1;
            // The erase is still running when the processor restarts; the program does not wait for either.
            ASSERT_EQ(p.filter.RegisterReadWriteCmd(h, 0x5810, &restart, 1, true, 0), 0);
        });
        sim::SaveMachine(machine);
    }
    auto machine = sim::LoadMachine(folder);
    auto hub = machine->models<sim::HubController>().at(0);
    EXPECT_FALSE(hub->onBus());
    EXPECT_EQ(hub->deviceName(sim::HubSide::Usb3), L"") << "still off the bus";
    // Capturing hub by reference is fine here because RunProgram does not return before the
    // program has ended.
    RunProgram(*machine, [&hub](Program& p) {
        // Long enough, in virtual milliseconds, for what was left of the restart and of the erase.
        // The name is asked for only afterwards, as it was empty while the hub was away.
        p.system.threads().sleep(1600);
        const std::wstring name = hub->deviceName(sim::HubSide::Usb3);
        EXPECT_EQ(name, L"\\\\.\\USBPDO_40001") << "the root hub took USBPDO-3 when the machine was loaded";
        const auto h = p.system.devices().open(name, hubflash::kFilterDeviceOpenMode);
        ASSERT_NE(h, os::kInvalidDevice);
        EXPECT_EQ(p.readRegister(h, kRegEraseStatus), 1);
        EXPECT_EQ(p.readFlash(h, 0, 0x10000), os::Bytes(32, 0xFF)) << "the erase finished while it was away";
    });
    // The one restart is counted once: 0 would mean that it was lost in the save, 2 that loading
    // had added another.
    EXPECT_EQ(hub->generation(), 1u);
}

// One way to spoil a good save, and a piece of the message that must result.
struct DamageCase {
    const char* name;
    // Gets the parsed save and its folder and may change either. A case that removes or rewrites
    // machine.json itself sets the JSON to null, which tells the test not to write it back over
    // the damage.
    std::function<void(json&, const fs::path&)> damage;
    const char* message;
};

// MachineStateTest is a plain fixture, so the parameter has to come in through the second base.
class DamagedSaveTest : public MachineStateTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedSaveTest, IsRefusedWithAClearMessage) {
    SaveChangedMachine();
    json saved = ReadSave();
    GetParam().damage(saved, folder);
    // For example, "RegistryDataNotHex" edits the JSON, which is dumped here, while "Missing"
    // leaves null, so the deleted file stays deleted.
    if (!saved.is_null()) std::ofstream(folder / sim::kSavedMachineFile) << saved.dump();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // LoadMachine opens it.
    try {
        sim::LoadMachine(folder);
        FAIL() << "a damaged save was loaded";
    } catch (const std::runtime_error& e) {
        // The message names machine.json even when the damage lies in an image file or a drive
        // folder, so the user can tell which save is meant.
        EXPECT_NE(std::string(e.what()).find("machine.json"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Number cases sit at the edges of their types. 4294967298 is 2^32 + 2 and would turn into a chip
// revision of 2 if cut to 32 bits. The clock limit, 3153600000000000000 ns, is 100 years of 365
// days. Counters stop at 2147483647, half the 32-bit range, so a loaded machine can go on counting
// without wrapping. The case names become parts of test names, so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedSaveTest,
    ::testing::Values(
        DamageCase{"Missing",
                   [](json& j, const fs::path& f) {
                       fs::remove(f / sim::kSavedMachineFile);
                       j = nullptr;
                   },
                   "holds no saved machine"},
        DamageCase{"NotJson",
                   [](json& j, const fs::path& f) {
                       std::ofstream(f / sim::kSavedMachineFile) << "{\"format\": ";
                       j = nullptr;
                   },
                   "not valid JSON"},
        DamageCase{"Scenario", [](json& j, const fs::path&) { j = json{{"files", json::array()}}; },
                   "not a saved machine"},
        DamageCase{"NewerFormat", [](json& j, const fs::path&) { j["format_version"] = 3; }, "format_version 3"},
        DamageCase{"SectionMissing", [](json& j, const fs::path&) { j.erase("registry"); }, "registry"},
        DamageCase{"RegistryDataNotHex",
                   [](json& j, const fs::path&) {
                       // Searches by path, so the case does not depend on the order in which keys
                       // are saved. "07zz" has an even number of digits, which leaves the letters
                       // as the only thing wrong.
                       for (auto& key : j["registry"]["keys"]) {
                           if (key["path"] == "SOFTWARE\\Velmora\\HubFlash") key["values"][0]["data"] = "07zz";
                       }
                   },
                   "is not bytes in hexadecimal"},
        DamageCase{"NegativeTime", [](json& j, const fs::path&) { j["virtual_time_ns"] = -5; }, "virtual_time_ns"},
        DamageCase{"ImageTruncated",
                   [](json&, const fs::path& f) { fs::resize_file(f / "model1-image0.bin", 1000); },
                   "holds 1000 bytes"},
        DamageCase{"ImageOutsideTheFolder",
                   [](json& j, const fs::path&) {
                       // The path leads out of the save's folder; a blob entry may be only a bare
                       // file name.
                       j["models"][0]["blobs"]["image1"] = "../model1-image1.bin";
                   },
                   "not a plain file name"},
        DamageCase{"RegisterBeyondTheSpace",
                   [](json& j, const fs::path&) { j["models"][0]["state"]["registers"]["FFFF"] = "0102"; },
                   "runs past the end"},
        DamageCase{"FaultCountsWithoutRules",
                   [](json& j, const fs::path&) { j["models"][0]["state"]["fault_hits"] = json::array(); },
                   "fault counts"},
        DamageCase{"TimeAtTheEndOfTheClock",
                   [](json& j, const fs::path&) { j["virtual_time_ns"] = std::numeric_limits<std::uint64_t>::max(); },
                   "virtual_time_ns: expected a whole number from 0 to 3153600000000000000"},
        DamageCase{"TimeAsHugeReal", [](json& j, const fs::path&) { j["virtual_time_ns"] = 1e300; }, "virtual_time_ns"},
        DamageCase{"DeviceCounterAtTheEnd",
                   [](json& j, const fs::path&) { j["plug_and_play"]["next_devinst"] = 4294967295u; },
                   "next_devinst: expected a whole number from 2 to 2147483647"},
        DamageCase{"DeviceCounterOnTheRoot", [](json& j, const fs::path&) { j["plug_and_play"]["next_devinst"] = 1; },
                   "next_devinst: expected a whole number from 2"},
        DamageCase{"UsbNameCounterAtTheEnd",
                   [](json& j, const fs::path&) { j["plug_and_play"]["next_usb_pdo"] = 4294967295u; }, "next_usb_pdo"},
        DamageCase{"PciNameCounterAtTheEnd",
                   [](json& j, const fs::path&) { j["plug_and_play"]["next_pci_pdo"] = 2147483648u; }, "next_pci_pdo"},
        DamageCase{"ChipRevisionWraps",
                   [](json& j, const fs::path&) { j["models"][0]["config"]["chip_revision"] = 4294967298ull; },
                   "chip_revision"},
        DamageCase{"NestedTooDeep",
                   [](json& j, const fs::path& f) {
                       // The brackets balance, so this is well-formed JSON and only its depth,
                       // 100000 against the 64 allowed, can be the ground for refusal.
                       std::ofstream(f / sim::kSavedMachineFile)
                           << "{\"format\": " << std::string(100000, '[') << std::string(100000, ']') << "}";
                       j = nullptr;
                   },
                   "nested deeper than 64 levels"},
        DamageCase{"ImageIsAFolder",
                   [](json&, const fs::path& f) {
                       // The file has to go first, as a folder cannot be created under a name that
                       // is taken.
                       fs::remove(f / "model1-image0.bin");
                       fs::create_directory(f / "model1-image0.bin");
                   },
                   "model1-image0.bin is not a file"},
        DamageCase{"DriveIsAPlainFile",
                   [](json&, const fs::path& f) {
                       // Drive C: is the folder "C" in the save; a plain file takes its name here.
                       fs::remove_all(f / "C");
                       std::ofstream(f / "C") << "not a drive";
                   },
                   "drive C: C is not a folder"},
        // Counts a machine goes on counting from leave room to count on.
        DamageCase{"RequestCountAtHalfItsRange",
                   [](json& j, const fs::path&) { j["models"][0]["state"]["requests"] = 9223372036854775808ull; },
                   "requests: expected a whole number from 0 to 9223372036854775807"},
        DamageCase{"GenerationAtTheEnd",
                   [](json& j, const fs::path&) { j["models"][0]["state"]["generation"] = 4294967295u; },
                   "generation: expected a whole number from 0 to 2147483647"},
        DamageCase{"ChunkCountAtTheEnd",
                   [](json& j, const fs::path&) { j["models"][0]["state"]["download_chunks"] = 4294967295u; },
                   "download_chunks"},
        DamageCase{"RestartCountAtTheEnd",
                   [](json& j, const fs::path&) { j["models"][0]["state"]["processor_restarts"] = 2147483648u; },
                   "processor_restarts"},
        DamageCase{"FaultSeenCountAtTheEnd",
                   [](json& j, const fs::path&) { j["models"][0]["state"]["fault_hits"][0] = 4294967295u; },
                   "fault_hits: expected a whole number from 0 to 2147483647"},
        DamageCase{"DownloadPastItsImage",
                   [](json& j, const fs::path&) {
                       // The position, 4294967264, is 2^32 - 32: one more 32-byte chunk would wrap
                       // a 32-bit position round to 0. The total is refused at load, before a
                       // download can continue from there.
                       j["models"][0]["state"]["download"] = {
                           {"request", 0x50}, {"image", 0}, {"total", 4294967295u}, {"position", 4294967264u}};
                   },
                   "download total"},
        DamageCase{"PowerOffOnTheBus", [](json& j, const fs::path&) { j["models"][0]["state"]["powered"] = false; },
                   "on the bus without power"},
        // Sizes are checked before a byte is read (a sparse file: nothing is written to disk).
        DamageCase{"ImageOfAGibibyte",
                   [](json&, const fs::path& f) { fs::resize_file(f / "model1-image0.bin", 1ull << 30); },
                   "model1-image0.bin: 1073741824 bytes, more than the 1048576 it may hold"},
        // A link would lead reads and writes outside the folder: refused before anything is read.
        DamageCase{"LinkToAFolderOutside",
                   [](json&, const fs::path& f) { fs::create_directory_symlink(f.parent_path(), f / "C" / "Outside"); },
                   "C/Outside is a symbolic link"},
        DamageCase{"ImageALink",
                   [](json&, const fs::path& f) {
                       // The image keeps its right bytes and size, just in another place, so the
                       // link itself is the only thing to object to.
                       fs::rename(f / "model1-image0.bin", f.parent_path() / "image0.bin");
                       fs::create_symlink(f.parent_path() / "image0.bin", f / "model1-image0.bin");
                   },
                   "model1-image0.bin is a symbolic link"},
        DamageCase{"ErasedBlockOutOfRange",
                   [](json& j, const fs::path&) {
                       // Blocks 0 and 1 are erased in the tests above, so 2 is the first number
                       // out of range.
                       j["models"][0]["state"]["erase"] = {
                           {"image", 0}, {"block", 2}, {"ends_at_ns", 1}, {"never_ends", false}};
                   },
                   "erase block"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// simpc loads a copy of the folder the user named; its messages name that folder, not the copy.
TEST_F(MachineStateTest, MessagesNameTheFolderTheUserGave) {
    SaveChangedMachine();
    fs::resize_file(folder / "model1-image1.bin", 10);
    try {
        // The second argument replaces the real folder in messages only; the files are still read
        // from the first.
        sim::LoadMachine(folder, "my-pc");
        FAIL() << "a damaged save was loaded";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        // rfind with position 0 can match only at the start, so this checks a prefix: the given
        // name must open the message.
        EXPECT_EQ(message.rfind("saved machine my-pc/machine.json: ", 0), 0u) << message;
        EXPECT_NE(message.find("holds 10 bytes"), std::string::npos) << message;
        // The real path must not turn up anywhere, including the part of the message about the
        // image.
        EXPECT_EQ(message.find(folder.string()), std::string::npos) << message;
    }
}

}  // namespace
