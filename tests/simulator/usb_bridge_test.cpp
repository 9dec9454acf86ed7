// The simulated USB-to-SATA bridge as a program reaches it through the seam: its storage device, the
// pass-through requests it takes and refuses, its firmware EEPROM, its reset and return, and its report.
#include "sim/devices/usb_bridge.h"

#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "sim/devices/bridge_firmware.h"
#include "sim/machine/machine_state.h"
#include "storflash/bridge_contract.h"
#include "storflash/scsi_pass_through.h"
#include "tests/support/bridge_scenarios.h"
#include "tests/support/sandbox.h"
#include "tests/support/hex_bytes.h"

namespace {

namespace sf = storflash;
using tests::BridgeJson;
using tests::BridgeScenario;
using tests::json;

// Pass-through requests need both access rights; a handle opened without them gets access denied,
// as PassThroughNeedsAHandleForReadingAndWriting checks.
constexpr os::DeviceOpenMode kReadWrite{os::kGenericRead | os::kGenericWrite, os::kShareRead | os::kShareWrite, false};

// The seconds each command of the bridge's set is given; a made-up opcode gets some time-out.
std::uint32_t TimeoutOf(std::uint8_t opcode) {
    // These values must match the contract to the second. One second more or less gets the request
    // refused before the chip sees it, which is what the LongerTimeout and ShorterTimeout cases
    // rely on.
    switch (opcode) {
    case 0x12: case 0xE0: case 0xE4: return 3;
    case 0xE1: case 0xE3: case 0xE5: return 60;
    case 0xE8: return 1;
    case 0xA1: return 65535;
    // An unknown opcode such as 0xE2 must still get past the stack with this value, because the
    // UnknownOpcode case expects the chip itself to answer it with sense code 0x20.
    default: return 10;
    }
}

// One request, with defaults that keep to the contract. A test changes a single field, such as
// timeout or senseLength, to make it stray in that respect alone.
struct Command {
    // The CDB must not be empty, as its first byte picks the time-out. That byte is read through
    // this->cdb because the parameter of the same name has already been moved from.
    Command(os::Bytes cdb, std::uint8_t dataIn, std::uint32_t length, os::Bytes out = {})
        : cdb(std::move(cdb)), dataIn(dataIn), length(length), out(std::move(out)), timeout(TimeoutOf(this->cdb[0])) {}
    os::Bytes cdb;
    std::uint8_t dataIn;
    std::uint32_t length;
    os::Bytes out;
    // Has to be declared after cdb: members are initialised in declaration order, and this one is
    // computed from cdb[0].
    std::uint32_t timeout;
    std::uint8_t senseLength = 24;
    // How far the sense and data areas are moved from where the layout has them.
    std::int32_t senseShift = 0, dataShift = 0;
    // Pointer size in bytes, 4 or 8. It must fit the bitness of the calling process, and 4 fits
    // the 32-bit process that inProcess starts by default.
    std::size_t layoutPointer = 4;  // the layout the request is built in
};

// Keeps the outcome of the I/O call apart from the SCSI status, since a request can fail at either
// level: the stack fails the call itself, while the chip lets it complete with a check condition.
struct Reply {
    os::IoControlResult result;
    sf::PassThroughHeader header;
    os::Bytes data;
    os::Bytes sense;
    // Both tests are needed. If a failed call leaves the zero-filled reply untouched, its header
    // reads as ScsiStatus 0, which is the good status.
    bool good() const {
        return result.status == os::IoControlResult::Status::Completed && header.ScsiStatus == sf::kScsiStatusGood;
    }
    // Gives 0 when the sense data is too short to hold a code, so an answer without sense does not
    // read out of bounds.
    std::uint8_t senseCode() const { return sense.size() > sf::kSenseCodeAt ? sense[sf::kSenseCodeAt] : 0; }
};

// Packs the header, sense area and data area into one buffer at the offsets of the chosen layout,
// sends it, and takes the reply apart at the same offsets. Nothing is checked here, so that tests
// can send malformed requests and look at the refusal.
Reply Send(os::System& system, os::DeviceHandle handle, const Command& c) {
    const sf::PassThroughLayout layout = sf::LayoutFor(c.layoutPointer);
    // Must be large enough for dataArea, the shift and the longest payload, 65536 bytes in these
    // tests, because the copy of c.out below has no bounds check.
    os::Bytes request(layout.bufferSize, 0);
    sf::PassThroughHeader h;
    h.Length = static_cast<std::uint16_t>(layout.structureSize);
    h.CdbLength = static_cast<std::uint8_t>(c.cdb.size());
    h.SenseInfoLength = c.senseLength;
    h.DataIn = c.dataIn;
    h.DataTransferLength = c.length;
    h.TimeOutValue = c.timeout;
    // The shift goes into the offset and, further down, into the place where the payload is
    // copied. Header and buffer therefore still agree, and only the position departs from the
    // contract.
    h.DataBufferOffset = layout.dataArea + c.dataShift;
    h.SenseInfoOffset = static_cast<std::uint32_t>(layout.senseArea + c.senseShift);
    // Copied without a length check, so the CDB has to fit h.Cdb. The ones used here have 6 or 12
    // bytes, and CdbLength tells the receiver which.
    std::copy(c.cdb.begin(), c.cdb.end(), h.Cdb.begin());
    sf::WritePassThroughHeader(layout, h, request.data());
    std::copy(c.out.begin(), c.out.end(), request.begin() + layout.dataArea + c.dataShift);
    // Room for exactly the requested data after the fixed areas; a 38-byte INQUIRY gets dataArea +
    // 38 bytes.
    os::Bytes reply(layout.dataArea + c.length, 0);
    Reply r;
    r.result = system.devices().ioControl(handle, sf::kIoctlScsiPassThrough, request, reply);
    r.header = sf::ReadPassThroughHeader(layout, reply.data());
    // Always c.length bytes long, even if less was transferred. The count actually moved is in
    // header.DataTransferLength.
    r.data.assign(reply.begin() + layout.dataArea, reply.end());
    // The length comes from the returned header, not from the request, so sense is empty when the
    // header reports none.
    r.sense.assign(reply.begin() + layout.senseArea, reply.begin() + layout.senseArea + r.header.SenseInfoLength);
    return r;
}

// Fixture for all tests here. A test calls pc() first to build the machine, then inProcess() to
// act on it as a program would, and afterwards looks at the bridge model directly.
class UsbBridgeTest : public ::testing::Test {
protected:
    // Must run before inProcess, which dereferences machine_. The returned reference holds until
    // the fixture ends or pc is called again.
    tests::BridgeMachine& pc(const std::vector<json>& bridges) {
        machine_ = std::make_unique<tests::BridgeMachine>(sandbox.path("pc"), BridgeScenario(bridges));
        return *machine_;
    }
    // Runs `body` in a simulated process of the given pointer size with the device open.
    void inProcess(const std::wstring& device, const std::function<void(os::System&, os::DeviceHandle)>& body,
                   bool bits64 = false) {
        sim::ProgramInfo program{bits64 ? L"Tool64" : L"Tool32", bits64 ? L"Tool64.exe" : L"Tool32.exe", nullptr, nullptr};
        // The width of the process decides which pass-through layout the port driver takes from
        // it; see LayoutOfTheCallerTest.
        program.bits64 = bits64;
        machine_->machine.registerProgram(program);
        machine_->machine.runFunction(program.name, [&](os::System& system) {
            os::ScopedDevice handle = os::ScopedDevice::open(system.devices(), device, kReadWrite);
            // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda
            // returns an int. The body therefore runs even if the open failed.
            EXPECT_TRUE(handle.valid()) << sim::Narrow(device);
            // An ASSERT that fails inside the body leaves only the body. The process still ends
            // normally and the checks after inProcess in the test still run.
            body(system, handle.get());
            return 0;
        });
    }
    // Declared before machine_ so that it is destroyed after it: the machine lives in a directory
    // of this sandbox.
    tests::Sandbox sandbox;
    std::unique_ptr<tests::BridgeMachine> machine_;
};

TEST_F(UsbBridgeTest, DiskAndItsStorageQuestions) {
    auto& m = pc({BridgeJson("b1", "BRG0001")});
    inProcess(L"\\\\.\\PhysicalDrive1", [](os::System& s, os::DeviceHandle h) {
        // Filled with 0xEE so that the zero bytes in the expected answer show up only if the
        // driver really wrote them.
        os::Bytes number(12, 0xEE);
        ASSERT_EQ(s.devices().ioControl(h, sf::kIoctlStorageGetDeviceNumber, {}, number).status,
                  os::IoControlResult::Status::Completed);
        // Three little-endian 32-bit values: device type 7 (disk), device number 1 as in
        // PhysicalDrive1, and partition 0 for the whole disk.
        EXPECT_EQ(number, tests::Hex("07 00 00 00 01 00 00 00 00 00 00 00"));
        // An all-zero query asks for the standard device property, so no field has to be set.
        os::Bytes query(12, 0), descriptor(551, 0);
        ASSERT_EQ(s.devices().ioControl(h, sf::kIoctlStorageQueryProperty, query, descriptor).status,
                  os::IoControlResult::Status::Completed);
        EXPECT_EQ(common::GetLe32(&descriptor[sf::kDescriptorBusType]), sf::kBusTypeUsb);
        // The descriptor stores its strings by offset from its own start; the serial number is
        // read from there up to its terminating zero.
        const std::uint32_t serialAt = common::GetLe32(&descriptor[sf::kDescriptorSerialNumberOffset]);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&descriptor[serialAt])), "BRG0001");
        os::Bytes geometry(40, 0);
        ASSERT_EQ(s.devices().ioControl(h, sf::kIoctlDiskGetDriveGeometryEx, {}, geometry).status,
                  os::IoControlResult::Status::Completed);
        EXPECT_EQ(common::GetLe32(&geometry[sf::kGeometryBytesPerSector]), 512u);
        // 976773168 sectors of 512 bytes.
        EXPECT_EQ(common::GetLe64(&geometry[sf::kGeometryDiskSize]), 500107862016ull);
    });
    // The same object behind the interface path, which holds the serial number.
    const std::wstring path =
        L"\\\\?\\usbstor#disk&ven_velmora&prod_sata_bridge&rev_0100#brg0001&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    EXPECT_EQ(m.machine.device(path), m.machine.device(L"\\\\.\\PhysicalDrive1"));
    EXPECT_EQ(m.bridge("b1")->deviceNumber(), 1u);
}

