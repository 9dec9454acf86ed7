// The simulated hub controller, driven through the program's own command layer inside a simulated PC:
// flash round trips, erase status, boot rules after a reset, the two sides, the command sets, faults and
// the time it all takes; and, with requests built byte by byte, what the filter driver and the chip refuse:
// wrong layouts, a second hub's firmware download while one is open, an image kind the chip does not
// boot, a download that does not fit.
#include "sim/devices/hub_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <nlohmann/json.hpp>

#include "common/debug_log.h"
#include "hubflash/vlmrfilter.h"
#include "sim/scenarios/hub_controller_scenario.h"
#include "sim/devices/hub_firmware.h"
#include "sim/machine/machine.h"
#include "sim/scenarios/scenario.h"
#include "tests/support/sandbox.h"
#include "tests/support/usb_machine.h"

namespace {

using hubflash::CVLMRFILTER0;

// The filter device objects of the one hub a test places on the root hub (tests/support/usb_machine.h).
const std::wstring kUsb3 = L"\\\\.\\USBPDO_10001";
// A restart gives the hub new device objects, so the name opened before a reset goes dead and the
// hub comes back as number 30001, with its USB 2 side at 40001. Tests that reset the hub must
// reopen it under these names; they hold for the first return only.
const std::wstring kUsb3AfterReset = L"\\\\.\\USBPDO_30001";
const std::wstring kUsb2 = L"\\\\.\\USBPDO_20001";
const std::wstring kUsb2AfterReset = L"\\\\.\\USBPDO_40001";

// Twelve hexadecimal digits make six version bytes, here 12 12 06 00 02 01. ParseVersionText
// returns an empty optional for text it can't read, so the dereference depends on these literals
// being well formed.
const sim::FirmwareVersion kOld = *sim::ParseVersionText("121206000201");
// Differs from kOld in the second byte alone (0x13 against 0x12), so a test that compares the
// first six bytes of the identification block can tell which firmware is running.
const sim::FirmwareVersion kNew = *sim::ParseVersionText("121306000201");
// Handed to the model as its ROM version, so reading it back means that neither flash image was
// booted.
const sim::FirmwareVersion kRom = *sim::ParseVersionText("000000000001");

// `size` counts the body only. The frame adds two length bytes in front and a marker and a
// checksum byte behind, plus four CRC bytes for the A2 kind, so the default 0x6000 becomes 0x6008
// bytes for kNew. The length field has 16 bits, which limits the body to 0xFFFF.
os::Bytes Framed(const sim::FirmwareVersion& v, std::size_t size = 0x6000) {
    return sim::FrameFirmware(sim::MakeFirmwareBody(size, v), sim::IsA2Version(v));
}

// Does no range check: offset + length must not pass b.size(). That's why tests assert the size of
// a block read from the hub before they slice it, since a failed read yields an empty vector.
os::Bytes Slice(const os::Bytes& b, std::size_t offset, std::size_t length) {
    return os::Bytes(b.begin() + offset, b.begin() + offset + length);
}

// What the program side of a test does: the command layer on a simulated process's seam.
struct Program {
    // Must stay the first member: log and filter are initialised from it in declaration order. It
    // is a reference, so a Program must not outlive the simulated process it was built for.
    os::System& system;
    common::DebugLog log{system};
    CVLMRFILTER0 filter{system, log};

    // Yields os::kInvalidDevice for a name that isn't there at the moment, which tests use to see
    // whether the hub is on the bus.
    os::DeviceHandle open(const std::wstring& name) { return system.devices().open(name, hubflash::kFilterDeviceOpenMode); }

    // Polls the erase status as the hub device object does: one read, then 100 ms.
    bool waitErased(os::DeviceHandle h, int maxPolls) {
        // The limit is maxPolls times 100 ms of simulated time, so 100 polls allow 10 s. The
        // status is read before the first sleep, so flash that is already idle returns at once.
        for (int i = 0; i < maxPolls; ++i) {
            std::uint8_t status = 0;
            // A failed status read gives the same false as running out of polls. Callers can't
            // tell a vanished hub from an erase that is still going on.
            if (filter.RegisterReadWriteCmd(h, 0x07FF, &status, 1, false, 0) != 0) return false;
            if (status == 1) return true;
            // Simulated time has to move on for the erase to finish; a loop without this sleep
            // would mostly spend its polls on a busy flash.
            system.threads().sleep(100);
        }
        return false;
    }

    // Erases blocks 0 and 1 of one image in turn, waiting for each, because the flash is busy
    // while a block erase runs. Returns 0, the command's own error code, or -100 when the command
    // was accepted but completion was never seen.
    int eraseImage(os::DeviceHandle h, int image) {
        for (std::uint8_t block : {0, 1}) {
            if (int ret = filter.SPIBlockEraseCmd(h, static_cast<std::uint8_t>(image), block)) return ret;
            if (!waitErased(h, 100)) return -100;
        }
        return 0;
    }

    // Reads `length` bytes of an image from `offset` in 32-byte requests; empty on failure.
    os::Bytes read(os::DeviceHandle h, int image, std::uint32_t offset, std::size_t length) {
        // Whole 32-byte chunks are collected and the surplus cut at the end: 0x512B bytes take 650
        // requests, which fetch 20800 bytes, of which 20779 are kept. The last chunk is read in
        // full, so it too must lie inside the image area, even when only part of it is wanted.
        os::Bytes out;
        for (std::uint32_t at = offset; out.size() < length; at += 32) {
            std::uint8_t chunk[32];
            // One failed request throws away everything read so far, so a comparison with the
            // expected bytes fails instead of passing on a prefix.
            if (filter.ReadConfigFWCmd(h, chunk, at, static_cast<std::uint8_t>(image)) != 0) return {};
            out.insert(out.end(), chunk, chunk + 32);
        }
        out.resize(length);
        return out;
    }

    // Returns the 16-byte identification block, or an empty vector if the command fails. Its first
    // six bytes are the running version. Get_Version also settles filter.m_iCommandSet on the way,
    // which the command set tests look at.
    os::Bytes version(os::DeviceHandle h) {
        std::uint8_t block[16] = {};
        if (filter.Get_Version(h, block) != 0) return {};
        return os::Bytes(block, block + 16);
    }
};

// Each test builds a configuration, calls Add to bring the hub up, drives it inside Run, and then
// checks captured results and the model's state from outside. Tests may change the configuration
// only before Add, which takes it over.
class HubControllerTest : public ::testing::Test {
protected:
    // The baseline is two identical bootable images holding the old firmware. Several tests call
    // Config() again afterwards to get the expected untouched contents, so it must return the same
    // bytes on every call.
    static sim::HubControllerConfig Config() {
        sim::HubControllerConfig c;
        c.romVersion = kRom;
        // An image holds the 256-byte configuration table at offset 0 and the framed firmware from
        // 0x100; the offsets used in the tests below rest on that layout.
        c.images[0] = sim::MakeHubImage(sim::MakeConfigTable(1), Framed(kOld));
        c.images[1] = sim::MakeHubImage(sim::MakeConfigTable(1), Framed(kOld));
        return c;
    }

    void Add(sim::HubControllerConfig config) {
        // Copied before the move below, which may leave config.id empty, while PlaceOnRootHub
        // still needs it.
        const std::string id = config.id;
        hub = sim::AddHubController(machine, std::move(config));
        tests::InstallFilterDriver(machine);
        tests::PlaceOnRootHub(machine, {id});
        // Comes last, once the hub, the driver and the place on the root hub exist. The hub has
        // booted by the time Add returns: the chip tests check bootedImage() without running any
        // program.
        machine.startModels();
    }

    // Runs `body` as a simulated program and expects it to end.
    sim::Machine::RunResult Run(std::function<void(Program&)> body) {
        // Captures `body` by reference, which works because runFunction delivers the finished
        // result before Run returns. Test bodies hand their results out the same way, through
        // captured locals that are checked after Run.
        const auto result = machine.runFunction(L"Test", [&](os::System& s) {
            Program program{s};
            body(program);
            return 0;
        });
        // A body stuck in a wait is reported here as a failure of the test. It is an EXPECT, so
        // the result still goes back to the caller.
        EXPECT_FALSE(result.hung);
        return result;
    }

    tests::Sandbox sandbox;
    // Declared after sandbox because the machine lives in a directory of it; destruction runs the
    // other way, so the machine is gone before its directory.
    sim::Machine machine{sandbox.path("pc")};
    // Null until Add is called. The tests that place their hubs themselves, with AddHubController
    // or a scenario, don't set it.
    std::shared_ptr<sim::HubController> hub;
};

// --- flash round trips ---

class HubImageRoundTripTest : public HubControllerTest, public ::testing::WithParamInterface<int> {};

// Follows the order an update uses: erase, table, firmware, read back. The erase can't be left
// out, because a download can only clear bits of the flash.
TEST_P(HubImageRoundTripTest, FramedFirmwareAndTableReadBackIdentical) {
    Add(Config());
    const int image = GetParam();
    const os::Bytes framed = Framed(kNew, 0x5123);  // a partial last chunk
    const os::Bytes table = sim::MakeConfigTable(42);
    // The results start at 1, which is not the expected 0, so a body that ends early can't pass
    // for a success.
    int erase = 1, config = 1, firmware = 1;
    os::Bytes tableBack, firmwareBack;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        erase = p.eraseImage(h, image);
        config = p.filter.DownLoadCMD(h, table.data(), 256, hubflash::REQUEST_CONFIG_DOWNLOAD,
                                      static_cast<std::uint8_t>(image));
        firmware = p.filter.DownLoadCMD(h, framed.data(), static_cast<std::uint32_t>(framed.size()),
                                        hubflash::REQUEST_FW_DOWNLOAD, static_cast<std::uint8_t>(image));
        // The table and the firmware are read back separately, at 0 and at 0x100, to show that the
        // second download didn't disturb the first.
        tableBack = p.read(h, image, 0, 256);
        firmwareBack = p.read(h, image, 0x100, framed.size());
        p.system.devices().close(h);
    });
    EXPECT_EQ(erase, 0);
    EXPECT_EQ(config, 0);
    EXPECT_EQ(firmware, 0);
    EXPECT_EQ(tableBack, table);
    EXPECT_EQ(firmwareBack, framed);
    // The zero padding of the last chunk is not written, and the other image is untouched.
    const os::Bytes flash = hub->image(image);
    // With its A2 framing the firmware has 0x512B bytes, so the last chunk carries 11 of them and
    // 21 bytes of padding. Offset 0x522B is the first padding byte and must still be in the erased
    // state.
    EXPECT_EQ(flash[0x100 + framed.size()], 0xFF);
    EXPECT_EQ(hub->image(1 - image), Config().images[1 - image]);
}

INSTANTIATE_TEST_SUITE_P(Images, HubImageRoundTripTest, ::testing::Values(0, 1));

