/*
 * Simulates a USB storage bridge that carries out SCSI commands against a register space, a
 * configuration EEPROM and a firmware EEPROM. command() takes the lock and calls carryOut(), which
 * counts the command and applies configured faults; execute() then checks the command block and
 * changes the state, handing firmware data to writeFirmwarePart(). A reset or power loss goes
 * through presence_, whose power-on callback rebuilds the registers and boots again from the
 * EEPROM. The state lies in state_ under mutex_, which presence_ shares; the private helpers take
 * no lock and rely on their callers.
 */
#include "sim/devices/usb_bridge.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "common/byte_order.h"
#include "common/usb_contract.h"
#include "common/wide_text.h"
#include "sim/devices/bridge_firmware.h"
#include "sim/devices/bridge_storage_driver.h"
#include "sim/machine/machine.h"
#include "sim/machine/saved_values.h"
#include "sim/scenarios/scenario.h"
#include "sim/scenarios/usb_bridge_scenario.h"
#include "storflash/bridge_contract.h"
#include "storflash/scsi_pass_through.h"

namespace sim {

namespace sf = storflash;
namespace usb = common::usb;

namespace {

// Register addresses come from two bytes of the command block, at most 0xFFFF, so each one has a
// place in this space.
constexpr std::size_t kRegisterSpace = 0x10000;
constexpr std::uint8_t kScsiRevision = 0x06;
constexpr std::uint8_t kResponseFormat = 0x02;
constexpr std::uint8_t kPeripheralDisk = 0x00;
constexpr std::uint8_t kPeripheralCdRom = 0x05;
constexpr std::uint8_t kRemovable = 0x80;
constexpr std::uint8_t kMediumNotPresent = 0x3A;
constexpr std::uint32_t kIdentifyModelOffset = 54;  // words 27 to 46
constexpr std::uint32_t kIdentifyModelLength = 40;
constexpr std::uint32_t kIdentifyLba28Offset = 120;  // words 60, 61
constexpr std::uint32_t kIdentifyLba48Offset = 200;  // words 100 to 103

// The ATA PASS-THROUGH command block the bridge answers: IDENTIFY DEVICE, PIO data-in, one block.
constexpr std::uint8_t kIdentifyCdb[12] = {sf::kOpAtaPassThrough12, sf::kAtaProtocolPioDataIn,
                                           sf::kAtaTransferFromDeviceInBlocks, 0, 1, 0, 0, 0,
                                           sf::kAtaDeviceRegister, sf::kAtaIdentifyDevice, 0, 0};

// The registers the bridge lets be read are its own state, which no write changes.
bool ReadOnlyRegister(std::uint32_t address) {
    for (const sf::ReadableRegister& r : sf::kReadableRegisters) {
        // The end is exclusive: a register at 0x100 of length 2 covers 0x100 and 0x101.
        if (address >= r.address && address < r.address + r.length) return true;
    }
    return false;
}

void PutPadded(os::Bytes& out, std::size_t at, std::size_t size, const std::wstring& text) {
    // Longer text is cut at the field size, and a wide character keeps just its low byte. The
    // caller must see to it that the field lies inside the buffer.
    for (std::size_t i = 0; i < size; ++i) out[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

// An ATA string: two characters a word, the first in the word's high byte.
void PutAtaString(os::Bytes& out, std::size_t at, std::size_t size, const std::wstring& text) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
        // i ^ 1 swaps the places within each pair: "AB" is stored as B, A. The size must be even,
        // or the last character would land one byte behind the field.
        out[at + (i ^ 1)] = c;
    }
}

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

}  // namespace

// A serial longer than its field is cut. The bytes behind a shorter one stay unprogrammed, which
// ConfigSerialText() skips, so the text reads back without padding.
os::Bytes BridgeConfigEepromWithSerial(const std::wstring& serial) {
    os::Bytes eeprom(kBridgeConfigEepromSize, sf::kUnprogrammed);
    for (std::size_t i = 0; i < serial.size() && i < sf::kConfigSerialLength; ++i) {
        eeprom[sf::kConfigSerialOffset + i] = static_cast<std::uint8_t>(serial[i]);
    }
    return eeprom;
}

BridgeAnswer BridgeAnswer::Check(std::uint8_t key, std::uint8_t code) {
    BridgeAnswer e;
    e.status = sf::kScsiStatusCheckCondition;
    e.sense.assign(sf::kSenseDataSize, 0);
    e.sense[0] = sf::kSenseResponseCode;
    e.sense[sf::kSenseKeyAt] = key;
    // The additional length counts the bytes behind byte 7, hence the size less 8.
    e.sense[7] = static_cast<std::uint8_t>(sf::kSenseDataSize - 8);
    e.sense[sf::kSenseCodeAt] = code;
    return e;
}

BridgeAnswer BridgeAnswer::In(os::Bytes bytes) {
    BridgeAnswer e;
    // The size must be taken before the bytes are moved away.
    e.moved = static_cast<std::uint32_t>(bytes.size());
    e.data = std::move(bytes);
    return e;
}

BridgeAnswer BridgeAnswer::Out(std::uint32_t bytes) {
    BridgeAnswer e;
    e.moved = bytes;
    return e;
}

// --- life ---

UsbBridge::UsbBridge(Machine& machine, UsbBridgeConfig config)
    : machine_(machine),
      config_(std::move(config)),
      presence_(machine_.scheduler(), mutex_, state_, "bridge " + config_.id, [this] { poweredOn(); },
                [this] { busChanged(); }) {
    state_.configEeprom = config_.configEeprom;
    // A configured image of another size is cut or filled up with the unprogrammed value, so later
    // code can rely on the full EEPROM size.
    state_.configEeprom.resize(kBridgeConfigEepromSize, sf::kUnprogrammed);
    state_.firmwareEeprom = config_.firmwareEeprom;
    state_.firmwareEeprom.resize(kBridgeFirmwareEepromSize, 0xFF);
    state_.faultHits.assign(config_.faults.commands.size(), 0);
    // Must come before the version is stored, as it clears the whole register space.
    powerOnRegisters();
    // A configured running version stands in for the first boot, and the EEPROM is not checked for
    // it. It lasts until the next power-on, when boot() chooses anew.
    if (config_.runningVersion) {
        state_.running = *config_.runningVersion;
        std::copy(state_.running.begin(), state_.running.end(), state_.registers.begin() + sf::REG_FW_VERSION);
    } else {
        boot();
    }
}

UsbBridge::~UsbBridge() = default;

std::uint8_t UsbBridge::chipTypeCode() const { return BridgeChipCode(config_.chipFlags); }

// Discards whatever the host wrote to registers and leaves the version register zero, so boot()
// has to follow.
void UsbBridge::powerOnRegisters() {
    state_.registers.assign(kRegisterSpace, 0);
    state_.registers[sf::REG_CHIP_TYPE] = config_.chipFlags;
    state_.registers[sf::REG_UASP] = config_.uasp ? 0 : sf::kUaspNotSupported;
    state_.registers[sf::REG_CONFIG_FLAGS] = config_.configFlags;
    state_.registers[sf::REG_USB_SPEED] = config_.speed;
}

// Runs the EEPROM image if it passes the check for this chip's type code, and falls back to the
// ROM version otherwise. This is where newly written firmware takes effect; writing the EEPROM
// alone leaves the running version as it was.
void UsbBridge::boot() {
    const BridgeImageCheck check = CheckBridgeImage(state_.firmwareEeprom, chipTypeCode());
    state_.runningFromEeprom = check.valid;
    state_.running = check.valid ? check.version : config_.romVersion;
    std::copy(state_.running.begin(), state_.running.end(), state_.registers.begin() + sf::REG_FW_VERSION);
}

// Ends an open image write as interrupted before the bridge goes. backAfter is the delay until it
// returns; callers pass std::nullopt when no return is planned.
void UsbBridge::leaveBus(Nanos now, std::optional<Nanos> backAfter) {
    endImageWrite(true);
    presence_.leave(now, backAfter);
}

void UsbBridge::powerOff(Nanos now) {
    endImageWrite(true);
    presence_.powerOff(now, config_.faults.powerBackAfter);
}

// The callback given to presence_ in the constructor. Both EEPROMs and the counters are left alone
// here; the stuck state and the registers do not survive.
void UsbBridge::poweredOn() {
    state_.stuck = false;  // powered anew
    state_.configured = !config_.faults.driverFailsOnReturn;
    powerOnRegisters();
    boot();
}

void UsbBridge::endImageWrite(bool interrupted) {
    // A write that has already ended keeps its result, so callers may call this at any time
    // without turning a complete image into an interrupted one.
    if (!state_.lastWrite.open) return;
    state_.lastWrite.open = false;
    state_.lastWrite.interrupted = interrupted;
}

void UsbBridge::setFaults(BridgeFaults faults) {
    Guard guard(mutex_);
    config_.faults = std::move(faults);
    // One hit counter for each command fault, so the two lists must have the same length. The
    // total in state_.commands goes on, and faults given by command number are compared with that
    // total.
    state_.faultHits.assign(config_.faults.commands.size(), 0);
}

void UsbBridge::addFaults(const nlohmann::json& faults) {
    Guard guard(mutex_);
    ReadBridgeFaults(faults, config_.id, config_.faults);
    // Resizing, unlike the assign in setFaults(), keeps the counts already there and starts the
    // added entries at zero.
    state_.faultHits.resize(config_.faults.commands.size(), 0);
}

void UsbBridge::restartPc() {
    // setFaults() takes the lock itself, so it runs before the guard below is made.
    setFaults({});
    Guard guard(mutex_);
    if (!state_.onBus) {
        presence_.comeBack(guard);
        return;
    }
    // On the bus as the PC starts: the tree brings it anew with everything else; it only powers on afresh.
    endImageWrite(true);
    presence_.powerOnInPlace();
}

// Asking for the state the bridge is already in changes nothing on the bus, though the trees are
// still told.
void UsbBridge::setAttached(bool attached) {
    Guard guard(mutex_);
    if (!attached && state_.onBus) leaveBus(machine_.scheduler().now(), std::nullopt);
    if (attached && !state_.onBus) presence_.comeBack(guard);
    presence_.tellTrees(guard);
}

// --- on the bus ---

bool UsbBridge::powered() {
    Guard guard(mutex_);
    return state_.powered;
}

bool UsbBridge::onBus(int) {
    Guard guard(mutex_);
    return state_.onBus;
}

bool UsbBridge::onBus() { return onBus(0); }

UsbDeviceView UsbBridge::view(int) {
    UsbDeviceView v;
    // The class is given by the interface.
    v.deviceDescriptor = UsbDeviceDescriptor(config_.bcdUSB, 0, 0, config_.vendorId, config_.productId,
                                             config_.bcdDevice, config_.strings);
    // The bulk packet size goes into both endpoint descriptors, low byte first: 1024 is 00 04, 512
    // is 00 02. The total length of 32 is 9 for the configuration, 9 for the interface and 7 for
    // each of the two endpoints, so it must change with them.
    const std::uint16_t packet = config_.bcdUSB >= 0x0300 ? 1024 : 512;
    v.configurationDescriptor = {9, usb::USB_CONFIGURATION_DESCRIPTOR_TYPE, 32, 0, 1, 1, 0, 0x80, 112,
                                 9, usb::USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 2, usb::kMassStorageClass, 0x06, 0x50, 0,
                                 7, 5, 0x81, 2, static_cast<std::uint8_t>(packet), static_cast<std::uint8_t>(packet >> 8), 0,
                                 7, 5, 0x02, 2, static_cast<std::uint8_t>(packet), static_cast<std::uint8_t>(packet >> 8), 0};
    v.speed = config_.bcdUSB >= 0x0300 ? usb::UsbSuperSpeed : usb::UsbHighSpeed;
    {
        // The lock covers just the flag from state_. The other values come from parts of config_
        // that are not changed after construction; only its faults are.
        Guard guard(mutex_);
        v.configurationValue = state_.configured ? 1 : 0;
    }
    v.description = L"USB Mass Storage Device";
    v.service = L"USBSTOR";
    v.compatibleIds = {L"USB\\Class_08&SubClass_06&Prot_50", L"USB\\Class_08&SubClass_06", L"USB\\Class_08"};
    return v;
}

std::optional<os::Bytes> UsbBridge::stringDescriptor(int, std::uint8_t index, std::uint16_t) {
    // Index 0 is the list of languages by the USB standard, not a text. The language asked for is
    // ignored, and an index without a text gives std::nullopt.
    if (index == 0) return UsbLanguageList();
    auto it = config_.strings.find(index);
    if (it == config_.strings.end()) return std::nullopt;
    return UsbStringDescriptor(it->second);
}

void UsbBridge::arrived(int, UsbPortContext& context) {
    {
        // Without its storage driver there is no storage device below it.
        Guard guard(mutex_);
        // Set before the test, so that a bridge without its driver is still described as on the
        // bus, but unconfigured.
        shownByTree_ = true;
        if (!state_.configured) return;
    }
    // Made without the lock held. It gets a weak pointer to the bridge, so the two do not keep
    // each other alive.
    auto storage = BridgeStorageDevice::Make(machine_, weak_from_this(), config_);
    {
        Guard guard(mutex_);
        storage_ = storage;
    }
    // Published once storage_ is set, so deviceNumber() can already find it, and through the local
    // copy, as departed() may reset storage_ when the lock is free.
    storage->publish(config_, context);
}

// Says that the tree no longer shows the bridge, which may still be running behind a hub that
// went; state_.onBus is therefore left alone. The storage device is disconnected before the
// pointer is dropped, since others may still hold it.
void UsbBridge::departed(int) {
    Guard guard(mutex_);
    shownByTree_ = false;
    if (storage_) storage_->disconnect();
    storage_.reset();
    // The link is gone: an image being written ends where it is.
    endImageWrite(true);
}

std::optional<std::uint32_t> UsbBridge::deviceNumber() {
    Guard guard(mutex_);
    if (!storage_) return std::nullopt;
    return storage_->number();
}

// --- requests ---

void UsbBridge::countRefusal() {
    Guard guard(mutex_);
    ++state_.refused;
}

BridgeAnswer UsbBridge::command(Nanos now, const BridgeCommand& command) {
    Guard guard(mutex_);
    BridgeAnswer answer = carryOut(now, command);
    // A reset or a power loss that this command caused reaches the tree once it is answered.
    presence_.tellTrees(guard);
    return answer;
}

Nanos UsbBridge::commandTime(const std::uint8_t* cdb, std::uint32_t length) const {
    const BridgeTiming& t = config_.timing;
    switch (cdb[0]) {
    case sf::kOpConfigEepromRead: return t.configRead;
    case sf::kOpConfigEepromWrite: return t.configWrite;
    // Each KiB begun counts in full: 1 byte costs one unit, 1025 bytes cost two.
    case sf::kOpFirmwareEepromWrite: return t.command + t.firmwarePerKiB * ((length + 1023) / 1024);
    case sf::kOpAtaPassThrough12: return t.identify;
    default: return t.command;
    }
}

const BridgeCommandFault* UsbBridge::matchFault(std::uint8_t opcode) {
    // A fault without an opcode matches any command.
    return FaultHit(config_.faults.commands, state_.faultHits,
                    [opcode](const BridgeCommandMatch& m) { return !m.opcode || *m.opcode == opcode; });
}

// The order decides which fault wins: power loss by command number, then a stuck chip, then a
// matched command fault, then normal execution. Commands that end at the first two never reach
// matchFault().
BridgeAnswer UsbBridge::carryOut(Nanos now, const BridgeCommand& c) {
    BridgeAnswer failed;
    ++state_.commands;
    // The count was raised just above, so a value of 1 means the first command. It goes on rising
    // while the chip is stuck, so a later power loss can still happen and free it.
    if (state_.commands == config_.faults.powerLossBeforeCommand) {
        powerOff(now);
        failed.systemError = os::kErrorDeviceNotConnected;
        return failed;
    }
    // With commandNeverEnds at 5, the fifth command and those after it stay unanswered until
    // poweredOn() clears the flag.
    if (state_.stuck || state_.commands == config_.faults.commandNeverEnds) {
        // The chip stays where it was, answering nothing more until the power goes.
        state_.stuck = true;
        endImageWrite(true);
        failed.unanswered = true;
        return failed;
    }
    const BridgeCommandFault* fault = matchFault(c.cdb[0]);
    // Returns before execute(), so nothing is stored and an open image write stays open.
    if (fault && fault->kind == BridgeCommandFault::Kind::Fail) {
        failed.systemError = fault->error;
        return failed;
    }
    // A short transfer moves only part of the data: a data-out command's device sees only that part.
    const bool shortened = fault && fault->kind == BridgeCommandFault::Kind::Short;
    // For a write of 512 bytes shortened to 100, execute() still checks the command block against
    // 512 but stores 100. Data-in commands keep the full length here and have their answer cut
    // afterwards.
    const std::uint32_t arriving = shortened && c.out ? std::min<std::uint32_t>(fault->bytes, c.length) : c.length;
    // An injected check condition replaces the command: it changes no EEPROM or register and does
    // not count as refused.
    BridgeAnswer e = fault && fault->kind == BridgeCommandFault::Kind::CheckCondition
                         ? BridgeAnswer::Check(fault->senseKey, 0)
                         : execute(now, c, arriving);
    // Set when the power went in the middle of a firmware part; the bridge has left already, so no
    // reset may follow.
    if (e.systemError) return e;
    if (shortened && e.moved > fault->bytes) {
        e.moved = fault->bytes;
        // Data-out answers carry no bytes, just the count.
        if (!e.data.empty()) e.data.resize(e.moved);
    }
    // The processor resets once the command is answered.
    if (e.resetAfter) {
        ++state_.resets;
        // Resets are counted before they are compared, so the first is number 1. A power loss
        // takes precedence over a missing return.
        if (config_.faults.powerLossOnReset.hits(state_.resets)) {
            powerOff(now);
        } else if (config_.faults.noReturnAfterReset.hits(state_.resets)) {
            leaveBus(now, std::nullopt);
        } else {
            leaveBus(now, config_.timing.reset);
        }
    }
    return e;
}

// Checks the block length, direction, reserved bytes and transfer length before a command touches
// its target. `length` is what the host asked for, `arriving` what reached the device, which a
// short transfer makes smaller.
BridgeAnswer UsbBridge::execute(Nanos now, const BridgeCommand& command, std::uint32_t arriving) {
    const std::uint8_t* cdb = command.cdb;
    const std::uint8_t cdbLength = command.cdbLength, dataIn = command.dataIn;
    const std::uint32_t length = command.length;
    const std::uint8_t* out = command.out;
    const std::uint8_t opcode = cdb[0];
    // Any other command, even one refused below, ends an open image as complete. The next firmware
    // write then erases the EEPROM and starts at offset 0.
    if (opcode != sf::kOpFirmwareEepromWrite) endImageWrite(false);
    const auto refused = [this](std::uint8_t code) {
        ++state_.refused;
        return BridgeAnswer::Check(sf::kSenseIllegalRequest, code);
    };
    // Both ends are included: zeroFrom(1, 3) tests bytes 1, 2 and 3.
    const auto zeroFrom = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i <= last; ++i) {
            if (cdb[i] != 0) return false;
        }
        return true;
    };
    const bool in = dataIn == sf::kScsiDataIn, outgoing = dataIn == sf::kScsiDataOut;
    switch (opcode) {
    case sf::kOpInquiry: {
        if (cdbLength != 12 || !in || !zeroFrom(1, 3) || !zeroFrom(5, 11) || length != cdb[4]) {
            return refused(sf::kAscInvalidCdb);
        }
        os::Bytes data = inquiryData();
        // A host may ask for more than there is and gets the whole answer, or for less and gets
        // its beginning.
        data.resize(std::min<std::size_t>(data.size(), length));
        return BridgeAnswer::In(std::move(data));
    }
    case sf::kOpConfigEepromRead:
        if (cdbLength != 6 || !in || !zeroFrom(1, 5) || length != sf::CONFIG_BIN_SIZE) {
            return refused(sf::kAscInvalidCdb);
        }
        return BridgeAnswer::In(state_.configEeprom);
    case sf::kOpConfigEepromWrite:
        if (cdbLength != 6 || !outgoing || !zeroFrom(1, 5) || length != sf::CONFIG_BIN_SIZE) {
            return refused(sf::kAscInvalidCdb);
        }
        // After a short transfer the bytes behind `arriving` keep their old values, and the write
        // is counted all the same.
        std::copy_n(out, arriving, state_.configEeprom.begin());
        ++state_.configWrites;
        return BridgeAnswer::Out(arriving);
    case sf::kOpFirmwareEepromWrite:
        if (cdbLength != 6 || !outgoing || !zeroFrom(1, 5) || length == 0 || length > sf::kFirmwareChunkSize) {
            // The general rule above leaves out this opcode, so a malformed firmware write has to
            // end the image here.
            endImageWrite(false);
            return refused(sf::kAscInvalidCdb);
        }
        return writeFirmwarePart(now, out, arriving);
    case sf::kOpRegisterRead: {
        // A count byte of 0 stands for the largest transfer.
        const std::uint32_t count = cdb[1] ? cdb[1] : sf::kMaxRegisterTransfer;
        if (cdbLength != 6 || !in || cdb[2] != 0 || cdb[5] != 0 || length != count) {
            return refused(sf::kAscInvalidCdb);
        }
        // The address has its high byte first: 0x12 and 0x34 give 0x1234.
        const std::uint32_t address = (cdb[3] << 8) | cdb[4];
        const std::optional<std::uint32_t> readable = sf::RegisterReadLength(address);
        if (!readable) return refused(sf::kAscIllegalBlock);
        // A readable register must be read in its full length; a part of it is refused, with
        // another code than an unreadable address.
        if (count != *readable) return refused(sf::kAscInvalidCdb);
        return BridgeAnswer::In(os::Bytes(state_.registers.begin() + address, state_.registers.begin() + address + count));
    }
    case sf::kOpRegisterWrite: {
        if (cdbLength != 6 || !outgoing || cdb[2] != 0 || cdb[5] != 0 || length == 0 ||
            length > sf::kMaxRegisterTransfer) {
            return refused(sf::kAscInvalidCdb);
        }
        const std::uint32_t address = (cdb[3] << 8) | cdb[4];
        if (ReadOnlyRegister(address)) return refused(sf::kAscInvalidCdb);
        // The new value is byte 1 of the command block, where a read has its count. The data sent
        // along is not stored, though at least one byte is required.
        state_.registers[address] = cdb[1];
        return BridgeAnswer::Out(arriving);
    }
    case sf::kOpCpuReset: {
        if (cdbLength != 12 || !in || length != 0 || !zeroFrom(1, 11)) return refused(sf::kAscInvalidCdb);
        BridgeAnswer e;
        // Only asks for the reset. carryOut() does it afterwards, so the command still gets its
        // answer.
        e.resetAfter = true;
        return e;
    }
    case sf::kOpAtaPassThrough12:
        if (cdbLength != 12 || !in || length != sf::kIdentifySize || !std::equal(cdb, cdb + 12, kIdentifyCdb)) {
            return refused(sf::kAscInvalidCdb);
        }
        // Must come before identifyData(), which dereferences the drive. A missing drive is not
        // counted as a refusal, since the command itself was well formed.
        if (!config_.drive) return BridgeAnswer::Check(sf::kSenseNotReady, kMediumNotPresent);
        return BridgeAnswer::In(identifyData());
    default:
        return refused(sf::kAscIllegalCommand);
    }
}

