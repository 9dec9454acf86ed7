// A simulated USB-to-SATA bridge with the SATA drive behind it. The chip answers the commands that Windows'
// storage driver (sim/devices/bridge_storage_driver.h) passes it from a program, exactly as the chip would receive
// them, and keeps its EEPROMs, registers and processor state for later checks.
//
// The model
// ---------
// On the bus. One USB function (0): a mass-storage device (interface class 08, subclass 06, protocol 50,
// bulk-only) with the vendor and product id, bcdDevice and strings of the scenario (1 manufacturer,
// 2 product, 3 serial number). The USB identity is the scenario's and does not follow the configuration
// EEPROM. It sits on a port of the machine's USB tree (sim/devices/usb_tree.h); a tree node with "serial_instance"
// makes the serial number its instance text, as Windows does for storage devices with one.
//
// Windows' storage stack above it. The storage device that Windows' USB storage driver presents for the
// bridge, its I/O controls and the layout the port driver asks of a pass-through request are
// sim/devices/bridge_storage_driver.h; what passes reaches the chip as a command: its command block, direction,
// transfer length and a data-out command's data. The chip answers it with a SCSI status, the sense data
// after a CHECK CONDITION, the bytes moved and a data-in command's data; or not at all (below).
//
// The chip (storflash/bridge_contract.h has the command set). It refuses with CHECK CONDITION and ILLEGAL
// REQUEST sense: an unknown opcode (20h); a CDB of another length than its command's (INQUIRY has 12
// bytes), a direction or transfer length that does not match the command (the reset is data-in and moves
// nothing), reserved CDB bytes that are not zero (24h); a register read at an address that is not one of
// the registers below (21h) or at another length than that register's (24h). The firmware EEPROM write
// takes consecutive E3 commands as consecutive parts of one image: the first erases the EEPROM (256 KiB)
// and writes from its start, every further part follows the one before as long as the one before was
// 65536 bytes; a shorter part ends the image, as does any other command, a reset or the loss of the link.
// A part that would run past the EEPROM's end is refused (21h).
// The ATA pass-through answers only IDENTIFY DEVICE in the form StorFlash sends it; without a drive it is
// refused with NOT READY (medium not present, 3Ah).
//
// Registers (byte-wide, 64 KiB space; writable ones are plain memory reading 0 at power-on). Reads reach
// only these, each read whole (read only; a write anywhere else is taken):
//   0x07F0-0x07F6  7 bytes: version of the running firmware, then a byte that reads 0
//   0xC8FF         1 byte: chip-type flags
//   0xC890         1 byte: bit 2 set: no UASP support
//   0xC895         1 byte: configuration byte
//   0x9002         1 byte: USB speed: 2 super, 1 high, 0 full
//
// Processor reset (E8). The command is answered; then the bridge leaves the bus and comes back after the
// reset time, booting. Boot: the boot ROM runs the image in the firmware EEPROM when its length field is
// neither 0 nor 0xFFFF, the image lies inside the EEPROM, its chip-type code is the one of this chip's flag
// byte and its checksum is right; the running firmware then reports the 6 bytes at firmware offset 0x80
// (as hub firmware does, sim/devices/hub_firmware.h). Otherwise the ROM code runs and reports the ROM version.
//
// Faults: a command (by opcode; skip, times) fails in the system, ends in CHECK CONDITION with the sense
// key asked for, or moves fewer bytes than asked (reported with a good status, as an underrun is); a reset
// after which the bridge never comes back; power lost in the middle of the n-th firmware part since the
// machine started (half of it written, the request fails with ERROR_IO_DEVICE), with power coming back
// later or never; the n-th firmware part written with its middle byte changed although the command
// succeeds (the boot ROM's checksum then refuses the image); a storage driver that fails to start whenever
// the bridge comes back on the bus (after its reset, a power loss or being plugged in again): the bridge
// then sits on its port connected but unconfigured (configuration value 0), without a storage device, until
// it comes back once more.
//
// Fault points. The bridge numbers, from 1 since the machine started, the pass-through commands that pass
// the port driver's checks and reach the chip ("commands" of the report), the firmware parts written
// ("firmware_parts") and the processor resets ("processor_resets"). A fault can hit one of each:
//   command N         a command rule without an opcode, skip N-1, times 1
//   power before N    the power fails as command N arrives: it fails with ERROR_DEVICE_NOT_CONNECTED, the
//                     bridge leaves the bus and comes back (booting) when the power returns
//   never ends N      command N is never finished: the chip answers nothing more (every later command
//                     waits its time-out too) until the power goes; the port driver gives up on each once
//                     its time-out (TimeOutValue) has passed and fails the request with ERROR_SEM_TIMEOUT
//   part N            the power fails in the middle of firmware part N; or part N lands with a byte changed
//   reset N           the power fails at reset N (back when the power returns), or it never comes back
//
// Time. Every command takes its modelled time on the calling thread; the return after a reset or a power
// loss is a scheduled event of the machine's clock (the leaving and returning are those of
// sim/devices/bus_presence.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/types.h"
#include "sim/devices/bus_presence.h"
#include "sim/machine/device.h"
#include "sim/machine/device_model.h"
#include "sim/devices/fault_occasion.h"
#include "sim/devices/fault_window.h"
#include "sim/devices/hub_firmware.h"
#include "sim/machine/scheduler.h"