// Register 0x07FF reads 1 while the flash is idle and 0 while a block erase is running. Both byte
// variables start at 0xEE, a value that neither state produces, so a read that never filled them
// shows up.
TEST_F(HubControllerTest, EraseReportsCompletionThroughTheStatusRegister) {
    Add(Config());
    std::uint8_t before = 0xEE, during = 0xEE;
    int readDuring = 0, polls = 0;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        p.filter.RegisterReadWriteCmd(h, 0x07FF, &before, 1, false, 0);
        p.filter.SPIBlockEraseCmd(h, 0, 0);
        p.filter.RegisterReadWriteCmd(h, 0x07FF, &during, 1, false, 0);
        std::uint8_t chunk[32];
        readDuring = p.filter.ReadConfigFWCmd(h, chunk, 0, 0);  // the flash is busy
        std::uint8_t status = 0;
        // Sleeps first and reads afterwards, so the polls fall a little after 100, 200, 300 and
        // 400 ms, and the fourth is the first to find the 400 ms erase finished. The bound of 100
        // keeps a broken model from looping for ever.
        while (status != 1 && polls < 100) {
            p.system.threads().sleep(100);
            p.filter.RegisterReadWriteCmd(h, 0x07FF, &status, 1, false, 0);
            ++polls;
        }
    });
    EXPECT_EQ(before, 1);
    EXPECT_EQ(during, 0);
    EXPECT_EQ(readDuring, -1);
    EXPECT_EQ(polls, 4);  // a 400 ms block erase
    const os::Bytes flash = hub->image(0);
    // Only the block named in the command is checked; block 1 of the image was not erased.
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + sim::kHubEraseBlockSize, [](auto b) { return b == 0xFF; }));
}

// A read must lie wholly inside the image area; offsets near 2^32 must not wrap past the check.
struct ImageReadCase {
    std::uint32_t offset;
    int result;
};

class HubImageReadBoundsTest : public HubControllerTest, public ::testing::WithParamInterface<ImageReadCase> {};

// Runs against image 1 with a single raw read, not Program::read, because the result code itself
// is under test. The data is compared only for accepted offsets.
TEST_P(HubImageReadBoundsTest, ReadsOnlyInsideTheImage) {
    Add(Config());
    int result = 1;
    std::uint8_t chunk[32] = {};
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        result = p.filter.ReadConfigFWCmd(h, chunk, GetParam().offset, 1);
    });
    EXPECT_EQ(result, GetParam().result);
    if (result == 0) {
        EXPECT_EQ(os::Bytes(chunk, chunk + 32), Slice(Config().images[1], GetParam().offset, 32));
    }
}

// The area is 0x20000 bytes long, so 0x20000 - 32 is the last offset that fits, and 16 bytes
// further half the chunk would lie outside. In 32-bit arithmetic 0xFFFFFFF0 + 32 gives 0x10, which
// would look like a valid end if the check added before comparing.
INSTANTIATE_TEST_SUITE_P(Offsets, HubImageReadBoundsTest,
                         ::testing::Values(ImageReadCase{0x100, 0}, ImageReadCase{0x20000 - 32, 0},
                                           ImageReadCase{0x20000 - 16, -1}, ImageReadCase{0x20000, -1},
                                           ImageReadCase{0xFFFFFFF0u, -1}, ImageReadCase{0xFFFFFFFFu, -1}));

// Leaves out the erase on purpose. The flash model only turns ones into zeros, as NOR flash does,
// so the result is the AND of the old and the new byte: 0xF0 written over 0x0F would leave 0x00.
TEST_F(HubControllerTest, WritingOverUnerasedFlashDoesNotReadBack) {
    Add(Config());
    const os::Bytes table = sim::MakeConfigTable(42);
    os::Bytes back;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        p.filter.DownLoadCMD(h, table.data(), 256, hubflash::REQUEST_CONFIG_DOWNLOAD, 0);
        back = p.read(h, 0, 0, 256);
    });
    // Asserted, not merely expected, because the loop below indexes 256 bytes and a failed read
    // returns none.
    ASSERT_EQ(back.size(), 256u);
    EXPECT_NE(back, table);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(back[i], table[i] & sim::MakeConfigTable(1)[i]) << i;
}

// DownLoadCMDOld takes no image number, so the table has to turn up in image 0. No erase precedes
// it, yet the table is expected to read back exactly, unlike the vendor download in the test
// above, which leaves a mix of old and new bits.
TEST_F(HubControllerTest, LegacyConfigurationDownloadLandsInImageZero) {
    auto c = Config();
    c.commandSet = sim::HubCommandSet::Legacy;
    Add(c);
    const os::Bytes table = sim::MakeConfigTable(9);
    int result = 1, vendor = 0;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        result = p.filter.DownLoadCMDOld(h, table.data(), 256, hubflash::REQUEST_CONFIG_DOWNLOAD);
        vendor = p.filter.DownLoadCMD(h, table.data(), 256, hubflash::REQUEST_CONFIG_DOWNLOAD, 0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(vendor, -12);  // the legacy controller stalls vendor requests
    EXPECT_EQ(Slice(hub->image(0), 0, 256), table);
}

// --- reset and boot ---

struct HubBootCase {
    // One reset with two given images and what the hub must run afterwards. The text becomes the
    // test's name suffix, so it may contain only letters, digits and underscores and must be
    // unique within the suite.
    const char* name;
    os::Bytes image0;  // framed firmware, or empty for a blank image
    os::Bytes image1;
    // Passed on to SendCpuResetByFilterDriver: 0 sends the reset command, 1 goes through the
    // registers.
    int registerMethod;
    bool clearStartPosition;  // the register method as the program does it; false: trigger alone
    sim::FirmwareVersion expected;
    // Empty when neither image was booted, either because the ROM is running or because the old
    // code was kept.
    std::optional<int> booted;
};

// Takes the frame by value, so the shared kNewA2 stays intact. Inverting the whole byte makes sure
// it really changes, whatever it held. `at` must lie inside the frame.
os::Bytes Damaged(os::Bytes framed, std::size_t at) {
    framed[at] ^= 0xFF;
    return framed;
}

class HubBootTest : public HubControllerTest, public ::testing::WithParamInterface<HubBootCase> {};

// Resets the hub, waits for it to return, and reads the version through the new device name. Both
// the reported version and the model's booted image are checked, because kOld can mean either a
// fallback to image 1 or old code that was never replaced.
TEST_P(HubBootTest, ReportsTheVersionOfTheFirstValidImage) {
    const auto& c = GetParam();
    auto config = Config();
    config.images[0] = sim::MakeHubImage({}, c.image0);
    config.images[1] = sim::MakeHubImage({}, c.image1);
    // Sets what the hub runs before the reset independently of the flash, so a restart that loads
    // nothing new can be recognised by kOld together with an empty booted image.
    config.runningVersion = kOld;
    Add(config);
    os::DeviceHandle oldName = 0;
    os::Bytes id;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        // Writes only the trigger register, without the step that clears the start position. The
        // other branch leaves the whole sequence to the command layer, for either method.
        if (c.registerMethod && !c.clearStartPosition) {
            std::uint8_t one = 1;
            p.filter.RegisterReadWriteCmd(h, 0x5810, &one, 1, true, 0);
        } else {
            p.filter.SendCpuResetByFilterDriver(h, c.registerMethod);
        }
        p.system.devices().close(h);
        // Longer than the 1.5 s the hub stays off the bus; with a shorter wait the open below
        // would find nothing.
        p.system.threads().sleep(2000);
        oldName = p.open(kUsb3);
        const auto again = p.open(kUsb3AfterReset);
        id = p.version(again);
    });
    EXPECT_EQ(oldName, os::kInvalidDevice);
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(Slice(id, 0, 6), os::Bytes(c.expected.begin(), c.expected.end()));
    // These three bytes are the same in every case, whether an image, the ROM or the old code is
    // running.
    EXPECT_EQ(Slice(id, 8, 3), (os::Bytes{0x04, 0x07, 0x03}));
    EXPECT_EQ(Slice(id, 11, 2), (os::Bytes{0xFF, 0xFF}));  // the identity mark is gone
    EXPECT_EQ(hub->bootedImage(), c.booted);
    EXPECT_EQ(hub->resetCount(), 1u);
}

// Defined after kNew in the same file, and so initialised after it; moved above it, the frame
// would be built from a version not yet set.
const os::Bytes kNewA2 = Framed(kNew);
// The same body and version without the CRC, so the kind of framing is the only thing that can
// make the chip turn it down.
const os::Bytes kNewPlain = sim::FrameFirmware(sim::MakeFirmwareBody(0x6000, kNew), false);
// Must equal the default size of Framed, since the damage offsets below are counted from it. In an
// A2 frame the marker sits at 2 + kBody (0x6002), the checksum at 0x6003 and the CRC at 0x6004 to
// 0x6007.
const std::size_t kBody = 0x6000;