TEST_F(UsbBridgeTest, CdRomOnlyBridgeHasNoPhysicalDrive) {
    auto& m = pc({BridgeJson("b1", "BRG0001", {{"presents", "cdrom"}, {"medium", false}})});
    EXPECT_TRUE(m.machine.device(L"\\\\.\\CdRom0"));
    EXPECT_FALSE(m.machine.device(L"\\\\.\\PhysicalDrive0"));
    EXPECT_FALSE(m.machine.device(L"\\\\.\\PhysicalDrive1"));
    inProcess(L"\\\\.\\CdRom0", [](os::System& s, os::DeviceHandle h) {
        os::Bytes number(12, 0);
        s.devices().ioControl(h, sf::kIoctlStorageGetDeviceNumber, {}, number);
        // Device type 2 (CD-ROM), device number 0 as in CdRom0, and partition number -1, since
        // such a device has no partitions.
        EXPECT_EQ(number, tests::Hex("02 00 00 00 00 00 00 00 FF FF FF FF"));
        os::Bytes geometry(40, 0);
        // Without a medium there is no size to report, so the question fails as not ready,
        // although the device number was answered just before.
        const auto result = s.devices().ioControl(h, sf::kIoctlDiskGetDriveGeometryEx, {}, geometry);
        EXPECT_EQ(result.status, os::IoControlResult::Status::Failed);
        EXPECT_EQ(result.error, os::kErrorNotReady);
    });
}