namespace sim {

class Machine;

constexpr std::size_t kBridgeFirmwareEepromSize = 0x40000;
constexpr std::size_t kBridgeConfigEepromSize = 128;
// A sector of the drive behind the bridge.
constexpr std::uint32_t kBridgeDriveSectorBytes = 512;

struct BridgeTiming {
    Nanos command = 1 * kMillisecond;            // INQUIRY, registers, reset
    Nanos configRead = 5 * kMillisecond;
    Nanos configWrite = 30 * kMillisecond;
    Nanos firmwarePerKiB = 4 * kMillisecond;     // erase included
    Nanos identify = 10 * kMillisecond;
    Nanos reset = 4000 * kMillisecond;           // off the bus after a processor reset, boot included
};

// Which commands a fault hits: those that match, inside its window (sim/devices/fault_window.h).
struct BridgeCommandMatch : FaultWindow {
    std::optional<std::uint8_t> opcode;  // none: every command
};

struct BridgeCommandFault {
    enum class Kind { Fail, CheckCondition, Short };
    Kind kind = Kind::Fail;
    BridgeCommandMatch match;
    std::uint32_t error = os::kErrorIoDevice;  // Fail: the system error
    std::uint8_t senseKey = 0x03;              // CheckCondition: MEDIUM ERROR unless asked otherwise
    std::uint32_t bytes = 0;                   // Short: bytes moved
};

struct BridgeFaults {
    std::vector<BridgeCommandFault> commands;
    FaultOccasion noReturnAfterReset;               // resets since the machine started
    FaultOccasion powerLossOnReset;                 // the power fails as the processor resets
    std::optional<std::uint32_t> powerLossInChunk;  // firmware parts since the machine started, 1-based
    // The power fails as this command (of those that reach the chip since start, 1-based) arrives.
    std::optional<std::uint64_t> powerLossBeforeCommand;
    // This command (numbered as above) is never finished; the chip answers nothing more until the power goes.
    std::optional<std::uint64_t> commandNeverEnds;
    std::optional<Nanos> powerBackAfter;            // power returns (and the bridge boots) after this
    // The n-th firmware part since the machine started (1-based) is answered as written, but one of its
    // bytes lands in the EEPROM changed.
    std::optional<std::uint32_t> corruptPart;
    // Whenever the bridge comes back on the bus, Windows' storage driver fails to start for it.
    bool driverFailsOnReturn = false;
};

struct BridgeDrive {
    std::wstring serial = L"WD-WCAV00000001";  // IDENTIFY words 10-19, blank-padded
    std::wstring model = L"SIMULATED SATA DISK";
    std::uint64_t capacityBytes = 500107862016ull;
};

struct UsbBridgeConfig {
    std::string id = "bridge";
    std::uint16_t vendorId = 0x7408;
    std::uint16_t productId = 0x9631;
    std::uint16_t bcdDevice = 0x0100;
    std::uint16_t bcdUSB = 0x0300;
    std::map<int, std::wstring> strings{{1, L"Velmora"}, {2, L"USB3.0 SATA Bridge"}, {3, L"000000000001"}};
    bool cdRomOnly = false;
    // The storage device's instance text when Windows does not take the serial number for it.
    std::optional<std::wstring> storageInstance;
    std::optional<std::uint32_t> deviceNumber;
    std::uint32_t busType = 7;  // kBusTypeUsb
    bool medium = true;
    std::wstring inquiryVendor = L"Velmora";
    std::wstring inquiryProduct = L"SATA Bridge";
    std::wstring inquiryRevision = L"0100";
    std::uint16_t chipNumber = 0x9631;  // INQUIRY bytes 37 and 36
    std::uint8_t chipFlags = 0x25;      // type C, minor 5
    bool uasp = true;
    std::uint8_t configFlags = 0x00;
    std::uint8_t speed = 2;
    os::Bytes configEeprom;  // 128 bytes
    std::optional<BridgeDrive> drive = BridgeDrive{};
    FirmwareVersion romVersion{};
    std::optional<FirmwareVersion> runningVersion;  // unset: whatever the boot gives
    os::Bytes firmwareEeprom;                       // kBridgeFirmwareEepromSize bytes (shorter: 0xFF-padded)
    BridgeTiming timing;
    BridgeFaults faults;
};

// The configuration EEPROM a bridge has when nobody wrote it: its serial number in bytes 4 to 23 (as many
// characters as it has, at most 20), every other byte 0xFF.
os::Bytes BridgeConfigEepromWithSerial(const std::wstring& serial);

// The image of the last firmware write: the parts as they arrived, and whether the series ended as the
// program meant it to (a part shorter than 65536 bytes, or another command) rather than by a power loss or
// the loss of the link.
struct BridgeImageWrite {
    os::Bytes received;
    std::uint32_t parts = 0;
    bool open = false;
    bool interrupted = false;
};

// What a bridge holds beyond its configuration; its presence on the bus is the base.
struct UsbBridgeState : BusPresenceState {
    os::Bytes configEeprom;
    os::Bytes firmwareEeprom;
    os::Bytes registers;  // the whole 64 KiB space
    bool configured = true;            // on the bus: its storage driver started and selected a configuration
    FirmwareVersion running{};
    bool runningFromEeprom = false;
    BridgeImageWrite lastWrite;
    std::uint64_t commands = 0;
    std::uint32_t firmwareParts = 0;
    std::uint32_t configWrites = 0;  // E1 commands carried out
    std::uint32_t resets = 0;
    std::uint32_t refused = 0;
    bool stuck = false;  // a command the chip never finished holds it
    FaultCounts faultHits;  // commands each fault rule has matched so far, in rule order
};

// One command as the storage driver passes it to the chip.
struct BridgeCommand {
    const std::uint8_t* cdb = nullptr;  // cdbLength bytes
    std::uint8_t cdbLength = 0;
    std::uint8_t dataIn = 0;            // SCSI_IOCTL_DATA_OUT, _IN or _UNSPECIFIED
    std::uint32_t length = 0;           // the transfer length
    const std::uint8_t* out = nullptr;  // a data-out command's data, `length` bytes; nullptr for the others
};

// What the chip did with one command.
struct BridgeAnswer {
    std::uint8_t status = 0;  // SCSI status: GOOD unless a CHECK CONDITION
    os::Bytes sense;          // after a CHECK CONDITION
    std::uint32_t moved = 0;
    os::Bytes data;           // a data-in command's data, `moved` bytes
    bool resetAfter = false;  // the processor resets once the command is answered
    std::optional<std::uint32_t> systemError;  // the request fails in the system (the bridge lost power)
    bool unanswered = false;  // the chip never finishes the command