// Each damaged frame breaks one part: offset 1 turns the length 0x6000 into 0x9F00, 2 + 0x100
// changes a body byte with the framing left alone, and 2 + kBody + 3 hits the second CRC byte.
// Image 0 is tried first, image 1 next, and the ROM runs if both fail. In the last case the new
// image is valid but isn't loaded.
INSTANTIATE_TEST_SUITE_P(
    Images, HubBootTest,
    ::testing::Values(
        HubBootCase{"CommandMethod", kNewA2, kNewA2, 0, true, kNew, 0},
        HubBootCase{"RegisterMethod", kNewA2, kNewA2, 1, true, kNew, 0},
        HubBootCase{"PlainImageOnAnA2ChipRunsTheRom", kNewPlain, {}, 0, true, kRom, std::nullopt},
        HubBootCase{"BadChecksumFallsBackToImageOne", Damaged(kNewA2, 2 + kBody + 1), Framed(kOld), 0, true, kOld, 1},
        HubBootCase{"BadCrcFallsBackToImageOne", Damaged(kNewA2, 2 + kBody + 3), Framed(kOld), 0, true, kOld, 1},
        HubBootCase{"BadMarkerFallsBackToImageOne", Damaged(kNewA2, 2 + kBody), Framed(kOld), 0, true, kOld, 1},
        HubBootCase{"BadBodyFallsBackToImageOne", Damaged(kNewA2, 2 + 0x100), Framed(kOld), 0, true, kOld, 1},
        HubBootCase{"WrongLengthField", Damaged(kNewA2, 1), Framed(kOld), 0, true, kOld, 1},
        HubBootCase{"NoValidImageRunsTheRom", {}, Damaged(kNewA2, 2 + kBody + 1), 0, true, kRom, std::nullopt},
        HubBootCase{"TriggerWithoutStartPositionKeepsTheOldCode", kNewA2, kNewA2, 1, false, kOld, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Brackets the 1.5 s reset time: the new name must be missing after 1000 ms and present after 1600
// ms. A change to the model's reset time has to keep both points on their sides.
TEST_F(HubControllerTest, HubIsOffTheBusForTheResetTime) {
    Add(Config());
    os::DeviceHandle early = 0, late = 0;
    Run([&](Program& p) {
        p.filter.SendCpuResetByFilterDriver(p.open(kUsb3), 0);
        p.system.threads().sleep(1000);
        early = p.open(kUsb3AfterReset);
        p.system.threads().sleep(600);
        late = p.open(kUsb3AfterReset);
    });
    EXPECT_EQ(early, os::kInvalidDevice);
    EXPECT_NE(late, os::kInvalidDevice);
    // The USB 2 side goes through the reset as well and gets a new name of its own.
    EXPECT_EQ(hub->deviceName(sim::HubSide::Usb2), kUsb2AfterReset);
}

// A handle belongs to the device object of one boot. The first request fails while the hub is
// away; the second comes 3 s later, when the hub is back, and must still fail because the handle
// isn't carried over to the new object.
TEST_F(HubControllerTest, RequestOnAHandleOfTheOldBootFails) {
    Add(Config());
    std::uint8_t byte = 0;
    int beforeReturn = 0, afterReturn = 0;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        p.filter.SendCpuResetByFilterDriver(h, 0);
        beforeReturn = p.filter.RegisterReadWriteCmd(h, 0x5820, &byte, 1, false, 0);
        p.system.threads().sleep(3000);
        afterReturn = p.filter.RegisterReadWriteCmd(h, 0x5820, &byte, 1, false, 0);
    });
    EXPECT_EQ(beforeReturn, -1);
    EXPECT_EQ(afterReturn, -1);
}

// --- the two sides ---

TEST_F(HubControllerTest, BothSidesShareRegistersButNotDescriptors) {
    auto c = Config();
    // Given to the USB 2 side alone, so reading it through the other handle proves that each side
    // has its own strings.
    c.usb2.strings[2] = L"USB2.0 Hub";
    Add(c);
    std::uint8_t mark[4] = {};
    std::uint8_t d3[18] = {}, d2[18] = {};
    char product2[44] = {};
    Run([&](Program& p) {
        const auto h3 = p.open(kUsb3);
        const auto h2 = p.open(kUsb2);
        std::uint8_t v = 0x5A, digit = '3';
        // Written one byte at a time through the USB 3 side and read through the USB 2 side, which
        // shows a single register file behind both. Counted from 0x07F0 these are offsets 11 and
        // 12, the mark that the boot test finds reset to 0xFF.
        p.filter.RegisterReadWriteCmd(h3, 0x07FB, &v, 1, true, 0);
        p.filter.RegisterReadWriteCmd(h3, 0x07FC, &digit, 1, true, 0);
        p.filter.RegisterReadWriteCmd(h2, 0x07FB, mark, 4, false, 0);
        p.filter.Get_Descriptor(h3, d3);
        p.filter.Get_Descriptor(h2, d2);
        // Asks for 43 characters into a zeroed buffer of 44, so a terminator remains for the
        // string comparison below.
        p.filter.Get_StringDescriptor(h2, product2, 43, 2);
    });
    EXPECT_EQ(mark[0], 0x5A);
    EXPECT_EQ(mark[1], '3');
    // Descriptor fields are little-endian 16-bit values: bytes 2 and 3 hold the USB version, 8 and
    // 9 the vendor, 10 and 11 the product. The sides share the vendor 0x7408 but differ in version
    // and product.
    EXPECT_EQ(d3[2] | (d3[3] << 8), 0x0300);
    EXPECT_EQ(d2[2] | (d2[3] << 8), 0x0210);
    EXPECT_EQ(d3[8] | (d3[9] << 8), 0x7408);
    EXPECT_EQ(d3[10] | (d3[11] << 8), 0x3473);
    EXPECT_EQ(d2[10] | (d2[11] << 8), 0x2473);
    EXPECT_STREQ(product2, "USB2.0 Hub");
}

TEST_F(HubControllerTest, RegistersTheProgramsUse) {
    auto c = Config();
    c.chipRevision = 0x12;
    Add(c);
    std::uint8_t revision = 0, port = 0, control = 0;
    std::uint8_t word[2] = {};
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        p.filter.RegisterReadWriteCmd(h, 0x5820, &revision, 1, false, 0);
        // The update worker's preparation: read, change, write back.
        p.filter.RegisterReadWriteCmd(h, 0x3611, &port, 1, false, 0);
        // Keeps the low six bits and sets the top two to binary 10. The expected 0x87 therefore
        // also shows that the low bits, 0x07, survived the read and the write back.
        port = static_cast<std::uint8_t>((port & 0x3F) | 0x80);
        p.filter.RegisterReadWriteCmd(h, 0x3611, &port, 1, true, 0);
        p.filter.RegisterReadWriteCmd(h, 0x3100, &control, 1, false, 0);
        // Clears bit 2 only; the expected 0x0A is binary 1010, with its neighbours still set.
        control &= 0xFB;
        p.filter.RegisterReadWriteCmd(h, 0x3100, &control, 1, true, 0);
        // Two bytes at 0x6400 travel as one little-endian word, CD AB for 0xABCD. The layout tests
        // below show that the driver takes the word request at this address but refuses it at
        // 0x3000.
        std::uint8_t set[2] = {0xCD, 0xAB};
        p.filter.RegisterReadWriteCmd(h, 0x6400, set, 2, true, 0);
        p.filter.RegisterReadWriteCmd(h, 0x6400, word, 2, false, 0);
        std::uint8_t version = 0x99;  // the identification block is read only
        // The write is sent, but the value 0x99 must not stick: afterwards the register still
        // holds the first version byte, 0x12.
        p.filter.RegisterReadWriteCmd(h, 0x07F0, &version, 1, true, 0);
    });
    EXPECT_EQ(revision, 0x12);
    EXPECT_EQ(hub->reg(0x3611), 0x87);
    EXPECT_EQ(hub->reg(0x3100), 0x0A);
    EXPECT_EQ(word[0] | (word[1] << 8), 0xABCD);
    EXPECT_EQ(hub->reg(0x07F0), kOld[0]);
}

// --- command sets ---

struct HubCommandSetCase {
    const char* name;
    sim::HubCommandSet set;
    int result;
    // The value expected in m_iCommandSet after Get_Version: 0 for the current set, 1 for the
    // legacy set, -1 when neither was answered.
    int commandSet;
};

class HubCommandSetTest : public HubControllerTest, public ::testing::WithParamInterface<HubCommandSetCase> {};

// Get_Version isn't told which set the hub speaks; it has to find out from the answers and leave
// the outcome in m_iCommandSet. The descriptor is asked for first, before any set has been
// settled, because it must work with all three kinds of hub.
TEST_P(HubCommandSetTest, GetVersionFindsWhatTheHubAnswers) {
    auto c = Config();
    c.commandSet = GetParam().set;
    Add(c);
    int result = 0, commandSet = 0, descriptor = 1;
    std::uint8_t block[16] = {};
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        std::uint8_t d[18];
        descriptor = p.filter.Get_Descriptor(h, d);
        result = p.filter.Get_Version(h, block);
        commandSet = p.filter.m_iCommandSet;
    });
    EXPECT_EQ(descriptor, 0);  // every hub answers its descriptors
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(commandSet, GetParam().commandSet);
    if (result == 0) {
        EXPECT_EQ(os::Bytes(block, block + 6), os::Bytes(kOld.begin(), kOld.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, HubCommandSetTest,
                         ::testing::Values(HubCommandSetCase{"Current", sim::HubCommandSet::Current, 0, 0},
                                           HubCommandSetCase{"Legacy", sim::HubCommandSet::Legacy, 0, 1},
                                           HubCommandSetCase{"None", sim::HubCommandSet::None, -1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- faults ---

TEST_F(HubControllerTest, RequestFaultsHitTheMatchingRequestsOnly) {
    // Four rules act side by side, each with its own match. A field that is left unset matches
    // anything, and `skip` lets that many matching requests through before the rule acts. The
    // program below is ordered so that each rule meets the requests meant for it.
    auto c = Config();
    sim::HubRequestFault fail;
    fail.match.controlCode = hubflash::IOCTL_VLMRFILTER_VENDOR_IN;
    fail.match.request = hubflash::REQUEST_IMAGE_READ;
    // Skipping two and hitting once picks the third image read. The rule is then used up, so the
    // later read at 0x140, which it also matches, goes through.
    fail.match.skip = 2;
    fail.match.times = 1;
    fail.error = 1117;
    sim::HubRequestFault genFailure;
    genFailure.match.request = hubflash::REQUEST_FW_DOWNLOAD;
    // The 200-byte payload needs seven chunks; three are let through and the fourth fails, which
    // ends the download with -12.
    genFailure.match.skip = 3;
    sim::HubRequestFault shortReply;
    shortReply.kind = sim::HubRequestFault::Kind::ShortReply;
    shortReply.match.controlCode = hubflash::IOCTL_VLMRFILTER_BASIC;
    shortReply.match.request = 1;
    // The device descriptor has 18 bytes, so a reply of 8 must be reported as a failure and not
    // taken as a complete descriptor.
    shortReply.bytes = 8;
    sim::HubRequestFault corrupt;
    corrupt.kind = sim::HubRequestFault::Kind::CorruptData;
    corrupt.match.request = hubflash::REQUEST_IMAGE_READ;
    // Tied to one offset, so the four reads at offset 0 don't meet it. Here `bytes` is the
    // position of the altered byte in the reply, not a length.
    corrupt.match.index = 0x140;
    corrupt.bytes = 5;
    c.faults.requests = {fail, genFailure, shortReply, corrupt};
    Add(c);

    int reads[4] = {}, download = 0, descriptor = 0, error = 0;
    os::Bytes corrupted;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        std::uint8_t chunk[32];
        for (int& r : reads) r = p.filter.ReadConfigFWCmd(h, chunk, 0, 0);
        error = static_cast<int>(p.system.lastError());
        const os::Bytes payload(200, 0x00);
        download = p.filter.DownLoadCMD(h, payload.data(), 200, hubflash::REQUEST_FW_DOWNLOAD, 0);
        std::uint8_t d[18];
        descriptor = p.filter.Get_Descriptor(h, d);
        corrupted = p.read(h, 0, 0x140, 32);
    });
    EXPECT_EQ(reads[0], 0);
    EXPECT_EQ(reads[1], 0);
    EXPECT_EQ(reads[2], -1);
    EXPECT_EQ(reads[3], 0);
    EXPECT_EQ(error, 0);  // the fourth read succeeded after the failed third
    EXPECT_EQ(download, -12);
    EXPECT_EQ(descriptor, -1);
    // Taken from the flash after the run, because the third download chunk covered exactly 0x140
    // to 0x15F before the fourth one failed. The flash itself is correct; only the reply had bit 0
    // of byte 5 flipped.
    os::Bytes expected = Slice(hub->image(0), 0x140, 32);
    expected[5] ^= 0x01;
    EXPECT_EQ(corrupted, expected);
}

// The command is accepted but the status stays 0, so the caller's poll limit is the only way out.
// The image is unchanged, since the model clears a block when its erase finishes, not when it
// starts.
TEST_F(HubControllerTest, EraseThatNeverCompletes) {
    auto c = Config();
    c.faults.eraseNeverCompletes = true;
    Add(c);
    bool erased = true;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        p.filter.SPIBlockEraseCmd(h, 0, 0);
        erased = p.waitErased(h, 600);  // a minute
    });
    EXPECT_FALSE(erased);
    EXPECT_EQ(hub->reg(0x07FF), 0);
    EXPECT_EQ(hub->image(0), Config().images[0]);
}

// Interrupts an update of image 0 and checks that image 1 brings the hub back. Afterwards image 0
// holds a length field and the start of a body followed by erased bytes, which is no valid frame.
TEST_F(HubControllerTest, PowerLossMidDownloadLeavesTheOtherImageToBoot) {
    auto c = Config();
    // Ten chunks of 32 bytes are written before the power goes: 320 bytes, from 0x100 to 0x23F.
    // The byte at 0x240 must therefore still be 0xFF.
    c.faults.powerLossAfterChunk = 10;
    c.faults.powerBackAfter = 5000 * sim::kMillisecond;
    Add(c);
    const os::Bytes framed = Framed(kNew);
    int erase = 1, download = 0;
    os::DeviceHandle whileOff = 0;
    os::Bytes id;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        erase = p.eraseImage(h, 0);
        download = p.filter.DownLoadCMD(h, framed.data(), static_cast<std::uint32_t>(framed.size()),
                                        hubflash::REQUEST_FW_DOWNLOAD, 0);
        whileOff = p.open(kUsb3AfterReset);
        // Power returns 5 s after the loss, so 6 s leaves room for the hub to start again before
        // it is opened.
        p.system.threads().sleep(6000);
        id = p.version(p.open(kUsb3AfterReset));
    });
    EXPECT_EQ(erase, 0);
    EXPECT_EQ(download, -1);  // the eleventh chunk finds no hub
    EXPECT_EQ(whileOff, os::kInvalidDevice);
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(Slice(id, 0, 6), os::Bytes(kOld.begin(), kOld.end()));
    EXPECT_EQ(hub->bootedImage(), 1);
    EXPECT_EQ(Slice(hub->image(0), 0x100, 320), Slice(framed, 0, 320));
    EXPECT_EQ(hub->image(0)[0x100 + 320], 0xFF);
}