// The storage driver describes the device by the chip's INQUIRY data: its type and whether its medium is
// removable.
struct PresentsCase {
    const char* name;
    const char* presents;
    const wchar_t* device;
    // SCSI peripheral device type: 0x00 is a direct-access disk, 0x05 a CD/DVD device.
    std::uint8_t deviceType;
    std::uint8_t removable;
};

class StoragePropertyTest : public UsbBridgeTest, public ::testing::WithParamInterface<PresentsCase> {};

TEST_P(StoragePropertyTest, TheDescriptorHasTheTypeOfTheInquiryData) {
    const PresentsCase& c = GetParam();
    pc({BridgeJson("b1", "BRG0001", {{"presents", c.presents}})});
    inProcess(c.device, [&c](os::System& s, os::DeviceHandle h) {
        // The 0xEE fill matters for the disk case, whose expected type and removable flag are both
        // 0 and would match a zeroed buffer that nobody wrote.
        os::Bytes query(12, 0), descriptor(551, 0xEE);
        ASSERT_EQ(s.devices().ioControl(h, sf::kIoctlStorageQueryProperty, query, descriptor).status,
                  os::IoControlResult::Status::Completed);
        EXPECT_EQ(descriptor[sf::kDescriptorDeviceType], c.deviceType);
        EXPECT_EQ(descriptor[sf::kDescriptorRemovableMedia], c.removable);
        const std::uint32_t productAt = common::GetLe32(&descriptor[sf::kDescriptorProductIdOffset]);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&descriptor[productAt])), "SATA Bridge");
    });
}

// The lambda makes the test names from the name field, so each name must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Presents, StoragePropertyTest,
                         ::testing::Values(PresentsCase{"Disk", "disk", L"\\\\.\\PhysicalDrive1", 0x00, 0},
                                           PresentsCase{"CdRom", "cdrom", L"\\\\.\\CdRom0", 0x05, 1}),
                         [](const ::testing::TestParamInfo<PresentsCase>& info) { return info.param.name; });