    static BridgeAnswer Check(std::uint8_t key, std::uint8_t code);
    static BridgeAnswer In(os::Bytes bytes);
    static BridgeAnswer Out(std::uint32_t bytes);
};

class BridgeStorageDevice;

class UsbBridge : public DeviceModel, public UsbDevice, public std::enable_shared_from_this<UsbBridge> {
public:
    static constexpr const char* kKind = "usb_bridges";

    UsbBridge(Machine& machine, UsbBridgeConfig config);
    ~UsbBridge() override;

    // --- what its storage driver asks of it ---
    // The time the chip takes over a command, given its command block and transfer length.
    Nanos commandTime(const std::uint8_t* cdb, std::uint32_t length) const;
    // One command, arriving at `now` (its time has passed); a reset or a power loss it causes reaches the USB
    // tree before it returns.
    BridgeAnswer command(Nanos now, const BridgeCommand& command);
    // A request the storage driver refused before the chip saw it: counted with those the chip refused.
    void countRefusal();
    // The INQUIRY data, which the storage driver also reads for the device's type.
    os::Bytes inquiryData() const;

    // --- inspection ---
    const UsbBridgeConfig& config() const { return config_; }
    UsbBridgeState state();
    bool onBus();
    // Whether the power is on (a power loss that a fault caused has not ended).
    bool powered() override;
    FirmwareVersion runningVersion();
    std::optional<std::uint32_t> deviceNumber();  // while the storage device is there
    // The version a valid image in the firmware EEPROM would report; nothing when the boot ROM would refuse it.
    std::optional<FirmwareVersion> eepromFirmwareVersion();
    // The working-image chip-type code this chip's boot ROM accepts.
    std::uint8_t chipTypeCode() const;