// Waits a minute, far beyond the 1.5 s reset, to tell a hub that stays away from a slow one. A
// power cycle from outside the simulated program must bring it back all the same.
TEST_F(HubControllerTest, HubThatDoesNotComeBackAfterReset) {
    auto c = Config();
    c.faults.noReturnAfterReset = true;
    Add(c);
    os::DeviceHandle later = 0;
    Run([&](Program& p) {
        p.filter.SendCpuResetByFilterDriver(p.open(kUsb3), 0);
        p.system.threads().sleep(60000);
        later = p.open(kUsb3AfterReset);
    });
    EXPECT_EQ(later, os::kInvalidDevice);
    hub->powerCycle();  // a person unplugs and plugs it in
    EXPECT_TRUE(hub->onBus());
}

// --- the filter driver's layout checks ---

// Six little-endian header words followed by `payload` zero bytes, as a request buffer arrives at the driver.
os::Bytes Words(std::initializer_list<std::uint32_t> words, std::size_t payload = 0) {
    // Header words are sent low byte first, so 0x07F0 becomes F0 07 00 00. The list may be shorter
    // than six words, which is how a cut header is built. In vendor requests the first word is the
    // time-out, the fourth the request code, the fifth a value and the sixth an index or, for
    // downloads, the total size.
    os::Bytes bytes;
    for (std::uint32_t w : words) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(w >> shift));
    }
    bytes.resize(bytes.size() + payload, 0);
    return bytes;
}

constexpr std::uint32_t kBasic = hubflash::IOCTL_VLMRFILTER_BASIC;
constexpr std::uint32_t kOut = hubflash::IOCTL_VLMRFILTER_VENDOR_OUT;
constexpr std::uint32_t kIn = hubflash::IOCTL_VLMRFILTER_VENDOR_IN;
// The driver's answer to a request whose layout is wrong; such a request doesn't reach the hub.
constexpr std::uint32_t kBadParameter = os::kErrorInvalidParameter;
// The hub's own refusal. Keeping it apart from kBadParameter shows which of the two turned a
// request down.
constexpr std::uint32_t kStall = os::kErrorGenFailure;

struct RawCase {
    const char* name;
    std::uint32_t code;
    os::Bytes request;
    // Size of the reply buffer in bytes. It is part of the contract, since the driver compares it
    // with what the request should return.
    std::size_t capacity;
    std::uint32_t error;  // 0: the request is carried out
};

class HubRequestLayoutTest : public HubControllerTest, public ::testing::WithParamInterface<RawCase> {};

// Bypasses the command layer, which wouldn't produce most of these layouts, and hands the raw
// buffer to ioControl. A refused request must leave images and registers exactly as they were.
TEST_P(HubRequestLayoutTest, DriverRefusesWhatDiffersFromTheContract) {
    const RawCase& c = GetParam();
    Add(Config());
    const sim::HubControllerState before = hub->state();
    os::IoControlResult result;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        os::Bytes reply(c.capacity);
        result = p.system.devices().ioControl(h, c.code, c.request, reply);
    });
    // Accepted requests are checked for completion only. Some of them, such as the erase or a
    // register write, change the hub, so the comparison of states below would not hold for them.
    if (c.error == 0) {
        EXPECT_EQ(result.status, os::IoControlResult::Status::Completed);
        return;
    }
    EXPECT_EQ(result.status, os::IoControlResult::Status::Failed);
    EXPECT_EQ(result.error, c.error);
    EXPECT_FALSE(result.pended);  // refused when issued, not on completion
    const sim::HubControllerState after = hub->state();
    EXPECT_EQ(after.images, before.images);
    EXPECT_EQ(after.registers, before.registers);
    EXPECT_TRUE(hub->onBus());
}