// Parts carry no offset: each goes behind those received so far. A part below the full chunk size
// ends the image, including one cut by a short-transfer fault, and the next part then erases
// everything. An image made up of full parts alone stays open until another command comes.
BridgeAnswer UsbBridge::writeFirmwarePart(Nanos now, const std::uint8_t* data, std::uint32_t length) {
    BridgeImageWrite& write = state_.lastWrite;
    if (!write.open) {
        // The first part of an image: the EEPROM is erased and written from its start.
        write = BridgeImageWrite{};
        write.open = true;
        std::fill(state_.firmwareEeprom.begin(), state_.firmwareEeprom.end(), 0xFF);
    }
    const std::size_t at = write.received.size();
    // A part that would run past the end is dropped whole. Earlier parts stay in the EEPROM, and
    // the image counts as interrupted.
    if (at + length > state_.firmwareEeprom.size()) {
        endImageWrite(true);
        ++state_.refused;
        return BridgeAnswer::Check(sf::kSenseIllegalRequest, sf::kAscIllegalBlock);
    }
    // Counts over all images, while write.parts starts again with each one. The two faults below
    // use this total, so part 3 may be the first part of a second image.
    ++state_.firmwareParts;
    write.received.insert(write.received.end(), data, data + length);
    ++write.parts;
    if (config_.faults.powerLossInChunk && *config_.faults.powerLossInChunk == state_.firmwareParts) {
        // Half of the part reaches the EEPROM: of 4096 bytes, the first 2048. `received` already
        // holds all of it, and powerOff() marks the image interrupted.
        std::copy_n(data, length / 2, state_.firmwareEeprom.begin() + static_cast<std::ptrdiff_t>(at));
        powerOff(now);
        BridgeAnswer e;
        e.systemError = os::kErrorIoDevice;
        return e;
    }
    std::copy_n(data, length, state_.firmwareEeprom.begin() + static_cast<std::ptrdiff_t>(at));
    if (config_.faults.corruptPart && *config_.faults.corruptPart == state_.firmwareParts) {
        // Inverts the middle byte, which always makes it differ from what was sent. The host still
        // gets a good answer and can notice the damage only by other means.
        state_.firmwareEeprom[at + length / 2] ^= 0xFF;
    }
    // Only a full part may have another behind it.
    if (length < sf::kFirmwareChunkSize) endImageWrite(false);
    return BridgeAnswer::Out(length);
}

