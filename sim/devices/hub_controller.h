// A simulated VLM473x hub controller together with the VLMRFILTER filter driver in front of it. The
// controller answers the bytes a program sends to the hub's filter device object, exactly as the driver
// would receive them, and keeps the flash, registers and processor state that later checks look at.
//
// The model
// ---------
// Sides. One controller shows up on the bus twice: its USB 3.0 side and its USB 2.0 side, each a hub with
// its own downstream ports, placed on ports of the machine's USB tree (sim/devices/usb_tree.h). Both sides reach
// the same registers, flash and processor; they differ only in their device descriptors and strings.
//
// The filter driver. When a side arrives on the bus while VLMRFILTER is registered as an upper filter of
// the USB class ("UpperFilters" of the class key names it) and its file is in the native System32\drivers,
// made for the machine's processor (a simulated driver file that names the other one, "for x86" on 64-bit
// Windows or "for x64" on 32-bit Windows, is not loaded: the side then has no filter device object), the
// driver attaches to the side's device stack and publishes a device object named "\\.\" + the last part
// of the side's physical device object name with "-" turned into "_" + "0001" (\Device\USBPDO-5 gives
// \\.\USBPDO_50001). The object goes with the side: a handle opened before the side left reaches nothing
// (ERROR_DEVICE_NOT_CONNECTED) even after the side is back under its new name.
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
// when no download is open or its (request, image, total length) differs from the open one's. A new
// download must fit its room, or its first chunk is stalled and nothing is written: firmware takes at most
// the 0x1FF00 bytes of the area behind the table, a configuration download is the 256-byte table exactly.
// The download closes when the total is reached (the zero padding of a last partial chunk is not
// written), when one of its chunks fails, and on an erase, a reset, a power loss or leaving the bus.
// Configuration data starts at image offset 0, firmware at offset 0x100.
//
// One firmware download per machine. The filter driver keeps one firmware-download context for all hubs
// (sim/devices/filter_driver.h): a firmware chunk (request 0x50, or legacy function 0x50) of one hub while another
// hub's firmware download is open fails at once with ERROR_BUSY, and that hub's own download ends. The
// context is freed when the holder's download closes (above); after 3 s without a chunk from its holder
// the next hub that asks takes it over.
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
// Events. An erase ends and a restarted controller comes back on the bus at their moment on the machine's
// clock (scheduled events), whether or not anyone looks; leaving and coming back are reported to the USB
// tree, which takes the sides and everything behind them off the bus and brings them back (the leaving and
// returning are those of sim/devices/bus_presence.h).
//
// Boot. At power-on and after a restart that boots from flash, the boot ROM takes the first image (image 0,
// then image 1) that is valid and made for this chip. Valid: length field neither 0 nor 0xFFFF, frame inside
// the area, marker 0xAA or 0xA5, checksum, and the CRC-32 for 0xA5 images. Made for the chip: an A1 chip
// (0x5820 = 0x01) boots only 0xAA images and an A2 chip (0x02) only 0xA5 images; every other chip (B, C,
// and A revisions other than 1 and 2) boots both kinds, since the update tool writes B and C chips
// whatever kind the firmware's version names. The controller then reports the 6 version bytes at body
// offset 0x80 (see hub_firmware.h). With no such image it runs its ROM code, which reports the ROM version
// and still answers the command set. A restart takes the hub off the bus for the reset time; the registers
// return to their power-on values (the identity mark is lost).
//
// Command sets. A "current" controller answers vendor and basic requests. A "legacy" controller stalls
// every vendor request and answers the basic ones: descriptors, register access (functions 0x52/0x53,
// first argument = datum, second = address) and word downloads (functions 0x50/0x51, first argument
// 0xAA opens a download into image 0, which for a configuration download erases image 0 first; 0x55
// marks the last word; a word past the room of its download is stalled). A controller of neither set
// answers the descriptors only.
//
// The driver's checks. The filter driver refuses a request whose layout differs from its contract at once
// (never on completion) with ERROR_INVALID_PARAMETER, before the hub sees it; a wrong layout is a fault of
// the caller, not of the device, and this is the code the I/O manager and drivers give a bad buffer:
//   every request   a buffer shorter than the 24-byte header; a time-out word (word 0) of 0
//   vendor layout   words 1 and 2 other than 2 and 0; VENDOR_IN with more than the header, or VENDOR_OUT
//                   with a reply buffer
//     0x53 write    header + exactly 1 payload byte, value <= 0xFF, address <= 0xFFFF
//     0x40 write    header + exactly 2 payload bytes, address 0x6400, value <= 0xFFFF
//     0x50, 0x51    header + exactly 32 payload bytes, total length (index) not 0, image (value) <= 0xFF
//     0x54          the header alone, value and index 0
//     0x57          the header alone, index 0, value <= 0xFFFF
//     0x52 read     value 0, address <= 0xFFFF, reply capacity 1 to 32
//     0x40 read     value 0, address 0x6400, reply capacity 2
//     0x55 read     image (value) <= 0xFF, reply capacity 32
//   basic layout    the header alone; words 4 and 5 other than 0
//     function 1    arguments 0 and 0, reply capacity 18
//     function 3    index (first argument) <= 0xFF, language <= 0xFFFF; the language list (index and
//                   language 0) reply capacity 4, a string in a language an even capacity of 2 to 510
//     0x52 read     first argument 0, address <= 0xFFFF, reply capacity 1 to 32
//     0x53 write    datum <= 0xFF, address <= 0xFFFF, reply capacity 1
//     0x50, 0x51    marker 0xAA, 0x55 or 0, word <= 0xFFFF, reply capacity 2
// What passes reaches the hub. A request the hub does not know (another request code or function, a known
// one in the other direction) or cannot carry out (an image or block other than 0 or 1, registers past
// 0xFFFF, a flash request while the flash is busy, a read outside the image area, a download that does
// not fit) is stalled: the request fails with ERROR_GEN_FAILURE. An unknown control code fails with
// ERROR_INVALID_FUNCTION; a request to a hub that has left the bus with ERROR_DEVICE_NOT_CONNECTED.
//
// Faults (HubFaults) hit requests that pass the driver's checks: a plain failure, a failure reported on
// completion (the request pended, then failed), a completion event that could not be created (the request
// is never issued), a short or corrupted reply; an erase that never ends, a power loss mid-download or at a
// processor restart (back, booting from flash, only when the power returns), no return after a reset, a filter that starts only after a host-controller restart.
//
// Fault points. The controller numbers, from 1 since the machine started, the requests that pass the
// driver's checks (a request to a hub off the bus or refused by the driver has no number; a request whose
// completion event cannot be created has one), the download chunks written (firmware and configuration,
// legacy words included), the processor restarts (request 0x54 and register 0x5810) and the block erases
// started by request 0x57. A fault can hit one of each:
//   request N         a request rule that matches every request, skip N-1, times 1
//   power before N    the power fails as request N arrives: it fails with ERROR_DEVICE_NOT_CONNECTED, the
//                     hub leaves the bus, an erase under way leaves its block as it was
//   chunk N           the power fails once chunk N is written (its 32 bytes are in the flash)
//   restart N         the power fails at restart N, or the hub does not come back from it
//   erase N           erase N never ends (every erase, for a fault given as true)
// The report shows the counts: "checked_requests", "download_chunks", "processor_restarts", "erases".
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
#include "sim/machine/device.h"
#include "sim/devices/bus_presence.h"
#include "sim/machine/device_model.h"
#include "sim/devices/fault_occasion.h"
#include "sim/devices/fault_window.h"
#include "sim/devices/filter_driver.h"
#include "sim/devices/hub_firmware.h"
#include "sim/machine/scheduler.h"