// The first group must pass, so that the refusals can't be met by a driver that refuses
// everything. Most later cases change one thing in a valid request: the length, a reserved word,
// the range of a value or the reply size. The 88-byte download is a 24-byte header with 64 bytes
// of payload where 32 are required. The last group has an acceptable layout and fails with the
// hub's stall instead.
INSTANTIATE_TEST_SUITE_P(
    Requests, HubRequestLayoutTest,
    ::testing::Values(
        // What the command layer sends is carried out.
        RawCase{"RegisterWriteAsBytes", kOut,
                {0xF4, 0x01, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x53, 0, 0, 0, 0x5A, 0, 0, 0, 0xFB, 0x07, 0, 0, 0}, 0, 0},
        RawCase{"WordWrite", kOut, Words({500, 2, 0, 0x40, 0xABCD, 0x6400}, 2), 0, 0},
        RawCase{"RegisterWriteWithTimeout200", kOut, Words({200, 2, 0, 0x53, 0, 0x3000}, 1), 0, 0},
        RawCase{"ConfigurationChunk", kOut, Words({500, 2, 0, 0x51, 1, 256}, 32), 0, 0},
        RawCase{"Erase", kOut, Words({500, 2, 0, 0x57, 0x0101, 0}), 0, 0},
        RawCase{"RegisterRead32", kIn, Words({500, 2, 0, 0x52, 0, 0x07F0}), 32, 0},
        RawCase{"WordRead", kIn, Words({500, 2, 0, 0x40, 0, 0x6400}), 2, 0},
        RawCase{"ImageRead", kIn, Words({500, 2, 0, 0x55, 1, 0x100}), 32, 0},
        RawCase{"DeviceDescriptor", kBasic, Words({500, 1, 0, 0, 0, 0}), 18, 0},
        RawCase{"Languages", kBasic, Words({500, 3, 0, 0, 0, 0}), 4, 0},
        RawCase{"String", kBasic, Words({500, 3, 2, 0x0409, 0, 0}), 86, 0},
        RawCase{"StringZeroInALanguage", kBasic, Words({500, 3, 0, 0x0409, 0, 0}), 510, 0},
        RawCase{"LegacyRead", kBasic, Words({500, 0x52, 0, 0x07F0, 0, 0}), 16, 0},
        RawCase{"LegacyWrite", kBasic, Words({500, 0x53, 0x80, 0x3601, 0, 0}), 1, 0},
        // The review's findings.
        RawCase{"DownloadOf88BytesWith64ByteChunk", kOut, Words({500, 2, 0, 0x50, 0, 64}, 64), 0, kBadParameter},
        RawCase{"WordOneNotTwo", kOut, Words({500, 1, 0, 0x53, 1, 0x3000}, 1), 0, kBadParameter},
        RawCase{"WordTwoNotZero", kOut, Words({500, 2, 1, 0x53, 1, 0x3000}, 1), 0, kBadParameter},
        RawCase{"RegisterWriteWithoutPayload", kOut, Words({500, 2, 0, 0x53, 1, 0x3000}), 0, kBadParameter},
        // Every request.
        RawCase{"HeaderCut", kOut, Words({500, 2, 0, 0x54, 0}), 0, kBadParameter},
        RawCase{"TimeoutZero", kOut, Words({0, 2, 0, 0x53, 1, 0x3000}, 1), 0, kBadParameter},
        RawCase{"TimeoutZeroRead", kIn, Words({0, 2, 0, 0x52, 0, 0x07F0}), 16, kBadParameter},
        RawCase{"TimeoutZeroBasic", kBasic, Words({0, 1, 0, 0, 0, 0}), 18, kBadParameter},
        RawCase{"UnknownControlCode", 0x222018, Words({500, 2, 0, 0x52, 0, 0x07F0}), 16, os::kErrorInvalidFunction},
        // Vendor writes.
        RawCase{"VendorOutWithReplyBuffer", kOut, Words({500, 2, 0, 0x53, 1, 0x3000}, 1), 4, kBadParameter},
        RawCase{"RegisterWriteOfTwo", kOut, Words({500, 2, 0, 0x53, 1, 0x3000}, 2), 0, kBadParameter},
        RawCase{"RegisterWriteValuePastAByte", kOut, Words({500, 2, 0, 0x53, 0x100, 0x3000}, 1), 0, kBadParameter},
        RawCase{"RegisterWritePast16Bits", kOut, Words({500, 2, 0, 0x53, 1, 0x10000}, 1), 0, kBadParameter},
        RawCase{"WordWriteOfOne", kOut, Words({500, 2, 0, 0x40, 0x12, 0x6400}, 1), 0, kBadParameter},
        RawCase{"WordWriteElsewhere", kOut, Words({500, 2, 0, 0x40, 0x1234, 0x3000}, 2), 0, kBadParameter},
        RawCase{"ChunkOf31", kOut, Words({500, 2, 0, 0x51, 0, 256}, 31), 0, kBadParameter},
        RawCase{"ChunkOf33", kOut, Words({500, 2, 0, 0x51, 0, 256}, 33), 0, kBadParameter},
        RawCase{"ChunkWithoutPayload", kOut, Words({500, 2, 0, 0x50, 0, 256}), 0, kBadParameter},
        RawCase{"ChunkOfTotalZero", kOut, Words({500, 2, 0, 0x50, 0, 0}, 32), 0, kBadParameter},
        RawCase{"ChunkImagePastAByte", kOut, Words({500, 2, 0, 0x50, 0x100, 64}, 32), 0, kBadParameter},
        RawCase{"ResetWithPayload", kOut, Words({500, 2, 0, 0x54, 0, 0}, 1), 0, kBadParameter},
        RawCase{"ResetWithValue", kOut, Words({500, 2, 0, 0x54, 1, 0}), 0, kBadParameter},
        RawCase{"EraseWithIndex", kOut, Words({500, 2, 0, 0x57, 0, 1}), 0, kBadParameter},
        RawCase{"EraseWithPayload", kOut, Words({500, 2, 0, 0x57, 0, 0}, 32), 0, kBadParameter},
        // Vendor reads.
        RawCase{"ReadCarriesPayload", kIn, Words({500, 2, 0, 0x52, 0, 0x07F0}, 1), 1, kBadParameter},
        RawCase{"RegisterReadOf33", kIn, Words({500, 2, 0, 0x52, 0, 0x07F0}), 33, kBadParameter},
        RawCase{"RegisterReadOfNothing", kIn, Words({500, 2, 0, 0x52, 0, 0x07F0}), 0, kBadParameter},
        RawCase{"RegisterReadWithValue", kIn, Words({500, 2, 0, 0x52, 1, 0x07F0}), 1, kBadParameter},
        RawCase{"RegisterReadPast16Bits", kIn, Words({500, 2, 0, 0x52, 0, 0x10000}), 1, kBadParameter},
        RawCase{"WordReadOfOne", kIn, Words({500, 2, 0, 0x40, 0, 0x6400}), 1, kBadParameter},
        RawCase{"WordReadOfFour", kIn, Words({500, 2, 0, 0x40, 0, 0x6400}), 4, kBadParameter},
        RawCase{"ImageReadOf16", kIn, Words({500, 2, 0, 0x55, 0, 0x100}), 16, kBadParameter},
        RawCase{"ImageReadOf64", kIn, Words({500, 2, 0, 0x55, 0, 0x100}), 64, kBadParameter},
        // Basic requests.
        RawCase{"BasicWithPayload", kBasic, Words({500, 1, 0, 0, 0, 0}, 4), 18, kBadParameter},
        RawCase{"BasicWordFourSet", kBasic, Words({500, 1, 0, 0, 1, 0}), 18, kBadParameter},
        RawCase{"BasicWordFiveSet", kBasic, Words({500, 1, 0, 0, 0, 1}), 18, kBadParameter},
        RawCase{"DeviceDescriptorOf8", kBasic, Words({500, 1, 0, 0, 0, 0}), 8, kBadParameter},
        RawCase{"DeviceDescriptorOf64", kBasic, Words({500, 1, 0, 0, 0, 0}), 64, kBadParameter},
        RawCase{"DeviceDescriptorWithArgument", kBasic, Words({500, 1, 1, 0, 0, 0}), 18, kBadParameter},
        RawCase{"LanguagesOf2", kBasic, Words({500, 3, 0, 0, 0, 0}), 2, kBadParameter},
        RawCase{"LanguagesOf6", kBasic, Words({500, 3, 0, 0, 0, 0}), 6, kBadParameter},
        RawCase{"StringOfOddCapacity", kBasic, Words({500, 3, 2, 0x0409, 0, 0}), 85, kBadParameter},
        RawCase{"StringOf512", kBasic, Words({500, 3, 2, 0x0409, 0, 0}), 512, kBadParameter},
        RawCase{"StringIndexPastAByte", kBasic, Words({500, 3, 0x102, 0x0409, 0, 0}), 86, kBadParameter},
        RawCase{"LegacyReadOf33", kBasic, Words({500, 0x52, 0, 0x07F0, 0, 0}), 33, kBadParameter},
        RawCase{"LegacyReadWithDatum", kBasic, Words({500, 0x52, 1, 0x07F0, 0, 0}), 16, kBadParameter},
        RawCase{"LegacyWriteOf2", kBasic, Words({500, 0x53, 0x80, 0x3601, 0, 0}), 2, kBadParameter},
        RawCase{"LegacyWriteDatumPastAByte", kBasic, Words({500, 0x53, 0x180, 0x3601, 0, 0}), 1, kBadParameter},
        RawCase{"LegacyWordOf4", kBasic, Words({500, 0x51, 0xAA, 0x1234, 0, 0}), 4, kBadParameter},
        RawCase{"LegacyWordWithOtherMarker", kBasic, Words({500, 0x51, 0x11, 0x1234, 0, 0}), 2, kBadParameter},
        RawCase{"LegacyWordPast16Bits", kBasic, Words({500, 0x51, 0xAA, 0x10000, 0, 0}), 2, kBadParameter},
        // Laid out right, but nothing the hub does: it stalls them.
        RawCase{"UnknownRequestCode", kOut, Words({500, 2, 0, 0x56, 0, 0}), 0, kStall},
        RawCase{"ReadCodeAsWrite", kOut, Words({500, 2, 0, 0x52, 0, 0x07F0}), 0, kStall},
        RawCase{"ImageTwo", kIn, Words({500, 2, 0, 0x55, 2, 0x100}), 32, kStall},
        RawCase{"UnknownFunction", kBasic, Words({500, 2, 0, 0, 0, 0}), 18, kStall}),
    [](const auto& info) { return std::string(info.param.name); });

// --- one firmware download at a time on a machine ---

// Two hubs on one machine: "a" (\\.\USBPDO_10001) and "b" (\\.\USBPDO_30001).
class HubDownloadContextTest : public HubControllerTest {
protected:
    // Replaces Add, because both hubs must be placed before the models start. Each hub takes two
    // names, one for each side, so "b" begins at 30001 when "a" is listed first; the two name
    // constants below depend on that order.
    void SetUp() override {
        for (const char* id : {"a", "b"}) {
            auto c = Config();
            c.id = id;
            hubs.push_back(sim::AddHubController(machine, c));
        }
        tests::InstallFilterDriver(machine);
        tests::PlaceOnRootHub(machine, {"a", "b"});
        machine.startModels();
    }

    std::vector<std::shared_ptr<sim::HubController>> hubs;
    const std::wstring kHubA = L"\\\\.\\USBPDO_10001";
    const std::wstring kHubB = L"\\\\.\\USBPDO_30001";
    // The frame has 0x1008 bytes, which makes 129 chunks: enough for two unsynchronised downloads
    // to overlap.
    const os::Bytes firmware = Framed(kNew, 0x1000);
};

class HubConcurrentDownloadTest : public HubDownloadContextTest, public ::testing::WithParamInterface<bool> {};

// Two workers, each erasing its own hub and downloading into it, as the update does; with the lock the
// program holds around firmware downloads, or without it.
TEST_P(HubConcurrentDownloadTest, SecondHubsDownloadFailsUnlessSerialised) {
    const bool serialised = GetParam();
    int results[2] = {1, 1};
    std::uint32_t errors[2] = {};
    Run([&](Program& p) {
        // Created through the simulated system, so that a waiting worker is suspended in simulated
        // time along with everything else.
        auto downloadLock = p.system.threads().createLock(0);
        std::vector<std::shared_ptr<os::Thread>> workers;
        for (int k : {0, 1}) {
            workers.push_back(p.system.threads().startThread(
                [&, k] {
                    const auto h = p.open(k == 0 ? kHubA : kHubB);
                    // Stays outside the lock: erases on different hubs don't get in each other's
                    // way. Both workers finish at about the same time and so reach their downloads
                    // together.
                    p.eraseImage(h, 0);
                    // Declared outside the `if`, so that the lock, once taken, is held until the
                    // worker returns and not just to the end of that statement.
                    std::optional<os::LockGuard> guard;
                    if (serialised) guard.emplace(*downloadLock);
                    results[k] = p.filter.DownLoadCMD(h, firmware.data(), static_cast<std::uint32_t>(firmware.size()),
                                                      hubflash::REQUEST_FW_DOWNLOAD, 0);
                    // Read straight after the download, before closing the handle can replace the
                    // error code.
                    errors[k] = p.system.lastError();
                    p.system.devices().close(h);
                    return 0u;
                },
                true, "worker"));
        }
        // The workers use the lock and other locals of this function by reference, so it must not
        // return before both have ended.
        for (auto& w : workers) w->wait(os::kInfinite);
    });
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(Slice(hubs[0]->image(0), 0x100, firmware.size()), firmware);
    if (serialised) {
        EXPECT_EQ(results[1], 0);
        EXPECT_EQ(Slice(hubs[1]->image(0), 0x100, firmware.size()), firmware);
    } else {
        EXPECT_EQ(results[1], -1);
        EXPECT_EQ(errors[1], os::kErrorBusy);
        EXPECT_EQ(hubs[1]->image(0)[0x100], 0xFF);  // the refused chunk wrote nothing
    }
    // An empty name means that nobody holds the download any more, whichever way the two workers
    // went.
    EXPECT_EQ(machine.filterDriver().downloadHolder(), "");
}