// Runs its own function instead of inProcess, because that helper opens the device with read and
// write access and this test needs a handle without either.
TEST_F(UsbBridgeTest, PassThroughNeedsAHandleForReadingAndWriting) {
    pc({BridgeJson("b1", "BRG0001")});
    machine_->machine.runFunction(L"StorFlash", [](os::System& s) {
        os::ScopedDevice h = os::ScopedDevice::open(s.devices(), L"\\\\.\\PhysicalDrive1",
                                                    {os::kDeviceAccessNone, os::kShareRead | os::kShareWrite, false});
        // The request itself keeps to the contract, which leaves the access rights of the handle
        // as the reason for the refusal.
        const Reply r = Send(s, h.get(), Command{{0x12, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 38});
        EXPECT_EQ(r.result.error, os::kErrorAccessDenied);
        return 0;
    });
}

struct LayoutCase {
    const char* name;
    bool bits64;
    // Pointer size the request is laid out for, independent of bits64, so that the cases can pair
    // each process with the wrong layout too.
    std::size_t layout;
    bool accepted;
};

class LayoutOfTheCallerTest : public UsbBridgeTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutOfTheCallerTest, OnlyTheCallersArchitecture) {
    pc({BridgeJson("b1", "BRG0001")});
    inProcess(L"\\\\.\\PhysicalDrive1", [](os::System& s, os::DeviceHandle h) {
        Command inquiry{{0x12, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 38};
        inquiry.layoutPointer = GetParam().layout;
        const Reply r = Send(s, h, inquiry);
        // A layout of the wrong width fails the call as an invalid parameter, and there is no data
        // to look at.
        if (!GetParam().accepted) {
            EXPECT_EQ(r.result.error, os::kErrorInvalidParameter);
            return;
        }
        ASSERT_TRUE(r.good());
        EXPECT_EQ(r.header.DataTransferLength, 38u);
        // Bytes 36 and 37 lie beyond the 36 bytes of standard INQUIRY data, so they also show that
        // the reply was not cut short there.
        EXPECT_EQ(r.data[36], 0x31);
        EXPECT_EQ(r.data[37], 0x96);
    }, GetParam().bits64);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutOfTheCallerTest,
                         ::testing::Values(LayoutCase{"Bits32Process32Layout", false, 4, true},
                                           LayoutCase{"Bits32Process64Layout", false, 8, false},
                                           LayoutCase{"Bits64Process64Layout", true, 8, true},
                                           LayoutCase{"Bits64Process32Layout", true, 4, false}),
                         [](const auto& info) { return info.param.name; });

// What the bridge's contract fixes beyond the port driver's rules: the stack refuses a request that
// strays from it before the chip sees it.
struct StrayCase {
    const char* name;
    // Changes a conforming request in place, in one respect only, so a refusal can be traced to
    // that one change.
    std::function<void(Command&)> stray;
};

class ContractOfTheRequestTest : public UsbBridgeTest, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(ContractOfTheRequestTest, RefusedBeforeTheChip) {
    auto& m = pc({BridgeJson("b1", "BRG0001")});
    // Taken before the requests so that the command count can be shown not to have moved.
    const auto before = m.bridge("b1")->state();
    inProcess(L"\\\\.\\PhysicalDrive1", [](os::System& s, os::DeviceHandle h) {
        // Each baseline is answered as it stands; strayed, it is refused.
        for (Command c : {Command{{0x12, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 38},
                          Command{{0xE1, 0, 0, 0, 0, 0}, sf::kScsiDataOut, 128, os::Bytes(128, 0x5A)},
                          Command{{0xE4, 1, 0, 0x90, 0x02, 0}, sf::kScsiDataIn, 1}}) {
            GetParam().stray(c);
            const Reply r = Send(s, h, c);
            EXPECT_EQ(r.result.status, os::IoControlResult::Status::Failed) << int(c.cdb[0]);
            // The opcode is cast to int because a uint8_t would be printed as a character.
            EXPECT_EQ(r.result.error, os::kErrorInvalidParameter) << int(c.cdb[0]);
        }
    });
    const auto after = m.bridge("b1")->state();
    // An unchanged count shows that no request reached the chip, and zero config writes shows that
    // the 0xE1 payload was not stored.
    EXPECT_EQ(after.commands, before.commands);
    EXPECT_EQ(after.configWrites, 0u);
    // One for each baseline. The counter takes in refusals by the stack, as here, as well as those
    // by the chip, as in ChipRefusalTest.
    EXPECT_EQ(after.refused, 3u);
}

// The counterpart to ContractOfTheRequestTest: the same kinds of request, unaltered, must pass, or
// the refusals there would prove nothing.
TEST_F(UsbBridgeTest, RequestsOfTheContractAreAnswered) {
    auto& m = pc({BridgeJson("b1", "BRG0001")});
    inProcess(L"\\\\.\\PhysicalDrive1", [](os::System& s, os::DeviceHandle h) {
        EXPECT_TRUE(Send(s, h, {{0x12, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 38}).good());
        EXPECT_TRUE(Send(s, h, {{0xE1, 0, 0, 0, 0, 0}, sf::kScsiDataOut, 128, os::Bytes(128, 0x5A)}).good());
        // Every register the program reads, at its own length.
        for (const auto& [address, length] : std::vector<std::pair<std::uint16_t, std::uint8_t>>{
                 {0x07F0, 7}, {0xC8FF, 1}, {0xC890, 1}, {0xC895, 1}, {0x9002, 1}}) {
            // The CDB carries the length in byte 1 and the address high byte first in bytes 3 and
            // 4, so 0x07F0 becomes 0x07, 0xF0. The length in the CDB has to equal the transfer
            // length.
            const Reply r = Send(s, h, {{0xE4, length, 0, static_cast<std::uint8_t>(address >> 8),
                                         static_cast<std::uint8_t>(address), 0},
                                        sf::kScsiDataIn, length});
            EXPECT_TRUE(r.good()) << std::hex << address;
        }
    });
    EXPECT_EQ(m.bridge("b1")->state().refused, 0u);
    EXPECT_EQ(m.bridge("b1")->state().configWrites, 1u);
}

// Each stray is applied to all three baselines. For INQUIRY, with its 3 s, the first two give 4 s
// and 2 s; the last two move an area by 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Strays, ContractOfTheRequestTest,
    ::testing::Values(StrayCase{"LongerTimeout", [](Command& c) { c.timeout += 1; }},
                      StrayCase{"ShorterTimeout", [](Command& c) { c.timeout -= 1; }},
                      StrayCase{"SenseLengthOfFixedFormat", [](Command& c) { c.senseLength = 18; }},
                      StrayCase{"SenseAreaMoved", [](Command& c) { c.senseShift = 4; }},
                      StrayCase{"DataAreaMoved", [](Command& c) { c.dataShift = 4; }}),
    [](const auto& info) { return info.param.name; });

// A request that keeps to the contract's outer form but that the chip rejects, with the sense code
// it must give: 0x20 unknown opcode, 0x21 address out of range, 0x24 invalid field in the CDB.
struct RefusalCase {
    const char* name;
    Command command;
    std::uint8_t senseCode;
};

class ChipRefusalTest : public UsbBridgeTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ChipRefusalTest, CheckConditionWithIllegalRequest) {
    auto& m = pc({BridgeJson("b1", "BRG0001")});
    const auto before = m.bridge("b1")->state();
    inProcess(L"\\\\.\\PhysicalDrive1", [](os::System& s, os::DeviceHandle h) {
        const Reply r = Send(s, h, GetParam().command);
        // The call completes because the request did reach the chip. A refusal by the stack would
        // show here as Failed.
        ASSERT_EQ(r.result.status, os::IoControlResult::Status::Completed);
        EXPECT_EQ(r.header.ScsiStatus, sf::kScsiStatusCheckCondition);
        // Fixed-format sense has its code at byte 12 and the qualifier at byte 13, so 14 bytes are
        // the least that hold both. The ASSERT also guards the indexing below.
        ASSERT_GE(r.sense.size(), 14u);
        EXPECT_EQ(r.sense[sf::kSenseKeyAt], sf::kSenseIllegalRequest);
        EXPECT_EQ(r.senseCode(), GetParam().senseCode);
    });
    const auto after = m.bridge("b1")->state();
    // A refused write must leave no trace, so both EEPROMs are compared whole.
    EXPECT_EQ(after.configEeprom, before.configEeprom);
    EXPECT_EQ(after.firmwareEeprom, before.firmwareEeprom);
    EXPECT_EQ(after.refused, 1u);
}

const os::Bytes k128(128, 0x5A);

// The chip checks length and address separately. RegisterReadLengthMismatch says 7 in the CDB but
// transfers 8, giving 0x24. RegisterReadPastTheEnd has 0 in the CDB with a 256-byte transfer,
// which counts as a match, and fails on the address instead: 0xFF10 + 0x100 = 0x10010, beyond the
// 16-bit range, giving 0x21. The last case differs from an IDENTIFY in byte 9, the ATA command.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ChipRefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownOpcode", {{0xE2, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 16}, 0x20},
        RefusalCase{"ConfigReadWithTwelveByteCdb", {{0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 128}, 0x24},
        RefusalCase{"ConfigWriteAsDataIn", {{0xE1, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 128}, 0x24},
        RefusalCase{"ConfigWriteOf64Bytes", {{0xE1, 0, 0, 0, 0, 0}, sf::kScsiDataOut, 64, os::Bytes(64, 1)}, 0x24},
        RefusalCase{"ConfigReadWithAnAddress", {{0xE0, 0, 0, 0, 4, 0}, sf::kScsiDataIn, 128}, 0x24},
        RefusalCase{"RegisterReadLengthMismatch", {{0xE4, 7, 0, 0x07, 0xF0, 0}, sf::kScsiDataIn, 8}, 0x24},
        RefusalCase{"RegisterReadPastTheEnd", {{0xE4, 0, 0, 0xFF, 0x10, 0}, sf::kScsiDataIn, 256}, 0x21},
        RefusalCase{"RegisterReadOfAnUnlistedAddress", {{0xE4, 1, 0, 0x12, 0x34, 0}, sf::kScsiDataIn, 1}, 0x21},
        RefusalCase{"VersionRegisterReadOfSixBytes", {{0xE4, 6, 0, 0x07, 0xF0, 0}, sf::kScsiDataIn, 6}, 0x24},
        RefusalCase{"ChipTypeRegisterReadOfTwoBytes", {{0xE4, 2, 0, 0xC8, 0xFF, 0}, sf::kScsiDataIn, 2}, 0x24},
        RefusalCase{"VersionRegisterReadFromItsMiddle", {{0xE4, 1, 0, 0x07, 0xF3, 0}, sf::kScsiDataIn, 1}, 0x21},
        RefusalCase{"InquiryWithSixByteCdb", {{0x12, 0, 0, 0, 38, 0}, sf::kScsiDataIn, 38}, 0x24},
        RefusalCase{"ResetAsDataOut", {{0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sf::kScsiDataOut, 0}, 0x24},
        RefusalCase{"VersionRegisterWrite", {{0xE5, 0x12, 0, 0x07, 0xF0, 0}, sf::kScsiDataOut, 1, os::Bytes(1, 0)}, 0x24},
        RefusalCase{"FirmwarePartAsDataIn", {{0xE3, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 512}, 0x24},
        RefusalCase{"ResetWithData", {{0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 1}, 0x24},
        RefusalCase{"ResetWithSixByteCdb", {{0xE8, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 0}, 0x24},
        RefusalCase{"AtaCommandOtherThanIdentify",
                    {{0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0xA0, 0xEF, 0, 0}, sf::kScsiDataIn, 512}, 0x24}),
    [](const auto& info) { return info.param.name; });

TEST_F(UsbBridgeTest, ImageInPartsThenResetBootsIt) {
    auto& m = pc({BridgeJson("b1", "BRG0001")});
    auto bridge = m.bridge("b1");
    // The longest image the length field can describe: two parts, 65536 bytes and 2.
    const os::Bytes image = sim::MakeBridgeWorkingImage(sim::MakeBridgeFirmware(0xFFFE, *sim::ParseVersionText("131231000001")),
                                                        bridge->chipTypeCode());
    // Guards the split below, which forms an iterator 65536 bytes into the image.
    ASSERT_GT(image.size(), 65536u);
    inProcess(L"\\\\.\\PhysicalDrive1", [&](os::System& s, os::DeviceHandle h) {
        const os::Bytes first(image.begin(), image.begin() + 65536), rest(image.begin() + 65536, image.end());
        // The 0xE3 CDB carries no offset or part number. The chip takes the next part as a
        // continuation only because this one is the full 65536 bytes long.
        ASSERT_TRUE(Send(s, h, {{0xE3, 0, 0, 0, 0, 0}, sf::kScsiDataOut, 65536, first}).good());
        ASSERT_TRUE(Send(s, h, {{0xE3, 0, 0, 0, 0, 0}, sf::kScsiDataOut, static_cast<std::uint32_t>(rest.size()), rest}).good());
        // The reset is still answered as good; the bridge leaves the bus after that.
        ASSERT_TRUE(Send(s, h, {{0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 0}).good());
        // Gone: the handle reaches nothing, the names are withdrawn.
        EXPECT_EQ(Send(s, h, {{0x12, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 38}).result.error, os::kErrorDeviceNotConnected);
        EXPECT_FALSE(m.machine.device(L"\\\\.\\PhysicalDrive1"));
        // Back after its reset time, then enumerated.
        s.threads().sleep(4200);
    });
    // The sleep above covers the 4 s reset plus 200 ms for enumeration, so both the bus and the
    // drive name can be checked here.
    EXPECT_TRUE(bridge->onBus());
    EXPECT_EQ(sim::VersionText(bridge->runningVersion()), "131231000001");
    EXPECT_EQ(bridge->state().lastWrite.parts, 2u);
    EXPECT_TRUE(m.machine.device(L"\\\\.\\PhysicalDrive1"));
    EXPECT_NE(bridge->describe().find("running 131231000001 (firmware EEPROM), \\\\.\\PhysicalDrive1"), std::string::npos);
}

TEST_F(UsbBridgeTest, PartsThatDoNotFollowAFullPartStartANewImage) {
    // The ROM version differs from the one in the image, so runningVersion tells whether the chip
    // booted the EEPROM or fell back to its ROM.
    auto& m = pc({BridgeJson("b1", "BRG0001", {{"rom_version", "000000000007"}})});
    auto bridge = m.bridge("b1");
    const os::Bytes image = sim::MakeBridgeWorkingImage(sim::MakeBridgeFirmware(0x6000, *sim::ParseVersionText("131231000001")),
                                                        bridge->chipTypeCode());
    inProcess(L"\\\\.\\PhysicalDrive1", [&](os::System& s, os::DeviceHandle h) {
        // Two short parts: the second is an image of its own, written over the first.
        const os::Bytes half1(image.begin(), image.begin() + 0x3000), half2(image.begin() + 0x3000, image.end());
        // 0x3000 bytes are less than a full 65536-byte part, so the chip takes the image as
        // finished here.
        ASSERT_TRUE(Send(s, h, {{0xE3, 0, 0, 0, 0, 0}, sf::kScsiDataOut, 0x3000, half1}).good());
        ASSERT_TRUE(Send(s, h, {{0xE3, 0, 0, 0, 0, 0}, sf::kScsiDataOut, static_cast<std::uint32_t>(half2.size()), half2}).good());
        ASSERT_TRUE(Send(s, h, {{0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 0}).good());
        s.threads().sleep(4000);
    });
    // The EEPROM now starts with the second half of the image, which has no valid beginning, so no
    // version is found and the ROM firmware runs.
    EXPECT_FALSE(bridge->eepromFirmwareVersion());
    EXPECT_EQ(sim::VersionText(bridge->runningVersion()), "000000000007");
    // The count covers only the latest image; the first half was an image of its own and is not
    // added.
    EXPECT_EQ(bridge->report()["last_firmware_write"]["parts"], 1);
}

TEST_F(UsbBridgeTest, ImageForAnotherChipIsNotBooted) {
    auto& m = pc({BridgeJson("b1", "BRG0001", {{"chip_flags", "0x23"}, {"rom_version", "000000000007"}})});
    auto bridge = m.bridge("b1");
    // The image is complete and sent in one part. Only its chip-type code is off: 45 is given
    // outright instead of being asked from the bridge as in the other tests.
    const os::Bytes image =
        sim::MakeBridgeWorkingImage(sim::MakeBridgeFirmware(0x1000, *sim::ParseVersionText("131231000001")), 45);
    inProcess(L"\\\\.\\PhysicalDrive1", [&](os::System& s, os::DeviceHandle h) {
        ASSERT_TRUE(Send(s, h, {{0xE3, 0, 0, 0, 0, 0}, sf::kScsiDataOut, static_cast<std::uint32_t>(image.size()), image}).good());
        ASSERT_TRUE(Send(s, h, {{0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 0}).good());
        s.threads().sleep(4000);
    });
    EXPECT_EQ(sim::VersionText(bridge->runningVersion()), "000000000007");
    EXPECT_EQ(bridge->report()["firmware_eeprom"]["problem"], "chip-type code");
}

TEST_F(UsbBridgeTest, PowerLostInAPartLeavesHalfOfItAndReturnsLater) {
    auto& m = pc({BridgeJson("b1", "BRG0001", {{"faults", {{"power_loss_in_part", 1}, {"power_back_after_ms", 3000}}},
                                               {"rom_version", "000000000007"}})});
    auto bridge = m.bridge("b1");
    // The 0x77 bytes are told apart from erased cells, which read 0xFF.
    const os::Bytes image(0x2000, 0x77);
    inProcess(L"\\\\.\\PhysicalDrive1", [&](os::System& s, os::DeviceHandle h) {
        const Reply r = Send(s, h, {{0xE3, 0, 0, 0, 0, 0}, sf::kScsiDataOut, 0x2000, image});
        // The program sees an I/O error for the interrupted command, not a missing device; the
        // bridge is off the bus only afterwards.
        EXPECT_EQ(r.result.error, os::kErrorIoDevice);
        EXPECT_FALSE(bridge->onBus());
        // Power returns after 3000 ms, which leaves 500 ms to start up.
        s.threads().sleep(3500);
    });
    const auto state = bridge->state();
    EXPECT_TRUE(state.onBus);
    // Half of the 0x2000 bytes is 0x1000, so 0x0FFF is the last byte written and 0x1000 the first
    // one still erased.
    EXPECT_EQ(state.firmwareEeprom[0x0FFF], 0x77);
    EXPECT_EQ(state.firmwareEeprom[0x1000], 0xFF);
    EXPECT_EQ(sim::VersionText(state.running), "000000000007");
    EXPECT_EQ(bridge->report()["last_firmware_write"]["in_eeprom_as_sent"], false);
}

TEST_F(UsbBridgeTest, SavedAndLoadedWithWhatItHolds) {
    auto& m = pc({BridgeJson("b1", "BRG0001", {{"config_eeprom", "blank"}})});
    inProcess(L"\\\\.\\PhysicalDrive1", [](os::System& s, os::DeviceHandle h) {
        ASSERT_TRUE(Send(s, h, {{0xE1, 0, 0, 0, 0, 0}, sf::kScsiDataOut, 128, k128}).good());
        // Sixteen bytes that form no bootable image. No reset follows, so the running version
        // stays as it was and must come back unchanged too.
        ASSERT_TRUE(Send(s, h, {{0xE3, 0, 0, 0, 0, 0}, sf::kScsiDataOut, 16, os::Bytes(16, 0x42)}).good());
    });
    const auto saved = m.bridge("b1")->state();
    sim::SaveMachine(m.machine);
    // Builds a second machine from the saved directory while the first still exists, so the values
    // compared below come from disk.
    auto loaded = sim::LoadMachine(sandbox.path("pc"));
    const auto state = loaded->model<sim::UsbBridge>("b1")->state();
    EXPECT_EQ(state.configEeprom, k128);
    EXPECT_EQ(state.firmwareEeprom, saved.firmwareEeprom);
    EXPECT_EQ(state.lastWrite.received, saved.lastWrite.received);
    EXPECT_EQ(state.commands, saved.commands);
    EXPECT_EQ(state.running, saved.running);
}

// --- fault points: a fault given a number hits that one command or reset and no other ---

const Command kInquiry{{0x12, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 38};
const Command kReset{{0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sf::kScsiDataIn, 0};

struct CommandPointCase {
    const char* name;
    json faults;
    std::vector<std::uint32_t> errors;  // of four INQUIRY commands after one the port driver refuses: 0 answered
    bool onBusAfter;
    double seconds;  // the four take so long, at least
};

class CommandPointTest : public UsbBridgeTest, public ::testing::WithParamInterface<CommandPointCase> {};

TEST_P(CommandPointTest, OnlyTheNumberedCommandIsHit) {
    const CommandPointCase& c = GetParam();
    auto& m = pc({BridgeJson("b1", "BRG0001", {{"faults", c.faults}})});
    std::vector<std::uint32_t> errors;
    sim::Nanos took = 0;
    inProcess(L"\\\\.\\PhysicalDrive1", [&](os::System& s, os::DeviceHandle h) {
        // Works on a copy because kInquiry is shared by the tests and constant.
        Command refused = kInquiry;
        refused.senseLength = 18;  // not the contract's 24: refused before the chip, without a number
        EXPECT_EQ(Send(s, h, refused).result.error, os::kErrorInvalidParameter);
        // Read after the refused request, so the measured time belongs to the four numbered
        // commands alone.
        const sim::Nanos start = m.machine.scheduler().now();
        for (int i = 0; i < 4; ++i) {
            const Reply r = Send(s, h, kInquiry);
            errors.push_back(r.good() ? 0 : r.result.error);
        }
        took = m.machine.scheduler().now() - start;
    });
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(m.bridge("b1")->onBus(), c.onBusAfter);
    // The time must fall in a window of 100 ms from the expected value: for 6.002 s, from 6002 ms
    // up to but not including 6102 ms. The lower bound shows that time-outs were really waited
    // for.
    EXPECT_GE(took, static_cast<sim::Nanos>(c.seconds * 1000) * sim::kMillisecond);
    EXPECT_LT(took, static_cast<sim::Nanos>(c.seconds * 1000 + 100) * sim::kMillisecond);
}

constexpr std::uint32_t kGone = os::kErrorDeviceNotConnected;
constexpr std::uint32_t kTimedOut = os::kErrorSemTimeout;

// Numbers count only commands that reach the chip, so 2 means the second INQUIRY of the loop. With
// skip 2 and times 1 the third fails and the fourth is answered again. ThirdNeverEnds adds up to
// two answered commands of 1 ms and two time-outs of 3 s: 6.002 s.
INSTANTIATE_TEST_SUITE_P(
    FaultPoints, CommandPointTest,
    ::testing::Values(
        CommandPointCase{"None", json::object(), {0, 0, 0, 0}, true, 0.004},
        CommandPointCase{"ThirdFails", {{"commands", {{{"kind", "fail"}, {"skip", 2}, {"times", 1}}}}},
                         {0, 0, os::kErrorIoDevice, 0}, true, 0.004},
        CommandPointCase{"PowerLossBeforeTheSecond", {{"power_loss_before_command", 2}}, {0, kGone, kGone, kGone}, false, 0.004},
        // INQUIRY is given 3 s: the port driver gives up on each command to a chip that never finishes one.
        CommandPointCase{"ThirdNeverEnds", {{"command_never_ends", 3}}, {0, 0, kTimedOut, kTimedOut}, true, 6.002}),
    [](const auto& info) { return info.param.name; });

TEST_F(UsbBridgeTest, ChipHeldByACommandAnswersAgainOnlyOncePoweredAnew) {
    auto& m = pc({BridgeJson("b1", "BRG0001", {{"faults", {{"command_never_ends", 1}}}})});
    auto bridge = m.bridge("b1");
    inProcess(L"\\\\.\\PhysicalDrive1", [&](os::System& s, os::DeviceHandle h) {
        EXPECT_EQ(Send(s, h, kReset).result.error, kTimedOut);  // the reset cannot reach it either
        EXPECT_EQ(Send(s, h, kInquiry).result.error, kTimedOut);
    });
    // The chip stays held after the process has ended; neither the time-outs nor the closed handle
    // release it.
    EXPECT_TRUE(bridge->state().stuck);
    EXPECT_EQ(bridge->report()["stuck"], true);
    bridge->restartPc();
    EXPECT_FALSE(bridge->state().stuck);
    // Does not use inProcess, which opens the device at once; the drive is not there until the
    // bridge has arrived again after the restart.
    m.machine.runFunction(L"Tool32", [&](os::System& s) {
        s.threads().sleep(1000);  // the bridge arrives anew
        os::ScopedDevice disk = os::ScopedDevice::open(s.devices(), L"\\\\.\\PhysicalDrive1", kReadWrite);
        EXPECT_TRUE(disk.valid());
        // Guards the request because a failed EXPECT does not stop the lambda.
        if (disk.valid()) {
            EXPECT_TRUE(Send(s, disk.get(), kInquiry).good());
        }
        return 0;
    });
    // The two commands that timed out are counted as well. The count goes on across the restart,
    // so the last INQUIRY is number 3 and the fault set for number 1 does not hit it again.
    EXPECT_EQ(bridge->report()["commands"], 3);
}

// Three resets, each followed by 5 s (the bridge's reset takes 4 s) and the disk opened again.
struct ResetPointCase {
    const char* name;
    json faults;
    std::vector<bool> back;  // on the bus 5 s after each reset
};

class ResetPointTest : public UsbBridgeTest, public ::testing::WithParamInterface<ResetPointCase> {};

TEST_P(ResetPointTest, OnlyTheNumberedResetIsHit) {
    const ResetPointCase& c = GetParam();
    auto& m = pc({BridgeJson("b1", "BRG0001", {{"faults", c.faults}})});
    auto bridge = m.bridge("b1");
    std::vector<bool> back;
    inProcess(L"\\\\.\\PhysicalDrive1", [&](os::System& s, os::DeviceHandle first) {
        // The first of the three resets, sent on the original handle. That handle is dead
        // afterwards, so the loop opens the disk again for each later reset.
        EXPECT_TRUE(Send(s, first, kReset).good());
        for (int reset = 1; reset <= 3; ++reset) {
            s.threads().sleep(5000);
            back.push_back(bridge->onBus());
            // The third round only looks whether the bridge is back, as all three resets have been
            // sent by then.
            if (reset == 3) break;
            if (!bridge->onBus()) s.threads().sleep(5000);  // power returns after 9 s where it does
            os::ScopedDevice again = os::ScopedDevice::open(s.devices(), L"\\\\.\\PhysicalDrive1", kReadWrite);
            // If the bridge never came back there is nothing to open, no reset is sent, and the
            // next round records false again. The reply is ignored because a fault may strike
            // during the reset itself.
            if (again.valid()) Send(s, again.get(), kReset);
        }
    });
    EXPECT_EQ(back, c.back);
}

// In PowerLossAtTheSecond the bridge is still away 5 s after the second reset, hence false. The
// extra 5 s take it past the 9 s mark, so the third reset can be sent and is followed by a return.
// NoReturnAfterEvery gives true instead of a number, which makes the fault hit each reset.
INSTANTIATE_TEST_SUITE_P(
    FaultPoints, ResetPointTest,
    ::testing::Values(ResetPointCase{"None", json::object(), {true, true, true}},
                      ResetPointCase{"NoReturnAfterTheSecond", {{"no_return_after_reset", 2}}, {true, false, false}},
                      ResetPointCase{"PowerLossAtTheSecond", {{"power_loss_on_reset", 2}, {"power_back_after_ms", 9000}},
                                     {true, false, true}},
                      ResetPointCase{"NoReturnAfterEvery", {{"no_return_after_reset", true}}, {false, false, false}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