namespace sim {

enum class HubSide { Usb3, Usb2 };
enum class HubCommandSet { Current, Legacy, None };

constexpr std::size_t kHubImageSize = 0x20000;
constexpr std::size_t kHubEraseBlockSize = 0x10000;
constexpr std::size_t kHubFirmwareOffset = 0x100;


struct HubTiming {
    Nanos request = 1 * kMillisecond;        // descriptor, register and reset requests
    Nanos downloadChunk = 2 * kMillisecond;  // one 32-byte download: transfer and page program
    Nanos imageRead = 1 * kMillisecond;      // one 32-byte flash read
    Nanos legacyWord = 1 * kMillisecond;     // one word of a legacy download
    Nanos blockErase = 400 * kMillisecond;   // one 64 KiB block
    Nanos reset = 1500 * kMillisecond;       // off the bus after a processor restart, boot included
};

// Which requests a fault hits: those that match, inside its window (sim/devices/fault_window.h). Empty fields
// match everything.
struct HubRequestMatch : FaultWindow {
    std::optional<std::uint32_t> controlCode;
    std::optional<std::uint32_t> request;  // vendor request code (word 3) or basic function (word 1)
    std::optional<std::uint32_t> index;    // vendor index word, or the basic second argument
    std::optional<std::uint32_t> value;    // vendor value word, or the basic first argument
    std::optional<HubSide> side;
};

struct HubRequestFault {
    // Fail: refused when issued. FailOnCompletion: accepted (pending), then completed with the error.
    // NoEvent: the caller's completion event cannot be created, so the request is never issued.
    // Neither failure reaches the hub; a download chunk that fails ends its download.
    enum class Kind { Fail, ShortReply, CorruptData, FailOnCompletion, NoEvent };
    Kind kind = Kind::Fail;
    HubRequestMatch match;
    std::uint32_t error = os::kErrorGenFailure;  // Fail, FailOnCompletion: the system error reported
    std::uint32_t bytes = 0;                     // ShortReply: bytes returned; CorruptData: byte that flips
};

struct HubFaults {
    std::vector<HubRequestFault> requests;
    FaultOccasion eraseNeverCompletes;                  // block erases since start
    std::optional<std::uint32_t> powerLossAfterChunk;  // download chunks since start, 1-based
    // The power fails as this request (of those that pass the driver's checks since start, 1-based) arrives.
    std::optional<std::uint64_t> powerLossBeforeRequest;
    std::optional<Nanos> powerBackAfter;                // power returns (and the hub boots) after this
    FaultOccasion noReturnAfterReset;                   // a restarted hub stays off the bus
    FaultOccasion powerLossOnReset;                     // the power fails as the processor restarts
    // The filter driver does not start on the hub's stack until its host controller has been restarted.
    bool filterNeedsHostRestart = false;
};

struct HubSideConfig {
    std::uint16_t productId = 0;
    std::uint16_t bcdUSB = 0;
    std::map<int, std::wstring> strings;  // string descriptors 1 and up
};

struct HubControllerConfig {
    std::string id = "hub";
    std::uint16_t vendorId = 0x7408;
    std::uint16_t bcdDevice = 0x0100;
    std::uint8_t ports = 4;  // downstream ports of each side
    HubSideConfig usb3{0x3473, 0x0300, {{1, L"Velmora"}, {2, L"USB3.0 Hub"}, {3, L"000000000001"}}};
    HubSideConfig usb2{0x2473, 0x0210, {{1, L"Velmora"}, {2, L"USB2.0 Hub"}, {3, L"000000000001"}}};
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
// Times are virtual times of the machine's clock (an erase that never ends keeps its end time unused); a
// restored controller schedules what is still pending. Its presence on the bus is the base.
struct HubControllerState : BusPresenceState {
    std::array<os::Bytes, 2> images;  // kHubImageSize bytes each
    os::Bytes registers;              // the whole 64 KiB register space
    std::optional<Nanos> eraseEnd;    // set while the flash is busy
    bool eraseForever = false;
    int eraseImage = 0, eraseBlock = 0;
    bool bootPending = false;          // the return to the bus boots from flash
    FirmwareVersion running{};
    std::optional<int> booted;
    std::optional<HubDownload> download;
    std::uint64_t requests = 0;
    std::uint64_t checked = 0;  // requests that passed the driver's checks
    std::uint32_t chunks = 0;
    std::uint32_t resets = 0;
    std::uint32_t erases = 0;
    FaultCounts faultHits;  // requests each fault rule has matched so far, in rule order
};

class HubSideDevice;

class HubController : public DeviceModel, public UsbDevice, public std::enable_shared_from_this<HubController> {
public:
    static constexpr const char* kKind = "hub_controllers";
    // USB functions of the controller: its two sides.
    static constexpr int kUsb3Function = 0;
    static constexpr int kUsb2Function = 1;
    static HubSide SideOf(int function) { return function == kUsb3Function ? HubSide::Usb3 : HubSide::Usb2; }