os::Bytes UsbBridge::inquiryData() const {
    os::Bytes d(sf::kInquiryLength, 0);
    d[0] = config_.cdRomOnly ? kPeripheralCdRom : kPeripheralDisk;
    d[1] = config_.cdRomOnly ? kRemovable : 0;
    d[2] = kScsiRevision;
    d[3] = kResponseFormat;
    // The additional length counts the bytes behind byte 4, hence the size less 5.
    d[4] = static_cast<std::uint8_t>(sf::kInquiryLength - 5);
    PutPadded(d, 8, 8, config_.inquiryVendor);
    PutPadded(d, 16, 16, config_.inquiryProduct);
    PutPadded(d, 32, 4, config_.inquiryRevision);
    d[sf::kInquiryChipNumberLow] = static_cast<std::uint8_t>(config_.chipNumber);
    d[sf::kInquiryChipNumberHigh] = static_cast<std::uint8_t>(config_.chipNumber >> 8);
    return d;
}

// Requires a configured drive; execute() tests for it first.
os::Bytes UsbBridge::identifyData() const {
    os::Bytes d(sf::kIdentifySize, 0);
    PutAtaString(d, sf::kIdentifySerialOffset, sf::kIdentifySerialLength, config_.drive->serial);
    PutAtaString(d, kIdentifyModelOffset, kIdentifyModelLength, config_.drive->model);
    const std::uint64_t sectors = config_.drive->capacityBytes / kBridgeDriveSectorBytes;
    // The 28-bit field stops at its largest value: a drive of 0x20000000 sectors shows 0x0FFFFFFF
    // here and its true count in the 48-bit field. A last partial sector is dropped by the
    // division.
    common::PutLe32(&d[kIdentifyLba28Offset], static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, 0x0FFFFFFF)));
    common::PutLe64(&d[kIdentifyLba48Offset], sectors);
    return d;
}