INSTANTIATE_TEST_SUITE_P(Workers, HubConcurrentDownloadTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Serialised" : "Interleaved"); });

// Hub a opens a firmware download with its first chunk, then its download ends (or not) in one of the
// ways a download ends; then hub b downloads.
struct DownloadEndCase {
    const char* name;
    // Called with hub a's handle while its download is open after one chunk. It does nothing in
    // the cases where a fault ends the download or nothing does.
    std::function<void(Program&, os::DeviceHandle)> end;
    int result;  // of hub b's download
    sim::HubFaults faults = {};  // of hub a
};

class HubDownloadReleaseTest : public HubDownloadContextTest, public ::testing::WithParamInterface<DownloadEndCase> {};

// Hub b's download works as the probe: 0 means that the driver had let go of hub a's download, -1
// that it was still held. Only the result counts, so hub b's image isn't erased beforehand.
TEST_P(HubDownloadReleaseTest, ContextIsFreedWhenTheHoldersDownloadEnds) {
    // The hubs are already running at this point, so the faults are set on the live model and not
    // in its configuration.
    hubs[0]->setFaults(GetParam().faults);
    int opened = 1, result = 1;
    Run([&](Program& p) {
        const auto a = p.open(kHubA);
        // Announces 0x1000 bytes but carries only 32, which leaves the download open. DownLoadCMD
        // can't be used here, as it would go on to send the rest.
        const os::Bytes first = Words({500, 2, 0, 0x50, 0, 0x1000}, 32);
        os::Bytes none;
        opened = p.system.devices().ioControl(a, kOut, first, none).status == os::IoControlResult::Status::Completed ? 0 : -1;
        GetParam().end(p, a);
        const auto b = p.open(kHubB);
        result = p.filter.DownLoadCMD(b, firmware.data(), static_cast<std::uint32_t>(firmware.size()),
                                      hubflash::REQUEST_FW_DOWNLOAD, 1);
    });
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(result, GetParam().result);
}

void SendRestOfDownload(Program& p, os::DeviceHandle a) {
    // A total of 0x1000 bytes makes 128 chunks. The test has sent the first, so this loop sends
    // the other 127. The requests carry the total but no offset; the position follows from the
    // chunks already received.
    for (std::uint32_t at = 32; at < 0x1000; at += 32) {
        os::Bytes none;
        p.system.devices().ioControl(a, kOut, Words({500, 2, 0, 0x50, 0, 0x1000}, 32), none);
    }
}

sim::HubFaults PowerLossAfterFirstChunk() {
    sim::HubFaults f;
    // The first chunk is still answered, so the test sees the download open; after that the hub is
    // gone.
    f.powerLossAfterChunk = 1;
    return f;
}

sim::HubFaults SecondChunkFailsOnCompletion() {
    sim::HubRequestFault failing;
    failing.kind = sim::HubRequestFault::Kind::FailOnCompletion;
    failing.match.request = hubflash::REQUEST_FW_DOWNLOAD;
    // Lets the opening chunk through and fails the next one after it has been accepted, which is a
    // different path from a refusal when the request is issued.
    failing.match.skip = 1;
    sim::HubFaults f;
    f.requests = {failing};
    return f;
}

// Besides the regular end, these things free the download: an erase, a reset, a configuration
// download, a refused or failed chunk, loss of the hub, and 3000 ms without a chunk. The idle
// cases sit on both sides of that limit; at 2990 ms hub b has just 10 ms to open its device and
// send its first chunk.
INSTANTIATE_TEST_SUITE_P(
    Ends, HubDownloadReleaseTest,
    ::testing::Values(
        DownloadEndCase{"StillOpen", [](Program&, os::DeviceHandle) {}, -1},
        DownloadEndCase{"Completed", SendRestOfDownload, 0},
        DownloadEndCase{"Erase", [](Program& p, os::DeviceHandle a) { p.filter.SPIBlockEraseCmd(a, 1, 1); }, 0},
        DownloadEndCase{"ProcessorReset", [](Program& p, os::DeviceHandle a) { p.filter.SendCpuResetByFilterDriver(a, 0); }, 0},
        DownloadEndCase{"ConfigurationDownload",
                        [](Program& p, os::DeviceHandle a) {
                            const os::Bytes table = sim::MakeConfigTable(3);
                            // Goes to image 1 of the same hub, so a download of another kind is
                            // enough to end the open one, even for a different image.
                            p.filter.DownLoadCMD(a, table.data(), 256, hubflash::REQUEST_CONFIG_DOWNLOAD, 1);
                        },
                        0},
        DownloadEndCase{"MalformedChunk",
                        [](Program& p, os::DeviceHandle a) {
                            os::Bytes none;
                            // Carries 64 bytes of payload instead of 32. The driver refuses it for
                            // its layout, and the holder's download ends with it.
                            p.system.devices().ioControl(a, kOut, Words({500, 2, 0, 0x50, 0, 0x1000}, 64), none);
                        },
                        0},
        DownloadEndCase{"PowerLoss", [](Program&, os::DeviceHandle) {}, 0, PowerLossAfterFirstChunk()},
        DownloadEndCase{"ChunkFailedOnCompletion",
                        [](Program& p, os::DeviceHandle a) {
                            os::Bytes none;
                            p.system.devices().ioControl(a, kOut, Words({500, 2, 0, 0x50, 0, 0x1000}, 32), none);
                        },
                        0, SecondChunkFailsOnCompletion()},
        DownloadEndCase{"IdleJustShortOfTheLimit", [](Program& p, os::DeviceHandle) { p.system.threads().sleep(2990); }, -1},
        DownloadEndCase{"IdlePastTheLimit", [](Program& p, os::DeviceHandle) { p.system.threads().sleep(3000); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the boot ROM and the chip ---

struct ChipBootCase {
    const char* name;
    std::uint8_t chipRevision;
    bool a2Image;         // the kind of image 0 (image 1 holds the old firmware in the chip's own kind)
    std::optional<int> booted;
};

class HubChipBootTest : public HubControllerTest, public ::testing::WithParamInterface<ChipBootCase> {};

// Image 0 holds the new version in the kind under test and image 1 the old version in a kind the
// chip accepts, so a refused image 0 shows as a fallback to image 1. No program runs: the boot at
// power-up, during Add, is what is checked.
TEST_P(HubChipBootTest, BootsOnlyTheImageKindMadeForTheChip) {
    const ChipBootCase& c = GetParam();
    auto config = Config();
    config.chipRevision = c.chipRevision;
    config.images[0] = sim::MakeHubImage({}, sim::FrameFirmware(sim::MakeFirmwareBody(0x6000, kNew), c.a2Image));
    // Only revision 0x01 needs the plain kind here; the A2 kind boots on every other revision in
    // the table.
    config.images[1] = sim::MakeHubImage({}, sim::FrameFirmware(sim::MakeFirmwareBody(0x6000, kOld), c.chipRevision != 0x01));
    Add(config);
    EXPECT_EQ(hub->bootedImage(), c.booted);
    EXPECT_EQ(hub->runningVersion(), c.booted == 0 ? kNew : kOld);
    // Image 0 is intact in every case, so failing to boot it can only be due to its kind. Both the
    // text and the JSON report have to say so.
    const bool refused = c.booted != 0;
    EXPECT_EQ(hub->describe().find("not booted") != std::string::npos, refused);
    EXPECT_EQ(hub->report()["images"][0]["firmware_boots_on_chip"], !refused);
}

// Revision 0x01 takes plain images only, 0x02 takes A2 images only, and the later ones take both.
INSTANTIATE_TEST_SUITE_P(Chips, HubChipBootTest,
                         ::testing::Values(ChipBootCase{"A1Plain", 0x01, false, 0},
                                           ChipBootCase{"A1TakesNoA2Image", 0x01, true, 1},
                                           ChipBootCase{"A2A2", 0x02, true, 0},
                                           ChipBootCase{"A2TakesNoPlainImage", 0x02, false, 1},
                                           ChipBootCase{"A3Plain", 0x03, false, 0},
                                           ChipBootCase{"A3A2", 0x03, true, 0},
                                           ChipBootCase{"B2Plain", 0x12, false, 0},
                                           ChipBootCase{"B2A2", 0x12, true, 0},
                                           ChipBootCase{"C1Plain", 0x21, false, 0},
                                           ChipBootCase{"C1A2", 0x21, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the room of a download ---

struct DownloadRoomCase {
    const char* name;
    std::uint32_t request;
    std::uint32_t total;
    std::uint32_t error;  // of the first chunk; 0: taken
};

class HubDownloadRoomTest : public HubControllerTest, public ::testing::WithParamInterface<DownloadRoomCase> {};

// Sends just the first chunk of a download with the given total. A total that doesn't fit must be
// refused at that point, before a byte is written, and not when the room runs out.
TEST_P(HubDownloadRoomTest, FirstChunkOfADownloadThatDoesNotFitIsStalled) {
    const DownloadRoomCase& c = GetParam();
    auto config = Config();
    config.images[0] = sim::MakeHubImage({}, {});
    Add(config);
    os::IoControlResult result;
    Run([&](Program& p) {
        os::Bytes none;
        os::Bytes chunk = Words({500, 2, 0, c.request, 0, c.total}, 32);
        // Skips the 24 header bytes and fills the payload with a value that differs from erased
        // flash, so a single byte shows whether the chunk was written.
        std::fill(chunk.begin() + 24, chunk.end(), 0x5A);
        result = p.system.devices().ioControl(p.open(kUsb3), kOut, chunk, none);
    });
    const std::size_t base = c.request == hubflash::REQUEST_CONFIG_DOWNLOAD ? 0 : 0x100;
    if (c.error == 0) {
        EXPECT_EQ(result.status, os::IoControlResult::Status::Completed);
        EXPECT_EQ(hub->image(0)[base], 0x5A);
    } else {
        EXPECT_EQ(result.status, os::IoControlResult::Status::Failed);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(hub->image(0), sim::MakeHubImage({}, {}));
    }
}

// Firmware starts at 0x100 in an area of 0x20000 bytes, which leaves 0x1FF00. A total of
// 0xFFFFFFFF plus 0x100 would wrap to 0xFF in 32 bits and seem to fit. A configuration table must
// have exactly 256 bytes, so a shorter one is stalled too.
INSTANTIATE_TEST_SUITE_P(
    Totals, HubDownloadRoomTest,
    ::testing::Values(DownloadRoomCase{"FirmwareFillingTheArea", 0x50, 0x1FF00, 0},
                      DownloadRoomCase{"FirmwareOneBytePastTheArea", 0x50, 0x1FF01, kStall},
                      DownloadRoomCase{"FirmwareOf4GiB", 0x50, 0xFFFFFFFFu, kStall},
                      DownloadRoomCase{"ConfigurationTable", 0x51, 256, 0},
                      DownloadRoomCase{"ConfigurationShort", 0x51, 255, kStall},
                      DownloadRoomCase{"ConfigurationLong", 0x51, 257, kStall}),
    [](const auto& info) { return std::string(info.param.name); });

// The legacy download goes out in two-byte words and is stopped only where the room ends: 128
// words fill the table's 256 bytes and stay written, and the next one fails. A vendor download of
// the wrong size is refused at its first chunk instead.
TEST_F(HubControllerTest, LegacyDownloadPastItsRoomIsStalled) {
    auto c = Config();
    c.commandSet = sim::HubCommandSet::Legacy;
    Add(c);
    const os::Bytes table(258, 0x11);
    int result = 0;
    Run([&](Program& p) { result = p.filter.DownLoadCMDOld(p.open(kUsb3), table.data(), 258, hubflash::REQUEST_CONFIG_DOWNLOAD); });
    EXPECT_EQ(result, -1);  // the 129th word has no room
    EXPECT_EQ(Slice(hub->image(0), 0, 256), os::Bytes(256, 0x11));
    // Image 0 held firmware from offset 256 on, and its first byte was 0x00, the low byte of the
    // length 0x6000. Finding 0xFF shows that the legacy download erased past the table and that
    // the 129th word was not stored.
    EXPECT_EQ(hub->image(0)[256], 0xFF);
}

// --- faults reported on completion and lost completion events ---

struct CompletionFaultCase {
    const char* kind;
    int result;  // SendCpuResetByFilterDriver's: the request's result through IO_Sync
};

class HubCompletionFaultTest : public HubControllerTest, public ::testing::WithParamInterface<CompletionFaultCase> {};

// Builds the fault from scenario JSON, so reading the fault kind and writing it back are covered
// as well. Request 0x54 is the processor reset, the one that SendCpuResetByFilterDriver sends with
// method 0.
TEST_P(HubCompletionFaultTest, CommandLayerSeesTheFaultsResult) {
    // The extra pair of braces after "requests" makes a list holding one rule; without it the rule
    // itself would become the value.
    const nlohmann::json description = {
        {"faults", {{"requests", {{{"kind", GetParam().kind}, {"control", "vendor_out"}, {"request", "0x54"}, {"times", 1}}}}}}};
    auto config = sim::HubControllerConfigFromJson(description, 0);
    EXPECT_EQ(sim::HubControllerConfigToJson(config)["faults"]["requests"][0]["kind"], GetParam().kind);
    Add(config);
    int result = 0, again = 1;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        result = p.filter.SendCpuResetByFilterDriver(h, 0);
        again = p.filter.SendCpuResetByFilterDriver(h, 0);  // the fault hits once
    });
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(hub->resetCount(), 1u);  // the failed request never restarted the processor
}

// The three kinds must stay distinguishable to the caller: a request refused when issued gives
// -12, one that fails after being accepted gives -1, and one whose completion event never comes
// gives -11.
INSTANTIATE_TEST_SUITE_P(Kinds, HubCompletionFaultTest,
                         ::testing::Values(CompletionFaultCase{"fail", -12},
                                           CompletionFaultCase{"fail_on_completion", -1},
                                           CompletionFaultCase{"no_event", -11}),
                         [](const auto& info) { return std::string(info.param.kind); });

// --- time ---

TEST_F(HubControllerTest, FullImageWriteTakesRealisticVirtualTimeAndLittleRealTime) {
    Add(Config());
    // The A2 frame has 0xFFF8 bytes: 2047 full chunks and one of 24 bytes.
    const os::Bytes framed = Framed(kNew, 0xFFF0);  // the largest image: 2048 chunks
    std::uint32_t eraseMs = 0, downloadMs = 0, readMs = 0;
    os::Bytes back;
    // Real time, measured outside the simulated machine; the tick counts inside Run are simulated
    // time.
    const auto started = std::chrono::steady_clock::now();
    Run([&](Program& p) {
        auto& t = p.system.threads();
        const auto h = p.open(kUsb3);
        std::uint32_t at = t.tickCount();
        p.eraseImage(h, 0);
        eraseMs = t.tickCount() - at;
        at = t.tickCount();
        p.filter.DownLoadCMD(h, framed.data(), static_cast<std::uint32_t>(framed.size()), hubflash::REQUEST_FW_DOWNLOAD, 0);
        downloadMs = t.tickCount() - at;
        at = t.tickCount();
        back = p.read(h, 0, 0x100, framed.size());
        readMs = t.tickCount() - at;
    });
    const auto realMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(back, framed);
    EXPECT_GE(eraseMs, 800u);
    // Two block erases of 400 ms each make the lower bound. The allowance up to 1100 ms covers the
    // 100 ms polling steps and the requests themselves.
    EXPECT_LE(eraseMs, 1100u);
    // Each chunk costs 2 ms to write and, below, 1 ms to read. The counts are exact because
    // simulated time doesn't depend on the speed of the computer.
    EXPECT_EQ(downloadMs, 2048u * 2);
    EXPECT_EQ(readMs, 2048u);
    EXPECT_LT(realMs, 5000);
}

// --- scenario and report ---

TEST_F(HubControllerTest, ScenarioDescribesControllers) {
    // The first hub has a damaged image 0 and a valid image 1 with another version than the hub's
    // own "version" entry, so the running version shows which source won. The second hub gives no
    // id and must get one from its position in the list.
    const auto scenario = nlohmann::json::parse(R"json({
      "hub_controllers": [
        {"id": "upstream",
         "strings": {"1": "Maker"}, "chip_revision": "0x01", "version": "121106010000",
         "images": [{"firmware": {"size": 20480, "damage": "checksum"}, "config": "blank"},
                    {"firmware": {"size": 20480, "version": "121006010000"}, "config": {"seed": 3}}],
         "timing": {"block_erase_ms": 50},
         "faults": {"requests": [{"kind": "fail", "control": "vendor_in", "request": "0x55", "error": "failure"}]}},
        {"command_set": "legacy"}],
      "usb_host_controllers": [{"ports": {"1": {"hub_controller": "upstream", "side": "usb3"},
                                          "2": {"hub_controller": "hub2", "side": "usb3"}}}]
    })json");
    tests::InstallFilterDriver(machine);
    // Brings the hubs up as well: the checks below find a booted image without a call to
    // startModels.
    sim::LoadScenario(machine, scenario);
    const auto hubs = machine.models<sim::HubController>();
    ASSERT_EQ(hubs.size(), 2u);
    EXPECT_EQ(hubs[0]->runningVersion(), *sim::ParseVersionText("121006010000"));
    EXPECT_EQ(hubs[0]->bootedImage(), 1);
    EXPECT_EQ(hubs[0]->reg(0x5820), 0x01);
    EXPECT_EQ(hubs[1]->config().id, "hub2");
    EXPECT_EQ(hubs[1]->config().commandSet, sim::HubCommandSet::Legacy);
    // Only the USB 3 side of each hub is connected here, so each takes one number and the second
    // hub gets 20001, the name that belongs to the USB 2 side in the other tests.
    EXPECT_EQ(hubs[1]->deviceName(sim::HubSide::Usb3), L"\\\\.\\USBPDO_20001");
    // Looked up in lower case on purpose: device names are found regardless of case.
    EXPECT_EQ(machine.device(L"\\\\.\\usbpdo_20001") != nullptr, true);

    const std::string report = hubs[0]->describe() + hubs[1]->describe();
    EXPECT_NE(report.find("hub upstream"), std::string::npos);
    EXPECT_NE(report.find("running 121006010000 (image 1)"), std::string::npos);
    EXPECT_NE(report.find("no valid firmware (checksum)"), std::string::npos);
    EXPECT_NE(report.find("configuration table blank"), std::string::npos);
    EXPECT_NE(report.find("hub hub2"), std::string::npos);

    int read = 0;
    Run([&](Program& p) {
        std::uint8_t chunk[32];
        // The read itself would be in range; it fails because of the scenario's rule for request
        // 0x55.
        read = p.filter.ReadConfigFWCmd(p.open(L"\\\\.\\USBPDO_10001"), chunk, 0, 1);
    });
    EXPECT_EQ(read, -1);
}

struct HubScenarioErrorCase {
    const char* name;
    const char* json;
    const char* message;
};

class HubScenarioErrorTest : public HubControllerTest, public ::testing::WithParamInterface<HubScenarioErrorCase> {};

// Only std::runtime_error is caught. A typing mistake in a table entry's JSON raises the parser's
// own exception type and so fails the test instead of passing as a refusal.
TEST_P(HubScenarioErrorTest, IsRefusedWithAClearMessage) {
    try {
        sim::LoadScenario(machine, nlohmann::json::parse(GetParam().json));
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        // Searches for a part of the message, so the wording around it can change as long as the
        // named key or value stays.
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// The expected texts name the offending key, value or id, or list what is allowed, so whoever
// writes a scenario can find the mistake.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, HubScenarioErrorTest,
    ::testing::Values(HubScenarioErrorCase{"NotAList", R"({"hub_controllers": {"usb3": {}}})", "expected an array"},
                      HubScenarioErrorCase{"UnknownKey", R"({"hub_controllers": [{"speed": 3}]})", "unknown key \"speed\""},
                      HubScenarioErrorCase{"OldNames", R"({"hub_controllers": [{"usb3": {"names": ["A"]}}]})",
                                           "unknown key \"names\""},
                      HubScenarioErrorCase{"BadVersion", R"({"hub_controllers": [{"version": "1213"}]})",
                                           "12 hexadecimal digits"},
                      HubScenarioErrorCase{"UnknownFaultKind",
                                           R"({"hub_controllers": [{"faults": {"requests": [{"kind": "late"}]}}]})",
                                           "\"fail_on_completion\" or \"no_event\""},
                      HubScenarioErrorCase{"BadCommandSet", R"({"hub_controllers": [{"command_set": "old"}]})",
                                           "command_set"},
                      HubScenarioErrorCase{"TinyFirmware",
                                           R"({"hub_controllers": [{"images": [{"firmware": {"size": 4}}, "blank"]}]})",
                                           "firmware size 4"},
                      HubScenarioErrorCase{"BadNumber", R"({"hub_controllers": [{"vendor_id": "74G8"}]})",
                                           "vendor_id: bad number"},
                      HubScenarioErrorCase{"TwoWithOneId", R"({"hub_controllers": [{"id": "a"}, {"id": "a"}]})",
                                           "a second model with the id \"a\""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- firmware format ---

TEST(HubFirmwareTest, FramesAPlainAndAnA2Body) {
    const os::Bytes body = {1, 2, 3, 4};
    // The length 4 comes low byte first, then the body, the marker 0xAA and the checksum, which is
    // the sum of the body bytes: 1 + 2 + 3 + 4 = 0x0A.
    EXPECT_EQ(sim::FrameFirmware(body, false), (os::Bytes{4, 0, 1, 2, 3, 4, 0xAA, 0x0A}));
    const std::uint32_t crc = sim::Crc32(body.data(), body.size());
    // The A2 kind has the marker 0xA5 and the same checksum, followed by the CRC of the body
    // alone, low byte first.
    EXPECT_EQ(sim::FrameFirmware(body, true),
              (os::Bytes{4, 0, 1, 2, 3, 4, 0xA5, 0x0A, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                         static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)}));
    const std::string check = "123456789";
    // The well-known check value of CRC-32 for these nine digits. It ties Crc32 to the standard,
    // where the comparison above only ties the frame to Crc32.
    EXPECT_EQ(sim::Crc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xCBF43926u);
}

TEST(HubFirmwareTest, BodyCarriesItsVersionAndFrameChecksOut) {
    const auto body = sim::MakeFirmwareBody(0x5000, kNew);
    EXPECT_EQ(sim::BodyVersion(body.data(), body.size()), kNew);
    const auto framed = sim::FrameFirmware(body, true);
    const auto check = sim::CheckFrame(framed.data(), framed.size());
    EXPECT_TRUE(check.valid) << check.problem;
    EXPECT_TRUE(check.a2);
    EXPECT_EQ(check.frameSize, framed.size());
    EXPECT_FALSE(sim::CheckFrame(framed.data(), framed.size() - 1).valid);  // the CRC does not fit
    // The version is part of the body, so two bodies of equal size but different versions can't be
    // the same.
    EXPECT_NE(sim::MakeFirmwareBody(0x5000, kOld), body);
}

// The trailer follows the content directly. Its fields are packed without gaps: six version bytes,
// one byte for the A2 flag, three 16-bit ids, then the manufacturer's text.
TEST(HubFirmwareTest, PackageEndsWithTheTrailer) {
    const os::Bytes content(100, 0x33);
    sim::PackageTarget target;
    target.vendorId = 0x7408;
    target.productId30 = 0x3473;
    target.manufacturer = "Maker";
    const os::Bytes p = sim::MakePackage(content, kNew, true, target);
    ASSERT_EQ(p.size(), 100u + sim::kPackageTrailerSize);
    const std::size_t t = 100;
    EXPECT_EQ(Slice(p, t, 6), os::Bytes(kNew.begin(), kNew.end()));
    EXPECT_EQ(p[t + 6], 1);
    // The ids are stored low byte first, vendor 0x7408 and then product 0x3473. The last pair is
    // zero because the target leaves that id unset.
    EXPECT_EQ(Slice(p, t + 7, 6), (os::Bytes{0x08, 0x74, 0x73, 0x34, 0, 0}));
    EXPECT_EQ(Slice(p, t + 13, 6), (os::Bytes{'M', 'a', 'k', 'e', 'r', 0}));
    EXPECT_EQ(sim::ParseVersionText("12130600020G"), std::nullopt);
}

// --- fault points: a fault given a number hits that one event of its kind and no other ---

struct RequestPointCase {
    const char* name;
    nlohmann::json faults;
    // One entry for each read, true when it succeeded. After a power loss all later entries are
    // false, since nothing restores the power in these cases.
    std::vector<bool> answered;  // five register reads, after a request the driver refuses
    bool onBusAfter;
};

class HubRequestPointTest : public HubControllerTest, public ::testing::WithParamInterface<RequestPointCase> {};

// Fault numbers count the requests that get past the driver's checks. Starting with a refused
// request proves that it doesn't shift the count: the third read is still the one hit by a rule
// for the third request.
TEST_P(HubRequestPointTest, OnlyTheNumberedRequestIsHit) {
    const RequestPointCase& c = GetParam();
    auto config = Config();
    sim::ReadHubFaults(c.faults, config.id, config.faults);
    Add(config);
    std::vector<bool> answered;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        // Refused by the driver (a time-out word of 0): it gets no number.
        os::Bytes reply(16);
        EXPECT_EQ(p.system.devices().ioControl(h, kIn, Words({0, 2, 0, 0x52, 0, 0x07F0}), reply).error, kBadParameter);
        for (int i = 0; i < 5; ++i) {
            std::uint8_t id[6] = {};
            answered.push_back(p.filter.RegisterReadWriteCmd(h, 0x07F0, id, sizeof id, false, 0) == 0);
        }
    });
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(hub->onBus(), c.onBusAfter);
    // Requests to a hub off the bus are not numbered either.
    const std::size_t reached = c.onBusAfter ? 5 : std::find(c.answered.begin(), c.answered.end(), false) - c.answered.begin() + 1;
    // A request that triggers a power loss is itself counted. With the loss before the third, the
    // first false entry has index 2, so 3 requests are reported and the two reads after it are
    // not.
    EXPECT_EQ(hub->report()["checked_requests"], reached);
}

INSTANTIATE_TEST_SUITE_P(
    FaultPoints, HubRequestPointTest,
    ::testing::Values(
        RequestPointCase{"None", nlohmann::json::object(), {true, true, true, true, true}, true},
        RequestPointCase{"ThirdFails", {{"requests", {{{"kind", "fail"}, {"skip", 2}, {"times", 1}}}}},
                         {true, true, false, true, true}, true},
        RequestPointCase{"SecondWithoutEvent", {{"requests", {{{"kind", "no_event"}, {"skip", 1}, {"times", 1}}}}},
                         {true, false, true, true, true}, true},
        RequestPointCase{"PowerLossBeforeTheThird", {{"power_loss_before_request", 3}}, {true, true, false, false, false}, false},
        RequestPointCase{"PowerLossBeforeTheFirst", {{"power_loss_before_request", 1}}, {false, false, false, false, false}, false},
        RequestPointCase{"PowerLossBeforeTheFifth", {{"power_loss_before_request", 5}}, {true, true, true, true, false}, false}),
    [](const auto& info) { return info.param.name; });

// The power goes at the first status read, in the middle of a block erase. The block must keep its
// old contents, so the hub can boot image 0 again when the power returns.
TEST_F(HubControllerTest, PowerLossBeforeARequestCutsTheEraseUnderWayAndReturnsBooting) {
    auto config = Config();
    // Request 1 starts the erase, request 2 is the first status read.
    sim::ReadHubFaults({{"power_loss_before_request", 2}, {"power_back_after_ms", 3000}}, config.id, config.faults);
    Add(config);
    int erase = 1;
    bool erased = true;
    os::Bytes id;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        erase = p.filter.SPIBlockEraseCmd(h, 0, 0);
        // Allows a single poll. It returns false because the status read fails without a hub, not
        // because the poll limit was reached.
        erased = p.waitErased(h, 1);
        // The power is back 3000 ms after the loss; the rest of the wait lets the hub appear under
        // its new name.
        p.system.threads().sleep(3500);
        id = p.version(p.open(kUsb3AfterReset));
    });
    EXPECT_EQ(erase, 0);
    EXPECT_FALSE(erased);
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(Slice(id, 0, 6), os::Bytes(kOld.begin(), kOld.end()));
    EXPECT_EQ(hub->image(0), Config().images[0]);  // the cut erase left the block as it was
    EXPECT_EQ(hub->bootedImage(), 0);
}

// Three restarts, each waited for 2 s (the hub's reset takes 1.5 s); the names it has after each return.
struct RestartPointCase {
    const char* name;
    nlohmann::json faults;
    std::vector<bool> back;  // on the bus 2 s after each restart
    std::uint32_t restarts;  // a hub that never returns takes no further restart
};

class HubRestartPointTest : public HubControllerTest, public ::testing::WithParamInterface<RestartPointCase> {};

// Restarts are numbered from 1 for the life of the model, so a fault can pick one of several. The
// state is sampled 2 s after each restart, when a hub without a fault is back.
TEST_P(HubRestartPointTest, OnlyTheNumberedRestartIsHit) {
    const RestartPointCase& c = GetParam();
    auto config = Config();
    sim::ReadHubFaults(c.faults, config.id, config.faults);
    Add(config);
    std::vector<bool> back;
    Run([&](Program& p) {
        for (int restart = 0; restart < 3; ++restart) {
            if (!hub->onBus()) p.system.threads().sleep(10000);  // power returns after 8 s where it does
            // The name is asked for on every pass because it changes with each return. If the hub
            // is still away, the reset doesn't reach it and isn't counted.
            p.filter.SendCpuResetByFilterDriver(p.open(hub->deviceName(sim::HubSide::Usb3)), 0);
            p.system.threads().sleep(2000);
            back.push_back(hub->onBus());
        }
    });
    EXPECT_EQ(back, c.back);
    EXPECT_EQ(hub->resetCount(), c.restarts);
    EXPECT_EQ(hub->report()["processor_restarts"], c.restarts);
}

// A hub that fails to return after the second restart misses the third, so the count stays at 2.
// One that loses power is back after 8 s: absent at the 2 s sample, but present for the next pass,
// so all three restarts count even when each of them cuts the power.
INSTANTIATE_TEST_SUITE_P(
    FaultPoints, HubRestartPointTest,
    ::testing::Values(RestartPointCase{"None", nlohmann::json::object(), {true, true, true}, 3},
                      RestartPointCase{"NoReturnAfterTheSecond", {{"no_return_after_reset", 2}}, {true, false, false}, 2},
                      RestartPointCase{"PowerLossAtTheSecond", {{"power_loss_on_reset", 2}, {"power_back_after_ms", 8000}},
                                       {true, false, true}, 3},
                      RestartPointCase{"PowerLossAtEvery", {{"power_loss_on_reset", true}, {"power_back_after_ms", 8000}},
                                       {false, false, false}, 3}),
    [](const auto& info) { return info.param.name; });

// Erases two blocks of image 1; the first finishes as usual and the second never does. The erase
// is counted when it starts, so the report says 2 although only one completed.
TEST_F(HubControllerTest, OnlyTheNumberedEraseNeverEnds) {
    auto config = Config();
    sim::ReadHubFaults({{"erase_never_completes", 2}}, config.id, config.faults);
    Add(config);
    std::vector<bool> erased;
    Run([&](Program& p) {
        const auto h = p.open(kUsb3);
        for (std::uint8_t block : {0, 1}) {
            p.filter.SPIBlockEraseCmd(h, 1, block);
            erased.push_back(p.waitErased(h, 600));
        }
    });
    EXPECT_EQ(erased, (std::vector<bool>{true, false}));
    EXPECT_EQ(hub->report()["erases"], 2);
}

// The scenario's forms of an occasion: every one, none, or the n-th from 1.
TEST(HubFaultScenarioTest, OccasionsReadAndWrittenBack) {
    // The parsed faults are checked three ways: by asking which occasions they hit, by writing
    // them back to JSON, and by reading further objects into the same structure.
    sim::HubFaults faults;
    sim::ReadHubFaults({{"no_return_after_reset", 3}, {"power_loss_on_reset", true}, {"erase_never_completes", false},
                        {"power_loss_before_request", 40}},
                       "hub1", faults);
    EXPECT_TRUE(faults.noReturnAfterReset.hits(3));
    EXPECT_FALSE(faults.noReturnAfterReset.hits(2));
    EXPECT_TRUE(faults.powerLossOnReset.hits(1));
    // `true` stands for every occasion, so any number hits, whereas the number 3 above hits the
    // third and not the second.
    EXPECT_TRUE(faults.powerLossOnReset.hits(7));
    EXPECT_FALSE(faults.eraseNeverCompletes);
    EXPECT_EQ(faults.powerLossBeforeRequest, 40u);
    sim::HubControllerConfig config;
    config.faults = faults;
    // Written back in the form it was read in: a number stays a number and `true` stays a boolean,
    // so a saved scenario keeps its meaning.
    const nlohmann::json written = sim::HubControllerConfigToJson(config)["faults"];
    EXPECT_EQ(written["no_return_after_reset"], 3);
    EXPECT_EQ(written["power_loss_on_reset"], true);
    EXPECT_EQ(written["erase_never_completes"], false);
    EXPECT_EQ(written["power_loss_before_request"], 40);
    // Keys absent from a later object leave what is there; its rules follow those there.
    sim::ReadHubFaults({{"requests", {{{"kind", "short"}}}}}, "hub1", faults);
    EXPECT_TRUE(faults.noReturnAfterReset.hits(3));
    EXPECT_EQ(faults.requests.size(), 1u);
    // Occasions are counted from 1, so 0 is refused rather than taken for "none", and text is
    // refused as well. An exception here keeps a mistyped scenario from running without its fault.
    for (const nlohmann::json& bad : {nlohmann::json{{"no_return_after_reset", 0}}, nlohmann::json{{"power_loss_on_reset", "x"}},
                                      nlohmann::json{{"filter_needs_host_restart", 1}}}) {
        EXPECT_THROW(sim::ReadHubFaults(bad, "hub1", faults), std::runtime_error) << bad.dump();
    }
}

}  // namespace