    HubController(Scheduler& scheduler, HubControllerConfig config);
    ~HubController() override;

    // The request code of a filter-driver request (vendor word 3 or basic word 1); nothing for a buffer
    // shorter than the request header.
    static std::optional<std::uint32_t> requestCodeOf(std::uint32_t code, const os::Bytes& request);

    // Handles one request that arrived on `side`, taking its modelled time on the calling thread.
    os::IoControlResult handle(Scheduler& scheduler, HubSide side, std::uint32_t code, const os::Bytes& request,
                               os::Bytes& reply);

    // On the bus now, and in which boot (0 = the power-on at the start). Plain reads: a scheduler wait
    // condition may use them.
    bool onBus();
    std::uint32_t generation();
    // The name under which the filter driver published a side's device object now; empty while the side
    // is off the bus or has no filter.
    std::wstring deviceName(HubSide side);

    // The standard descriptors of a side, as the hub answers them to the USB stack and to the filter's
    // basic requests.
    os::Bytes deviceDescriptor(HubSide side) const;
    std::optional<os::Bytes> stringDescriptor(HubSide side, std::uint32_t index) const;

    // --- inspection for tests and reports ---
    const HubControllerConfig& config() const { return config_; }
    os::Bytes image(int number);
    std::uint8_t reg(std::uint16_t address);
    FirmwareVersion runningVersion();
    std::optional<int> bootedImage();  // nullopt: running from ROM, or code whose origin is unknown
    bool runsRomCode();
    // Whether the power is on (a power loss that a fault caused has not ended).
    bool powered() override;
    // Why this chip's boot ROM would pass over an image that holds `framed` from offset 0x100 on; empty when
    // it would boot it.
    std::string bootRefusal(const os::Bytes& framed) const;
    std::uint64_t requestCount();
    std::uint32_t resetCount();
    std::string describe() override;
    nlohmann::json report() override;

