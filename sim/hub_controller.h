// A simulated VLM473x hub controller together with the VLMRFILTER filter driver in front of it. The
// controller answers the bytes a program sends to the hub's filter device object, exactly as the driver
// would receive them, and keeps the flash, registers and processor state that later checks look at.
//
// The model
// ---------
// Sides. One controller shows up on the bus twice: its USB 3.0 side and its USB 2.0 side. Both sides
// reach the same registers, flash and processor; they differ only in their device descriptors and
// strings. Each side is published under a device object name per boot: name[g] is valid after g
// processor restarts (the last name of a list stays valid for every later boot), and a name of an
// earlier boot is gone. The controller's position in the topology is not its business.
//
// Flash. An SPI flash of two image areas of 128 KiB. Image offsets 0x000-0x0FF hold the 256-byte
// configuration table, the framed firmware starts at 0x100. An area is two erase blocks of 64 KiB:
// block 0 covers image offsets 0x00000-0x0FFFF (table and the first 63.75 KiB of firmware), block 1
// covers 0x10000-0x1FFFF (the tail of a large firmware). Erased bytes are 0xFF; programming can only
// clear bits (a byte becomes old AND new), so writing over unerased flash gives wrong contents, as on
// the real part.
//
// Erase. Request 0x57, value = block x 256 + image. The flash is busy for the erase time; meanwhile the
// erase-status register 0x07FF reads 0 and every flash request (download, read, another erase) is
// stalled. When the time is up the block reads 0xFF and 0x07FF reads 1. It also reads 1 after power-on.
//
// Downloads. Requests 0x50 (firmware) and 0x51 (configuration) carry 32 payload bytes and, in their
// index word, the total length; the controller keeps the write position. A chunk opens a new download
// when no download is open or its (request, image, total length) differs from the open one's; the
// download closes when the total is reached (the zero padding of a last partial chunk is not written),
// and on an erase, a reset or a power loss. Configuration data starts at image offset 0 and is limited
// to the 256-byte table; firmware starts at offset 0x100.
//
// Reads. Request 0x55: 32 bytes of image `value` at byte offset `index`.
//
// Registers (byte-wide, 64 KiB space; unnamed ones are plain memory reading 0 at power-on):
//   0x07F0-0x07F5  running firmware version (read only)
//   0x07F8-0x07FA  chip family 04 07 03 (read only); 0x07F6, 0x07F7 read 0
//   0x07FB, 0x07FC identity mark, 0xFF 0xFF at power-on; 0x07FD, 0x07FE memory, 0xFF at power-on
//   0x07FF         erase status (read only)
//   0x5820         chip revision: bits 4-6 family (0 = A, 1 = B, 2 = C), bits 0-3 revision (read only)
//   0x5846         processor start position. Firmware booted from flash leaves 0x01 here (the code is in
//                  memory); 0x00 after a boot from ROM.
//   0x5810         writing a value with bit 0 set restarts the processor: with start position 0 it boots
//                  from flash (as request 0x54 does), otherwise it re-enters the code in memory and comes
//                  back with the same version.
//   0x6400         16-bit register (request 0x40 reads and writes it as a little-endian word)
//   0x3601, 0x3611, 0x3621 port settings, 0x47 at power-on; 0x3000, 0x3100, 0x3200 port controls, 0x0E
//                  at power-on (plain memory: the update worker's read-modify-write shows in them).
//
// Boot. At power-on and after a restart that boots from flash, the boot ROM takes the first valid image
// (image 0, then image 1): length field neither 0 nor 0xFFFF, frame inside the area, marker 0xAA or 0xA5,
// checksum, and the CRC-32 for 0xA5 images. The controller then reports the 6 version bytes at body offset
// 0x80 (see hub_firmware.h). With no valid image it runs its ROM code, which reports the ROM version and
// still answers the command set. A restart takes the hub off the bus for the reset time; the registers
// return to their power-on values (the identity mark is lost).
//
// Command sets. A "current" controller answers vendor and basic requests. A "legacy" controller stalls
// every vendor request and answers the basic ones: descriptors, register access (functions 0x52/0x53,
// first argument = datum, second = address) and word downloads (functions 0x50/0x51, first argument
// 0xAA opens a download into image 0, which for a configuration download erases image 0 first; 0x55
// marks the last word). A controller of neither set answers the descriptors only. A stalled request
// fails with ERROR_GEN_FAILURE; an unknown control code with ERROR_INVALID_FUNCTION; a request to a hub
// that has left the bus with ERROR_DEVICE_NOT_CONNECTED.
//
// Time. Every request takes its modelled time on the calling simulated thread (HubTiming).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/types.h"
#include "sim/device.h"
#include "sim/hub_firmware.h"
#include "sim/scheduler.h"