// --- inspection ---

UsbBridgeState UsbBridge::state() {
    Guard guard(mutex_);
    // Returns a copy, registers and EEPROMs included, so callers can look at it without the lock.
    return state_;
}

FirmwareVersion UsbBridge::runningVersion() {
    Guard guard(mutex_);
    return state_.running;
}

// Looks at the image as it lies in the EEPROM now, which can differ from runningVersion() until
// the next boot.
std::optional<FirmwareVersion> UsbBridge::eepromFirmwareVersion() {
    Guard guard(mutex_);
    const BridgeImageCheck check = CheckBridgeImage(state_.firmwareEeprom, chipTypeCode());
    if (!check.valid) return std::nullopt;
    return check.version;
}

namespace {

// The last image written against what the EEPROM holds now.
bool WriteArrived(const UsbBridgeState& s) {
    const os::Bytes& sent = s.lastWrite.received;
    // Compares just as many bytes as were sent, so what lies behind them does not matter. An empty
    // image would match; callers ask only when at least one part was received.
    return !s.lastWrite.interrupted && sent.size() <= s.firmwareEeprom.size() &&
           std::equal(sent.begin(), sent.end(), s.firmwareEeprom.begin());
}

std::wstring ConfigSerialText(const os::Bytes& eeprom) {
    std::wstring serial;
    for (std::uint32_t i = 0; i < sf::kConfigSerialLength; ++i) {
        const std::uint8_t b = eeprom[sf::kConfigSerialOffset + i];
        // Unprogrammed bytes are left out wherever they stand, so a gap in the middle closes up.
        if (b != sf::kUnprogrammed) serial += static_cast<wchar_t>(b);
    }
    return serial;
}

}  // namespace