    // --- changes a test makes between runs ---
    void setImage(int number, const os::Bytes& contents);
    void powerCycle();  // power off and on: memory lost, boot from flash, a new generation
    void setFaults(HubFaults faults);

    // --- saving and loading a machine ---
    // The state as of the clock's time now.
    HubControllerState state();
    // Takes over a saved state; throws std::invalid_argument when it does not fit this controller.
    void restore(const HubControllerState& state);

    // --- DeviceModel ---
    std::string kind() const override { return kKind; }
    std::string id() const override { return config_.id; }
    nlohmann::json configJson() const override;
    nlohmann::json stateJson(Blobs& blobs) override;
    void restoreState(const nlohmann::json& state, const Blobs& blobs) override;
    void addFaults(const nlohmann::json& faults) override;
    void restartPc() override;

    // --- UsbDevice: the sides on their ports ---
    bool onBus(int function) override;
    UsbDeviceView view(int function) override;
    std::optional<os::Bytes> stringDescriptor(int function, std::uint8_t index, std::uint16_t language) override;
    void arrived(int function, UsbPortContext& context) override;
    // The side's filter device object goes; an open download ends with the link.
    void departed(int function) override;

private:
    struct Decoded {
        std::uint32_t code = 0;
        bool framed = false;  // the buffer holds the 24-byte header
        std::uint32_t words[6] = {};
        std::size_t size = 0;      // of the request buffer
        std::size_t capacity = 0;  // of the reply buffer
        std::uint32_t request() const;  // vendor word 3 or basic word 1
        std::uint32_t value() const;    // vendor word 4 or basic word 2
        std::uint32_t index() const;    // vendor word 5 or basic word 3
        bool vendor() const;
        // A chunk of a firmware or configuration download, in either command set.
        bool downloadChunk() const;
    };
    using Guard = std::unique_lock<std::mutex>;