namespace sim {

enum class HubSide { Usb3, Usb2 };
enum class HubCommandSet { Current, Legacy, None };

constexpr std::size_t kHubImageSize = 0x20000;
constexpr std::size_t kHubEraseBlockSize = 0x10000;
constexpr std::size_t kHubFirmwareOffset = 0x100;

constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorIoDevice = 1117;
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;

struct HubTiming {
    Nanos request = 1 * kMillisecond;        // descriptor, register and reset requests
    Nanos downloadChunk = 2 * kMillisecond;  // one 32-byte download: transfer and page program
    Nanos imageRead = 1 * kMillisecond;      // one 32-byte flash read
    Nanos legacyWord = 1 * kMillisecond;     // one word of a legacy download
    Nanos blockErase = 400 * kMillisecond;   // one 64 KiB block
    Nanos reset = 1500 * kMillisecond;       // off the bus after a processor restart, boot included
};

// Which requests a fault hits. Empty fields match everything.
struct HubRequestMatch {
    std::optional<std::uint32_t> controlCode;
    std::optional<std::uint32_t> request;  // vendor request code (word 3) or basic function (word 1)
    std::optional<std::uint32_t> index;    // vendor index word, or the basic second argument
    std::optional<std::uint32_t> value;    // vendor value word, or the basic first argument
    std::optional<HubSide> side;
    std::uint32_t skip = 0;                // matching requests let through before the fault starts
    std::uint32_t times = 0xFFFFFFFFu;     // matching requests hit after that
};

struct HubRequestFault {
    enum class Kind { Fail, ShortReply, CorruptData };
    Kind kind = Kind::Fail;
    HubRequestMatch match;
    std::uint32_t error = os::kErrorGenFailure;  // Fail: the system error the driver reports
    std::uint32_t bytes = 0;                     // ShortReply: bytes returned; CorruptData: byte that flips
    std::uint32_t seen = 0;                      // matching requests so far (state)
};

struct HubFaults {
    std::vector<HubRequestFault> requests;
    bool eraseNeverCompletes = false;
    std::optional<std::uint32_t> powerLossAfterChunk;  // download chunks since start, 1-based
    std::optional<Nanos> powerBackAfter;                // power returns (and the hub boots) after this
    bool noReturnAfterReset = false;                    // a restarted hub stays off the bus
};

struct HubSideConfig {
    std::vector<std::wstring> names;  // device object names by boot; empty: the side is not on the bus
    std::uint16_t productId = 0;
    std::uint16_t bcdUSB = 0;
    std::map<int, std::wstring> strings;  // string descriptors 1 and up
};

struct HubControllerConfig {
    std::string id = "hub";
    std::uint16_t vendorId = 0x7408;
    std::uint16_t bcdDevice = 0x0100;
    HubSideConfig usb3{{}, 0x3473, 0x0300, {{1, L"Velmora"}, {2, L"USB3.0 Hub"}, {3, L"000000000001"}}};
    HubSideConfig usb2{{}, 0x2473, 0x0210, {{1, L"Velmora"}, {2, L"USB2.0 Hub"}, {3, L"000000000001"}}};
    std::uint8_t chipRevision = 0x02;  // A2
    HubCommandSet commandSet = HubCommandSet::Current;
    FirmwareVersion romVersion{};
    std::optional<FirmwareVersion> runningVersion;  // unset: whatever the boot from flash gives
    std::array<os::Bytes, 2> images;                // each kHubImageSize bytes (shorter ones are 0xFF-padded)
    HubTiming timing;
    HubFaults faults;
};

// An image area filled with 0xFF, then `config` at 0 and `framed` at 0x100 (either may be empty).
os::Bytes MakeHubImage(const os::Bytes& config, const os::Bytes& framed);

// A download that has started and not reached its total.
struct HubDownload {
    std::uint32_t request = 0;
    int image = 0;
    std::uint32_t total = 0;  // 0 for a legacy download (ends at its last-word marker)
    std::uint32_t position = 0;
};

// Everything a controller holds beyond its configuration, so that a saved machine can be loaded again.
// Times are virtual times of the machine's clock (an erase that never ends keeps its end time unused).
struct HubControllerState {
    std::array<os::Bytes, 2> images;  // kHubImageSize bytes each
    os::Bytes registers;              // the whole 64 KiB register space
    std::optional<Nanos> eraseEnd;    // set while the flash is busy
    bool eraseForever = false;
    int eraseImage = 0, eraseBlock = 0;
    bool onBus = true;
    std::optional<Nanos> backOnBusAt;  // off the bus: when it returns (unset: never)
    bool bootPending = false;          // the return to the bus boots from flash
    std::uint32_t generation = 0;
    FirmwareVersion running{};
    std::optional<int> booted;
    std::optional<HubDownload> download;
    std::uint64_t requests = 0;
    std::uint32_t chunks = 0;
    std::uint32_t resets = 0;
    std::vector<std::uint32_t> faultHits;  // requests each fault rule has matched so far, in rule order
};

class HubController {
public:
    // `clock` tells the controller the time when it is looked at between requests (erase end, return to
    // the bus). Looking at the controller applies what the passed time has finished, so even the
    // inspection calls change its state and are not const.
    HubController(const Scheduler& clock, HubControllerConfig config);