std::string UsbBridge::describe() {
    Guard guard(mutex_);
    const UsbBridgeState& s = state_;
    std::ostringstream out;
    // On the bus as the USB tree shows it: a bridge running behind a hub that went is not.
    const char* bus = !s.powered       ? "without power"
                      : !s.onBus       ? "off the bus"
                      : !shownByTree_  ? "off the bus (no port shows it)"
                      : s.configured   ? "on the bus"
                                       : "on the bus unconfigured";
    // The state was picked by the first test that applies: lost power hides the rest, and an
    // unconfigured bridge is named only when a tree shows it.
    out << "bridge " << config_.id << ": " << bus << ", boot " << s.generation << ", running "
        << VersionText(s.running) << " (" << (s.runningFromEeprom ? "firmware EEPROM" : "ROM") << ")";
    if (storage_) out << ", " << Narrow(storage_->name());
    out << "\n";
    const std::wstring serial = ConfigSerialText(s.configEeprom);
    out << "  configuration EEPROM: serial " << (serial.empty() ? std::string("unprogrammed") : "\"" + Narrow(serial) + "\"")
        << ", crc32 " << Hex(Crc32(s.configEeprom.data(), s.configEeprom.size()), 8) << "\n";
    // Checked afresh, so this line can name another version than the running one above.
    const BridgeImageCheck check = CheckBridgeImage(s.firmwareEeprom, chipTypeCode());
    out << "  firmware EEPROM: ";
    if (check.valid) {
        out << "firmware " << VersionText(check.version) << ", " << check.length << " bytes, chip-type code "
            << int(check.code);
    } else {
        out << "no valid firmware (" << check.problem << ")";
    }
    out << "\n";
    if (s.lastWrite.parts > 0) {
        out << "  last firmware write: " << s.lastWrite.received.size() << " bytes in " << s.lastWrite.parts
            << " parts, " << (s.lastWrite.open ? "still open" : s.lastWrite.interrupted ? "interrupted" : "complete")
            << ", " << (WriteArrived(s) ? "in the EEPROM as sent" : "not in the EEPROM as sent") << "\n";
    }
    if (s.stuck) out << "  the chip never finished a command and answers nothing\n";
    out << "  commands " << s.commands << ", firmware parts " << s.firmwareParts << ", configuration writes "
        << s.configWrites << ", resets " << s.resets << ", refused " << s.refused << "\n";
    return out.str();
}