    // --- changes a test makes between runs, or from a scheduled event while one runs ---
    void setFaults(BridgeFaults faults);
    // A person pulls the bridge's cable (it leaves the bus until it is attached again) or puts it back (it
    // powers on and boots).
    void setAttached(bool attached);

    // --- DeviceModel ---
    std::string kind() const override { return kKind; }
    std::string id() const override { return config_.id; }
    nlohmann::json configJson() const override;
    nlohmann::json stateJson(Blobs& blobs) override;
    void restoreState(const nlohmann::json& state, const Blobs& blobs) override;
    void addFaults(const nlohmann::json& faults) override;
    void restartPc() override;
    std::string describe() override;
    nlohmann::json report() override;

    // --- UsbDevice ---
    bool onBus(int function) override;
    UsbDeviceView view(int function) override;
    std::optional<os::Bytes> stringDescriptor(int function, std::uint8_t index, std::uint16_t language) override;
    void arrived(int function, UsbPortContext& context) override;
    void departed(int function) override;

private:
    using Guard = std::unique_lock<std::mutex>;

    // A command with the faults that hit it.
    BridgeAnswer carryOut(Nanos now, const BridgeCommand& command);
    // Of a data-out command's data only `arriving` bytes reach the chip (fewer on a short transfer).
    BridgeAnswer execute(Nanos now, const BridgeCommand& command, std::uint32_t arriving);
    BridgeAnswer writeFirmwarePart(Nanos now, const std::uint8_t* data, std::uint32_t length);
    const BridgeCommandFault* matchFault(std::uint8_t opcode);
    void endImageWrite(bool interrupted);
    os::Bytes identifyData() const;
    void boot();
    void powerOnRegisters();
    // Powered on as it comes back on the bus: no command holds the chip, its storage driver starts (unless
    // a fault says otherwise), registers at their power-on values, and it boots.
    void poweredOn();
    // Off the bus; a firmware image being written ends where it is.
    void leaveBus(Nanos now, std::optional<Nanos> backAfter);
    // The power fails: off the bus until it returns (when the faults say it does), booting then.
    void powerOff(Nanos now);

    Machine& machine_;
    UsbBridgeConfig config_;
    std::mutex mutex_;
    UsbBridgeState state_;
    BusPresence presence_;
    std::shared_ptr<BridgeStorageDevice> storage_;
    // Whether a tree holds it as present: what the USB tree shows, whatever the bridge itself does.
    bool shownByTree_ = false;
};

}  // namespace sim