    static Decoded decode(std::uint32_t code, const os::Bytes& request, std::size_t capacity);
    // The system error with which the filter driver refuses the request before the hub sees it; 0 when it
    // passes.
    static std::uint32_t driverRefusal(const Decoded& d);
    Nanos duration(const Decoded& d) const;
    // The scheduled end of an erase.
    void scheduleEraseEnd();
    void finishErase();
    // Powered on as it comes back on the bus: registers at their power-on values, booting from flash when
    // the return asks for it, else re-entering the code in memory.
    void poweredOn();
    void powerOnRegisters();
    void setRunning(const FirmwareVersion& version);
    void bootFromFlash();
    // Why this chip's boot ROM passes over a valid image; empty when it boots it.
    std::string chipRefusal(const FrameCheck& check) const;
    // Off the bus: the tree hears of it once the lock is released.
    void restart(Nanos now, bool fromFlash);
    void powerOff(Nanos now);
    const HubRequestFault* matchFault(HubSide side, const Decoded& d);

    os::IoControlResult answer(Nanos now, HubSide side, const Decoded& d, const os::Bytes& request, os::Bytes& reply);
    os::IoControlResult vendorOut(Nanos now, const Decoded& d, const os::Bytes& request);
    os::IoControlResult vendorIn(const Decoded& d, os::Bytes& reply);
    os::IoControlResult basic(Nanos now, HubSide side, const Decoded& d, os::Bytes& reply);
    // One 32-byte chunk (`data`) of a download of `total` bytes into `image`.
    os::IoControlResult download(Nanos now, std::uint32_t request, std::uint32_t image, std::uint32_t total,
                                 const std::uint8_t* data);
    os::IoControlResult legacyWord(Nanos now, std::uint32_t function, std::uint32_t marker, std::uint32_t word,
                                   os::Bytes& reply);
    os::IoControlResult reply(const os::Bytes& bytes, os::Bytes& out) const;
    void program(int image, std::size_t offset, const std::uint8_t* data, std::size_t size);
    void writeRegister(Nanos now, std::uint16_t address, std::uint8_t value);
    void closeDownload();
    void countChunk(Nanos now);
    const HubSideConfig& sideConfig(HubSide side) const { return side == HubSide::Usb3 ? config_.usb3 : config_.usb2; }

    Scheduler& scheduler_;
    HubControllerConfig config_;
    std::mutex mutex_;
    std::array<std::uint8_t, 0x10000> regs_{};
    // What the controller holds beyond its configuration (the registers are kept apart, as a fixed array).
    HubControllerState state_;
    BusPresence presence_;
    std::optional<Scheduler::EventId> eraseEvent_;
    // The machine's filter driver, known from the first arrival of a side under it.
    FilterDriver* filterDriver_ = nullptr;
    // The filter driver's device object of each side while the side is on the bus.
    std::array<std::shared_ptr<HubSideDevice>, 2> filterObjects_;
    std::array<std::wstring, 2> filterNames_;
    // Whether a tree holds each side as present: what the USB tree shows, whatever the controller itself does.
    std::array<bool, 2> shownByTree_{};
};

// The filter driver's device object on one side of a controller, from the side's arrival to its departure.
class HubSideDevice : public Device {
public:
    HubSideDevice(std::weak_ptr<HubController> controller, HubSide side);
    os::IoControlResult ioControl(Scheduler& scheduler, std::uint32_t code, const os::Bytes& request,
                                  os::Bytes& reply) override;
    bool present() const override { return connected_; }
    std::optional<std::uint32_t> requestCode(std::uint32_t code, const os::Bytes& request) const override {
        return HubController::requestCodeOf(code, request);
    }
    void disconnect() { connected_ = false; }
    HubSide side() const { return side_; }

private:
    std::weak_ptr<HubController> controller_;
    HubSide side_;
    bool connected_ = true;
};

}  // namespace sim