nlohmann::json UsbBridge::report() {
    Guard guard(mutex_);
    const UsbBridgeState& s = state_;
    const BridgeImageCheck check = CheckBridgeImage(s.firmwareEeprom, chipTypeCode());
    nlohmann::json firmware = {{"valid", check.valid}};
    if (check.valid) {
        firmware["version"] = VersionText(check.version);
        firmware["length"] = check.length;
        firmware["chip_type_code"] = check.code;
    } else {
        firmware["problem"] = check.problem;
    }
    // Stays null until a part has been accepted.
    nlohmann::json lastWrite = nullptr;
    if (s.lastWrite.parts > 0) {
        // An open write is not yet complete, so an image that ended with a full part shows false
        // here until another command closes it.
        lastWrite = {{"bytes", s.lastWrite.received.size()},
                     {"parts", s.lastWrite.parts},
                     {"complete", !s.lastWrite.open && !s.lastWrite.interrupted},
                     {"in_eeprom_as_sent", WriteArrived(s)}};
    }
    nlohmann::json j = {{"id", config_.id},
                        {"on_bus", s.onBus},
                        {"powered", s.powered},
                        {"configured", s.configured},
                        {"running_version", VersionText(s.running)},
                        {"running_from", s.runningFromEeprom ? "firmware_eeprom" : "rom"},
                        {"configuration_eeprom", saved::ToHex(s.configEeprom.data(), s.configEeprom.size())},
                        {"configuration_serial", Narrow(ConfigSerialText(s.configEeprom))},
                        {"firmware_eeprom", firmware},
                        {"last_firmware_write", lastWrite},
                        {"commands", s.commands},
                        {"firmware_parts", s.firmwareParts},
                        {"configuration_writes", s.configWrites},
                        {"processor_resets", s.resets},
                        {"refused", s.refused},
                        {"stuck", s.stuck}};
    // The key is absent while there is no storage device.
    if (storage_) j["storage_device"] = Narrow(storage_->name());
    return j;
}

}  // namespace sim