    // Handles one request that arrived on `side`, taking its modelled time on the calling thread.
    os::IoControlResult handle(Scheduler& scheduler, HubSide side, std::uint32_t code, const os::Bytes& request,
                               os::Bytes& reply);

    // On the bus now, and in which boot (0 = the power-on at the start). They read the clock: not from
    // inside a scheduler wait condition.
    bool onBus();
    std::uint32_t generation();
    // The device object name under which a side can be opened now; empty while off the bus or when the
    // side has no names. A model of the USB tree takes the hub's names from here after a restart.
    std::wstring deviceName(HubSide side);

    // --- inspection for tests and reports ---
    const HubControllerConfig& config() const { return config_; }
    os::Bytes image(int number);
    std::uint8_t reg(std::uint16_t address);
    FirmwareVersion runningVersion();
    std::optional<int> bootedImage();  // nullopt: running from ROM, or code whose origin is unknown
    std::uint64_t requestCount();
    std::uint32_t resetCount();
    std::string describe();

    // --- changes a test makes between runs ---
    void setImage(int number, const os::Bytes& contents);
    void powerCycle();  // power off and on: memory lost, boot from flash, a new generation
    void setFaults(HubFaults faults);

    // --- saving and loading a machine ---
    // The state as of the clock's time now.
    HubControllerState state();
    // Takes over a saved state; throws std::invalid_argument when it does not fit this controller.
    void restore(const HubControllerState& state);

private:
    struct Decoded {
        std::uint32_t code = 0;
        bool framed = false;  // the buffer holds the 24-byte header
        std::uint32_t words[6] = {};
        std::uint32_t request() const;  // vendor word 3 or basic word 1
        std::uint32_t value() const;    // vendor word 4 or basic word 2
        std::uint32_t index() const;    // vendor word 5 or basic word 3
        bool vendor() const;
    };

    static Decoded decode(std::uint32_t code, const os::Bytes& request);
    Nanos duration(const Decoded& d) const;
    void settle(Nanos now);  // applies what time has finished: erase end, return to the bus
    void finishErase();
    void comeBack();
    void powerOnRegisters();
    void setRunning(const FirmwareVersion& version);
    void bootFromFlash();
    void restart(Nanos now, bool fromFlash);
    void powerOff(Nanos now);
    HubRequestFault* matchFault(HubSide side, const Decoded& d);

    os::IoControlResult answer(Nanos now, HubSide side, const Decoded& d, const os::Bytes& request, os::Bytes& reply);
    os::IoControlResult vendorOut(Nanos now, const Decoded& d, const os::Bytes& request);
    os::IoControlResult vendorIn(const Decoded& d, os::Bytes& reply);
    os::IoControlResult basic(Nanos now, HubSide side, const Decoded& d, os::Bytes& reply);
    os::IoControlResult download(Nanos now, std::uint32_t request, int image, std::uint32_t total,
                                 const std::uint8_t* data, std::size_t size);
    os::IoControlResult legacyWord(Nanos now, std::uint32_t function, std::uint32_t marker, std::uint32_t word,
                                   os::Bytes& reply);
    os::IoControlResult stringDescriptor(HubSide side, std::uint32_t index, os::Bytes& reply);
    void program(int image, std::size_t offset, const std::uint8_t* data, std::size_t size);
    void writeRegister(Nanos now, std::uint16_t address, std::uint8_t value);
    void closeDownload() { state_.download.reset(); }
    void countChunk(Nanos now);
    const HubSideConfig& sideConfig(HubSide side) const { return side == HubSide::Usb3 ? config_.usb3 : config_.usb2; }

    const Scheduler& clock_;
    HubControllerConfig config_;
    std::mutex mutex_;
    std::array<std::uint8_t, 0x10000> regs_{};
    // What the controller holds beyond its configuration (registers and fault counts are kept apart:
    // the registers as a fixed array, the counts with their rules).
    HubControllerState state_;
};

// The device object of one side of a controller under one name, valid in the boots [first, last].
class HubSideDevice : public Device {
public:
    HubSideDevice(std::shared_ptr<HubController> controller, HubSide side, std::uint32_t firstGeneration,
                  std::optional<std::uint32_t> lastGeneration);
    os::IoControlResult ioControl(Scheduler& scheduler, std::uint32_t code, const os::Bytes& request,
                                  os::Bytes& reply) override;
    bool present() const override;
    const std::shared_ptr<HubController>& controller() const { return controller_; }
    HubSide side() const { return side_; }

private:
    std::shared_ptr<HubController> controller_;
    HubSide side_;
    std::uint32_t first_;
    std::optional<std::uint32_t> last_;
};

}  // namespace sim
