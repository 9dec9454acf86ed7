/*
 * Models a USB hub controller behind its filter driver: a request is decoded, checked against the
 * driver's layout rules, run past the fault rules and then answered from a register array and two
 * flash images. handle() sleeps for the request's duration before it takes the mutex, and the
 * helpers it calls rely on that lock being held. Restarts, power losses and erases change state_
 * at once and finish later, through scheduled events or through presence_, which calls
 * poweredOn(). The USB trees are told last, because that releases the lock while they call back
 * into the hub.
 */
#include "sim/devices/hub_controller.h"
#include "sim/scenarios/hub_controller_scenario.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "common/byte_order.h"
#include "common/wide_text.h"
#include "hubflash/vlmrfilter_contract.h"
#include "os/registry.h"
#include "sim/machine/machine.h"
#include "sim/machine/saved_values.h"
#include "sim/scenarios/scenario.h"

namespace sim {
namespace {

// The read-only range ends just before this address. The four bytes from here, 0x07FB to 0x07FE,
// power on as 0xFF, and the erase status follows at 0x07FF.
constexpr std::uint16_t kRegMark = 0x07FB;
// Reads 1 when no erase is running and 0 during one; finishErase() sets it back.
constexpr std::uint16_t kRegEraseStatus = 0x07FF;
constexpr std::uint16_t kRegChipRevision = hubflash::REG_CHIP_REVISION;
// A start position other than 0 makes a reset through the trigger register run the code in memory
// again instead of booting from flash.
constexpr std::uint8_t kStartPositionInMemory = 0x01;
// Where a download may write: firmware behind the configuration table up to the end of the image area.
constexpr std::size_t kFirmwareRoom = kHubImageSize - kHubFirmwareOffset;

// The device stalls the control transfer; the driver completes the request unsuccessfully.
os::IoControlResult Stall() { return Failed(os::kErrorGenFailure); }

// A write to one of these addresses is dropped without an error, so the request that carried it
// still completes.
bool ReadOnlyRegister(std::uint16_t address) {
    return (address >= hubflash::REG_IDENTIFICATION && address < kRegMark) || address == kRegEraseStatus ||
           address == kRegChipRevision;
}

// Pads with leading zeros to the given number of digits: 0x1a2b with 8 digits gives "00001a2b". A
// longer number is not cut, and the 8 digits of the largest value fit the buffer.
std::string Hex(std::uint32_t v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, v);
    return text;
}

}  // namespace

// Whatever neither part fills stays 0xFF, the erased state of the flash. Input longer than its
// area is cut, so the table cannot run into the firmware nor the firmware past the end.
os::Bytes MakeHubImage(const os::Bytes& config, const os::Bytes& framed) {
    os::Bytes image(kHubImageSize, 0xFF);
    std::copy_n(config.begin(), std::min(config.size(), kHubFirmwareOffset), image.begin());
    std::copy_n(framed.begin(), std::min(framed.size(), kHubImageSize - kHubFirmwareOffset),
                image.begin() + kHubFirmwareOffset);
    return image;
}

// --- decoding ---

std::uint32_t HubController::Decoded::request() const { return vendor() ? words[3] : words[1]; }
// The two layouts hold the same three fields two words apart: request code, value and index are
// words 3 to 5 of a vendor request and words 1 to 3 of a basic one. They mean something only when
// the request is framed.
std::uint32_t HubController::Decoded::value() const { return vendor() ? words[4] : words[2]; }
std::uint32_t HubController::Decoded::index() const { return vendor() ? words[5] : words[3]; }
bool HubController::Decoded::vendor() const { return code == hubflash::IOCTL_VLMRFILTER_VENDOR_OUT || code == hubflash::IOCTL_VLMRFILTER_VENDOR_IN; }

// handle() uses this to end a download whose chunk failed. A vendor-in request with a download
// code carries no chunk and does not count.
bool HubController::Decoded::downloadChunk() const {
    const bool downloadCode = request() == hubflash::REQUEST_FW_DOWNLOAD || request() == hubflash::REQUEST_CONFIG_DOWNLOAD;
    return framed && downloadCode && (code == hubflash::IOCTL_VLMRFILTER_VENDOR_OUT || code == hubflash::IOCTL_VLMRFILTER_BASIC);
}

// Reads the six little-endian words at offsets 0 to 20 only when the whole header is there, so a
// short request is not read past its end. Checking what the words say is left to driverRefusal().
HubController::Decoded HubController::decode(std::uint32_t code, const os::Bytes& request, std::size_t capacity) {
    Decoded d;
    d.code = code;
    d.size = request.size();
    d.capacity = capacity;
    d.framed = request.size() >= hubflash::kRequestHeaderSize;
    if (d.framed) {
        for (int i = 0; i < 6; ++i) d.words[i] = common::GetLe32(request.data() + 4 * i);
    }
    return d;
}

// The capacity of 0 has no effect here, since the request code depends on the control code and the
// words alone. A request shorter than the header has no code.
std::optional<std::uint32_t> HubController::requestCodeOf(std::uint32_t code, const os::Bytes& request) {
    const Decoded d = decode(code, request, 0);
    if (!d.framed) return std::nullopt;
    return d.request();
}

namespace {

constexpr std::uint32_t kMaxRegisterAddress = 0xFFFF;
constexpr std::uint32_t kMaxByteValue = 0xFF;
constexpr std::uint32_t kMaxWordValue = 0xFFFF;
constexpr std::size_t kRegisterWriteBytes = 1;
constexpr std::size_t kRegisterWordBytes = 2;
// Two bytes of descriptor header and one 16-bit language id.
constexpr std::size_t kLanguageListBytes = 4;
constexpr std::size_t kMaxStringReply = 2 * 255;  // the caller's capacity of at most 255 characters
// The reply to a legacy word is the word itself, echoed by legacyWord().
constexpr std::size_t kLegacyReplyBytes = 2;

bool RegisterReadCapacity(std::size_t capacity) { return capacity >= 1 && capacity <= hubflash::kMaxRegisterAccess; }

// The vendor layout: words 1 and 2 are fixed; what follows the header and how much may come back depend on
// the request code.
bool VendorLayoutHolds(std::uint32_t code, const std::uint32_t* w, std::size_t size, std::size_t capacity) {
    if (w[1] != 2 || w[2] != 0) return false;
    // The caller must have checked that the header is complete; with a smaller size this unsigned
    // subtraction would wrap to a huge payload.
    const std::size_t payload = size - hubflash::kRequestHeaderSize;
    const std::uint32_t request = w[3], value = w[4], index = w[5];
    if (code == hubflash::IOCTL_VLMRFILTER_VENDOR_IN) {
        if (payload != 0) return false;
        switch (request) {
            case hubflash::REQUEST_REG_READ:
                // Only the first address is limited here. A read of 2 bytes at 0xFFFF passes this
                // check and is stalled by vendorIn(), which looks at the end of the range.
                return value == 0 && index <= kMaxRegisterAddress && RegisterReadCapacity(capacity);
            case hubflash::REQUEST_REG_WORD:
                return value == 0 && index == hubflash::REG_WORD_ACCESS && capacity == kRegisterWordBytes;
            case hubflash::REQUEST_IMAGE_READ:
                // Any image number that fits a byte passes the driver; the hub itself stalls
                // numbers above 1.
                return value <= kMaxByteValue && capacity == hubflash::kImageReadSize;
            default:
                return true;  // the hub stalls what it does not know
        }
    }
    // From here on the request is vendor-out, which has no data to return, so a caller that offers
    // a reply buffer is refused.
    if (capacity != 0) return false;
    switch (request) {
        case hubflash::REQUEST_REG_WRITE:
            // The byte that gets written is the one in the value word; the payload is checked for
            // its length, and vendorOut() does not read it.
            return payload == kRegisterWriteBytes && value <= kMaxByteValue && index <= kMaxRegisterAddress;
        case hubflash::REQUEST_REG_WORD:
            return payload == kRegisterWordBytes && value <= kMaxWordValue && index == hubflash::REG_WORD_ACCESS;
        case hubflash::REQUEST_FW_DOWNLOAD:
        case hubflash::REQUEST_CONFIG_DOWNLOAD:
            // The index word carries the total size of the download. The payload is a full chunk
            // even at the end, where download() takes just the bytes still due. Because a total of
            // 0 is refused, 0 is free to mark a legacy download.
            return payload == hubflash::kDownloadChunk && value <= kMaxByteValue && index != 0;
        case hubflash::REQUEST_CPU_RESET:
            return payload == 0 && value == 0 && index == 0;
        case hubflash::REQUEST_SPI_BLOCK_ERASE:
            // The value packs the image in its low byte and the block in its high byte: 0x0100 is
            // block 1 of image 0. vendorOut() takes it apart and stalls numbers above 1.
            return payload == 0 && value <= kMaxWordValue && index == 0;
        default:
            return true;
    }
}

// The basic layout: the header alone, words 4 and 5 zero, and a reply buffer that fits the function.
bool BasicLayoutHolds(const std::uint32_t* w, std::size_t size, std::size_t capacity) {
    if (size != hubflash::kRequestHeaderSize || w[4] != 0 || w[5] != 0) return false;
    const std::uint32_t function = w[1], first = w[2], second = w[3];
    switch (function) {
        case hubflash::BASIC_GET_DEVICE_DESCRIPTOR:
            return first == 0 && second == 0 && capacity == hubflash::kDeviceDescriptorSize;
        case hubflash::BASIC_GET_STRING_DESCRIPTOR:
            // Index and language 0 ask for the language list; any string, string 0 included, may be asked
            // for in a language.
            if (first == 0 && second == 0) return capacity == kLanguageListBytes;
            // Capacities from 2 to 510 bytes in whole UTF-16 units. A buffer smaller than the
            // descriptor is fine, since reply() cuts the answer to fit.
            return first <= kMaxByteValue && second <= kMaxWordValue && capacity >= 2 && capacity <= kMaxStringReply &&
                   capacity % 2 == 0;
        case hubflash::REQUEST_REG_READ:
            return first == 0 && second <= kMaxRegisterAddress && RegisterReadCapacity(capacity);
        case hubflash::REQUEST_REG_WRITE:
            // The value is in word 2 and the address in word 3. One reply byte must be offered
            // although basic() returns none.
            return first <= kMaxByteValue && second <= kMaxRegisterAddress && capacity == kRegisterWriteBytes;
        case hubflash::REQUEST_FW_DOWNLOAD:
        case hubflash::REQUEST_CONFIG_DOWNLOAD:
            // Word 2 marks the place in the download: the first word, the last word, or 0 for
            // those between. Word 3 holds the two data bytes.
            return (first == 0 || first == hubflash::LEGACY_FIRST_WORD || first == hubflash::LEGACY_LAST_WORD) &&
                   second <= kMaxWordValue && capacity == kLegacyReplyBytes;
        default:
            return true;
    }
}

}  // namespace

// Gives 0 when the request may go on to the hub, otherwise the Windows error. The frame test has
// to come before the layout tests, which subtract the header size and read the words.
std::uint32_t HubController::driverRefusal(const Decoded& d) {
    if (d.code != hubflash::IOCTL_VLMRFILTER_BASIC && !d.vendor()) return os::kErrorInvalidFunction;
    if (!d.framed || d.words[0] == 0) return os::kErrorInvalidParameter;
    const bool holds = d.vendor() ? VendorLayoutHolds(d.code, d.words, d.size, d.capacity)
                                  : BasicLayoutHolds(d.words, d.size, d.capacity);
    return holds ? 0 : os::kErrorInvalidParameter;
}

// Called by handle() before the lock is taken, so it looks at the request and the configured
// timing and not at the hub's state. A refused request still costs the time of a plain one.
Nanos HubController::duration(const Decoded& d) const {
    const HubTiming& t = config_.timing;
    if (driverRefusal(d) != 0) return t.request;
    const std::uint32_t r = d.request();
    if (d.code == hubflash::IOCTL_VLMRFILTER_VENDOR_OUT && (r == hubflash::REQUEST_FW_DOWNLOAD || r == hubflash::REQUEST_CONFIG_DOWNLOAD)) return t.downloadChunk;
    if (d.code == hubflash::IOCTL_VLMRFILTER_VENDOR_IN && r == hubflash::REQUEST_IMAGE_READ) return t.imageRead;
    if (d.code == hubflash::IOCTL_VLMRFILTER_BASIC && (r == hubflash::REQUEST_FW_DOWNLOAD || r == hubflash::REQUEST_CONFIG_DOWNLOAD)) {
        // A legacy configuration download erases image 0 before its first word.
        const bool erases = r == hubflash::REQUEST_CONFIG_DOWNLOAD && d.value() == hubflash::LEGACY_FIRST_WORD;
        // Image 0 has two erase blocks, so the first configuration word takes legacyWord + 2 *
        // blockErase. The caller has slept through the erase by the time legacyWord() clears the
        // image, which is why no erase event is scheduled for it.
        return t.legacyWord + (erases ? 2 * t.blockErase : 0);
    }
    return t.request;
}

// --- life cycle ---

HubController::HubController(Scheduler& scheduler, HubControllerConfig config)
    : scheduler_(scheduler),
      config_(std::move(config)),
      presence_(scheduler_, mutex_, state_, "hub " + config_.id, [this] { poweredOn(); }, [this] { busChanged(); }) {
    // FaultHit() indexes the counts by rule without a bounds check, so there must be one count for
    // each request rule.
    state_.faultHits.assign(config_.faults.requests.size(), 0);
    for (int i = 0; i < 2; ++i) {
        state_.images[i] = config_.images[i];
        // Pads a short image with erased bytes and cuts a long one, so that offsets up to
        // kHubImageSize are valid everywhere else.
        state_.images[i].resize(kHubImageSize, 0xFF);
    }
    powerOnRegisters();
    // With a version given, the hub starts with code in memory that came from neither image:
    // booted stays unset and the start position is not 0, which keeps runsRomCode() false.
    if (config_.runningVersion) {
        setRunning(*config_.runningVersion);
        regs_[hubflash::CPU_START_POSITION_ADDR] = kStartPositionInMemory;
    } else {
        bootFromFlash();
    }
}

// The return to the bus needs no cancelling here, as presence_ does that in its own destructor.
HubController::~HubController() {
    if (eraseEvent_) scheduler_.cancel(*eraseEvent_);
}

// Clears the whole register space and builds it anew, so values that programs wrote do not survive
// a restart. The start position is left at 0, and the caller has to set it according to how the
// processor starts.
void HubController::powerOnRegisters() {
    regs_.fill(0);
    static constexpr std::uint8_t kFamily[] = {0x04, 0x07, 0x03};
    std::copy(std::begin(kFamily), std::end(kFamily), regs_.begin() + hubflash::REG_IDENTIFICATION + 8);
    std::fill_n(regs_.begin() + kRegMark, 4, 0xFF);
    // A processor restart does not stop an erase, so a hub that comes back while one is still
    // running must show it as busy.
    regs_[kRegEraseStatus] = state_.eraseEnd ? 0 : 1;
    regs_[kRegChipRevision] = config_.chipRevision;
    for (std::uint16_t a : {0x3601, 0x3611, 0x3621}) regs_[a] = 0x47;
    for (std::uint16_t a : {0x3000, 0x3100, 0x3200}) regs_[a] = 0x0E;
    // The fill above also wiped the version bytes, so they are written again from the state.
    setRunning(state_.running);
}

// Keeps the version in the state and the one in the identification registers equal; changing
// either alone would make reports and register reads disagree.
void HubController::setRunning(const FirmwareVersion& version) {
    state_.running = version;
    std::copy(version.begin(), version.end(), regs_.begin() + hubflash::REG_IDENTIFICATION);
}

// An empty text means the chip boots the frame. Booting, describe(), report() and bootRefusal()
// share this test, so they agree on an image.
std::string HubController::chipRefusal(const FrameCheck& check) const {
    if (hubflash::ChipBootsFrame(config_.chipRevision, check.a2)) return {};
    return check.a2 ? "an A2 image on an A1 chip" : "not an A2 image on an A2 chip";
}

// Image 0 goes first, and image 1 is tried only when image 0 has no valid frame or one for the
// other chip. With neither usable, the ROM version runs and the start position is 0, so a later
// reset through the register tries the flash again.
void HubController::bootFromFlash() {
    for (int i = 0; i < 2; ++i) {
        const FrameCheck check = CheckFrame(state_.images[i].data() + kHubFirmwareOffset, kHubImageSize - kHubFirmwareOffset);
        if (check.valid && chipRefusal(check).empty()) {
            state_.booted = i;
            setRunning(check.version);
            regs_[hubflash::CPU_START_POSITION_ADDR] = kStartPositionInMemory;
            return;
        }
    }
    state_.booted.reset();
    setRunning(config_.romVersion);
    regs_[hubflash::CPU_START_POSITION_ADDR] = 0;
}

// Brings the event in line with the state and may be called at any time under the lock: an earlier
// event is dropped first, and with no erase open that is all it does. An erase that lasts forever
// gets no event, so the status stays 0 until power fails or is cycled.
void HubController::scheduleEraseEnd() {
    if (eraseEvent_) scheduler_.cancel(*eraseEvent_);
    eraseEvent_.reset();
    if (!state_.eraseEnd || state_.eraseForever) return;
    // The event must not keep the hub alive, hence the weak pointer. It is empty unless a
    // shared_ptr owns the hub, and then the erase would not end.
    std::weak_ptr<HubController> self = weak_from_this();
    eraseEvent_ = scheduler_.schedule(
        *state_.eraseEnd,
        [self] {
            // Holds the hub until the event is done, even if its last owner lets go meanwhile.
            if (auto hub = self.lock()) {
                Guard guard(hub->mutex_);
                // The event has fired, so its id is forgotten before anything could try to cancel
                // it.
                hub->eraseEvent_.reset();
                hub->finishErase();
            }
        },
        "hub " + config_.id + ": erase ends");
}

// Takes the hub off the bus for the reset time; the trees hear of it when handle() calls
// tellTrees(). The count goes up before the faults are looked at, so a fault on occurrence 2 hits
// the second restart. A power loss replaces the restart altogether, and a no-return fault leaves
// the hub away without a scheduled return.
void HubController::restart(Nanos now, bool fromFlash) {
    ++state_.resets;
    if (config_.faults.powerLossOnReset.hits(state_.resets)) {
        powerOff(now);
        return;
    }
    closeDownload();
    // Kept in the state until poweredOn() reads it, because the boot happens when the hub returns
    // and not now.
    state_.bootPending = fromFlash;
    const bool returns = !config_.faults.noReturnAfterReset.hits(state_.resets);
    presence_.leave(now, returns ? std::optional<Nanos>(config_.timing.reset) : std::nullopt);
}

// Ends whatever was in progress and leaves the bus, for good if the faults give no time for the
// power to return.
void HubController::powerOff(Nanos now) {
    closeDownload();
    state_.eraseEnd.reset();  // a cut erase leaves its block as it was
    state_.eraseForever = false;
    // With eraseEnd just cleared, this call cancels the pending event; before the clearing it
    // would schedule it again.
    scheduleEraseEnd();
    // Code in memory is lost with the power, so the next start must come from flash.
    state_.bootPending = true;
    presence_.powerOff(now, config_.faults.powerBackAfter);
}

// Runs under the lock from presence_ when the hub returns. Without a pending flash boot the same
// code goes on: powerOnRegisters() restores its version from the state, and the start position is
// set again because the registers were cleared.
void HubController::poweredOn() {
    powerOnRegisters();
    if (state_.bootPending) {
        bootFromFlash();
    } else {
        regs_[hubflash::CPU_START_POSITION_ADDR] = kStartPositionInMemory;
    }
}

// The block changes here, at the end of the erase. Until then eraseEnd is set, and image reads,
// downloads and further erases stall on it; clearing it opens the flash again.
void HubController::finishErase() {
    const std::size_t start = static_cast<std::size_t>(state_.eraseBlock) * kHubEraseBlockSize;
    std::fill_n(state_.images[state_.eraseImage].begin() + start, kHubEraseBlockSize, 0xFF);
    state_.eraseEnd.reset();
    regs_[kRegEraseStatus] = 1;
}

// --- requests ---

const HubRequestFault* HubController::matchFault(HubSide side, const Decoded& d) {
    // A criterion that the rule leaves unset matches anything. FaultHit() also advances the count
    // of each matching rule, so this must be called once per request.
    return FaultHit(config_.faults.requests, state_.faultHits, [&](const HubRequestMatch& m) {
        if (m.controlCode && *m.controlCode != d.code) return false;
        if (m.side && *m.side != side) return false;
        // A request without a full header has no request code, index or value, so it can match
        // rules on the control code and side alone.
        if ((m.request || m.index || m.value) && !d.framed) return false;
        if (m.request && *m.request != d.request()) return false;
        if (m.index && *m.index != d.index()) return false;
        return !m.value || *m.value == d.value();
    });
}

// Carries one request through the driver and the hub. The order matters: bus, driver's checks,
// power loss, fault rules, then the answer, with each stage counting just what got that far.
os::IoControlResult HubController::handle(Scheduler& scheduler, HubSide side, std::uint32_t code,
                                          const os::Bytes& request, os::Bytes& reply) {
    const Decoded d = decode(code, request, reply.size());
    // Sleeps without the lock, so events and other threads can work on the hub meanwhile. What
    // follows uses the state at the end of the request, and a hub that left during the sleep fails
    // it.
    scheduler.sleep(duration(d));
    Guard guard(mutex_);
    const Nanos now = scheduler.now();
    ++state_.requests;
    if (!state_.onBus) return Failed(os::kErrorDeviceNotConnected);

    os::IoControlResult result;
    const HubRequestFault* fault = nullptr;
    const std::uint32_t refusal = driverRefusal(d);
    // Counts requests that pass the driver's checks: with a setting of 3, the third one meets the
    // power loss. It returns before the fault rules, so they do not count that request.
    if (refusal == 0 && ++state_.checked == config_.faults.powerLossBeforeRequest) {
        powerOff(now);
        presence_.tellTrees(guard);
        return Failed(os::kErrorDeviceNotConnected);
    }
    if (refusal != 0) {
        // A refused request skips matchFault(), so it uses up none of a rule's skip or times.
        result = Failed(refusal);
    } else if (fault = matchFault(side, d); fault && fault->kind == HubRequestFault::Kind::NoEvent) {
        result.status = os::IoControlResult::Status::NoEvent;  // never issued: nothing reaches the hub
        // Leaves before the steps below, so an open download keeps its position and there is no
        // change for the trees.
        return result;
    } else if (fault && (fault->kind == HubRequestFault::Kind::Fail || fault->kind == HubRequestFault::Kind::FailOnCompletion)) {
        // The hub does not carry the request out: registers and flash stay as they were. For a
        // download chunk, the download is closed just below.
        result = Failed(fault->error);
        result.pended = fault->kind == HubRequestFault::Kind::FailOnCompletion;
    } else {
        result = answer(now, side, d, request, reply);
    }
    // A download whose chunk did not arrive cannot go on where it was.
    if (d.downloadChunk() && result.status != os::IoControlResult::Status::Completed) closeDownload();
    // These two faults spoil the reply of a request that the hub has carried out in full.
    if (fault && result.status == os::IoControlResult::Status::Completed) {
        if (fault->kind == HubRequestFault::Kind::ShortReply) {
            // Can shorten the count but not raise it above what was really returned.
            result.bytesReturned = std::min(result.bytesReturned, fault->bytes);
        } else if (fault->kind == HubRequestFault::Kind::CorruptData && fault->bytes < result.bytesReturned) {
            // Here the fault's bytes field is an offset, not a length: 4 flips the lowest bit of
            // the fifth byte, turning 0x47 into 0x46. An offset behind the returned data changes
            // nothing.
            reply[fault->bytes] ^= 0x01;
        }
    }
    // A reset or a power loss that this request caused reaches the tree once the request is answered.
    presence_.tellTrees(guard);
    return result;
}

os::IoControlResult HubController::answer(Nanos now, HubSide side, const Decoded& d, const os::Bytes& request,
                                          os::Bytes& reply) {
    if (d.code == hubflash::IOCTL_VLMRFILTER_BASIC) return basic(now, side, d, reply);
    // Vendor requests need the current command set. Hubs with an older one, or none, stall them
    // and are reached through basic requests.
    if (config_.commandSet != HubCommandSet::Current) return Stall();
    return d.code == hubflash::IOCTL_VLMRFILTER_VENDOR_OUT ? vendorOut(now, d, request) : vendorIn(d, reply);
}

os::IoControlResult HubController::vendorOut(Nanos now, const Decoded& d, const os::Bytes& request) {
    const std::uint32_t value = d.value(), index = d.index();
    switch (d.request()) {
        case hubflash::REQUEST_REG_WRITE:
            // The casts lose nothing, because the driver's layout check has limited the index to
            // 16 bits and the value to 8.
            writeRegister(now, static_cast<std::uint16_t>(index), static_cast<std::uint8_t>(value));
            return Completed(0);
        case hubflash::REQUEST_REG_WORD:
            // The low byte goes to the lower address: the value 0x1234 puts 0x34 at the index and
            // 0x12 right after it.
            writeRegister(now, static_cast<std::uint16_t>(index), static_cast<std::uint8_t>(value));
            writeRegister(now, static_cast<std::uint16_t>(index + 1), static_cast<std::uint8_t>(value >> 8));
            return Completed(0);
        case hubflash::REQUEST_FW_DOWNLOAD:
        case hubflash::REQUEST_CONFIG_DOWNLOAD:
            // The layout check guarantees a whole chunk behind the header, so the pointer is good
            // for kDownloadChunk bytes.
            return download(now, d.request(), value, index, request.data() + hubflash::kRequestHeaderSize);
        case hubflash::REQUEST_CPU_RESET:
            // Boots from flash whatever the start position register says, unlike a reset through
            // the trigger register.
            restart(now, true);
            return Completed(0);
        case hubflash::REQUEST_SPI_BLOCK_ERASE: {
            const std::uint32_t image = value & 0xFF, block = (value >> 8) & 0xFF;
            // Refused before anything is touched, so an erase request that stalls leaves an open
            // download and the running erase alone.
            if (image > 1 || block > 1 || state_.eraseEnd) return Stall();
            closeDownload();
            ++state_.erases;
            state_.eraseImage = static_cast<int>(image);
            state_.eraseBlock = static_cast<int>(block);
            // Must be settled before scheduleEraseEnd() is called, which reads it to decide
            // whether an end is scheduled at all. eraseEnd is set even for an erase without end,
            // since it is what marks the flash as busy.
            state_.eraseForever = config_.faults.eraseNeverCompletes.hits(state_.erases);
            state_.eraseEnd = now + config_.timing.blockErase;
            regs_[kRegEraseStatus] = 0;
            scheduleEraseEnd();
            return Completed(0);
        }
        default:
            return Stall();
    }
}

os::IoControlResult HubController::vendorIn(const Decoded& d, os::Bytes& reply) {
    const std::uint32_t index = d.index();
    switch (d.request()) {
        case hubflash::REQUEST_REG_READ:
        case hubflash::REQUEST_REG_WORD: {
            const std::size_t n = reply.size();  // 1 to 32, or the word's 2: the driver saw to it
            // The last byte must lie inside the register space: 2 bytes at 0xFFFE are read, 2
            // bytes at 0xFFFF stall.
            if (index + n > regs_.size()) return Stall();
            std::copy_n(regs_.begin() + index, n, reply.begin());
            return Completed(static_cast<std::uint32_t>(n));
        }
        case hubflash::REQUEST_IMAGE_READ: {
            const std::uint32_t image = d.value();
            const std::size_t n = reply.size();  // the 32 bytes the driver insists on
            // The index can be any 32-bit number, so n is subtracted from the size instead of
            // added to the index, where the sum might wrap. The highest index for 32 bytes is
            // 131072 - 32 = 131040.
            if (image > 1 || state_.eraseEnd || index > kHubImageSize - n) return Stall();
            std::copy_n(state_.images[image].begin() + index, n, reply.begin());
            return Completed(static_cast<std::uint32_t>(n));
        }
        default:
            return Stall();
    }
}

os::IoControlResult HubController::basic(Nanos now, HubSide side, const Decoded& d, os::Bytes& out) {
    const std::uint32_t function = d.request();
    // Both descriptor requests are answered before the command set is looked at, so a hub without
    // firmware commands can still be identified.
    if (function == hubflash::BASIC_GET_DEVICE_DESCRIPTOR) return reply(deviceDescriptor(side), out);
    if (function == hubflash::BASIC_GET_STRING_DESCRIPTOR) {
        // The language in the index word is not used; a string has the same text in each language.
        // A string the scenario does not define stalls.
        const auto descriptor = stringDescriptor(side, d.value());
        return descriptor ? reply(*descriptor, out) : Stall();
    }

    if (config_.commandSet == HubCommandSet::None) return Stall();
    switch (function) {
        case hubflash::REQUEST_REG_READ: {
            const std::uint32_t address = d.index();
            if (address + out.size() > regs_.size()) return Stall();
            std::copy_n(regs_.begin() + address, out.size(), out.begin());
            return Completed(static_cast<std::uint32_t>(out.size()));
        }
        case hubflash::REQUEST_REG_WRITE:
            // Completes with 0 bytes even when the address is read-only and the write was dropped.
            writeRegister(now, static_cast<std::uint16_t>(d.index()), static_cast<std::uint8_t>(d.value()));
            return Completed(0);
        case hubflash::REQUEST_FW_DOWNLOAD:
        case hubflash::REQUEST_CONFIG_DOWNLOAD:
            return legacyWord(now, function, d.value(), d.index(), out);
        default:
            return Stall();
    }
}

// Gives as much as the buffer holds. A descriptor's first byte still states its full length, so a
// caller that asked for less can see how much there is.
os::IoControlResult HubController::reply(const os::Bytes& bytes, os::Bytes& out) const {
    const std::size_t n = std::min(out.size(), bytes.size());
    std::copy_n(bytes.begin(), n, out.begin());
    return Completed(static_cast<std::uint32_t>(n));
}

// Builds the standard 18-byte USB device descriptor. The two sides differ in USB version,
// protocol, packet size and product id. It reads the configuration and no changing state, so
// view() can call it without the lock.
os::Bytes HubController::deviceDescriptor(HubSide side) const {
    const HubSideConfig& s = sideConfig(side);
    const bool superSpeed = side == HubSide::Usb3;
    os::Bytes d(18);
    d[0] = 18;
    d[1] = 1;
    common::PutLe16(&d[2], s.bcdUSB);
    d[4] = 9;  // hub class
    d[5] = 0;
    d[6] = superSpeed ? 3 : 1;    // protocol: SuperSpeed hub, or high-speed hub with one transaction translator
    d[7] = superSpeed ? 9 : 64;   // control endpoint: 2^9 bytes at SuperSpeed
    common::PutLe16(&d[8], config_.vendorId);
    common::PutLe16(&d[10], s.productId);
    common::PutLe16(&d[12], config_.bcdDevice);
    // String indexes of the manufacturer, product and serial number, then the number of
    // configurations. A scenario's strings have to use these numbers to be found under them.
    d[14] = 1;
    d[15] = 2;
    d[16] = 3;
    d[17] = 1;
    return d;
}

// Index 0 is the language list by the USB standard and is there for any hub; other indexes are
// looked up in the side's strings. No value means the caller stalls the request.
std::optional<os::Bytes> HubController::stringDescriptor(HubSide side, std::uint32_t index) const {
    if (index == 0) return UsbLanguageList();
    const auto& strings = sideConfig(side).strings;
    const auto found = strings.find(static_cast<int>(index));
    if (found == strings.end()) return std::nullopt;
    return UsbStringDescriptor(found->second);
}

void HubController::writeRegister(Nanos now, std::uint16_t address, std::uint8_t value) {
    if (ReadOnlyRegister(address)) return;
    if (address == hubflash::REG_CPU_RESET_TRIGGER) {
        // Only bit 0 triggers, and the value is not stored. After a boot from an image the start
        // position is 1, so a program that wants the flash booted must first write 0 there.
        if (value & 1) restart(now, regs_[hubflash::CPU_START_POSITION_ADDR] == 0);
        return;
    }
    regs_[address] = value;
}

// Programming flash can clear bits but not set them: 0x0F written over 0xF0 leaves 0x00, while
// over an erased 0xFF it leaves 0x0F. New data is therefore stored correctly only in an erased
// area. Bytes past the end of the image are dropped.
void HubController::program(int image, std::size_t offset, const std::uint8_t* data, std::size_t size) {
    os::Bytes& flash = state_.images[image];
    for (std::size_t i = 0; i < size && offset + i < flash.size(); ++i) flash[offset + i] &= data[i];
}

// Called after the data is in flash, so the chunk that meets the power loss is stored and its
// request completes. The power loss closes the download, so callers must be done with
// state_.download by then.
void HubController::countChunk(Nanos now) {
    ++state_.chunks;
    if (config_.faults.powerLossAfterChunk && *config_.faults.powerLossAfterChunk == state_.chunks) powerOff(now);
}

// Ends a download of either kind and may be called when none is open. The driver's context is
// freed only if this hub holds it. The hub's mutex is held while the driver's is taken; the driver
// does not call the hub, so the two cannot block each other.
void HubController::closeDownload() {
    if (filterDriver_) filterDriver_->releaseDownload(config_.id);
    state_.download.reset();
}

namespace {

// Where a download of the request writes in its image, and how much it may write.
struct DownloadRoom {
    std::size_t base;
    std::size_t size;
};

// Configuration data goes to the start of the image and firmware to the area behind it, so neither
// download can reach the other's bytes.
DownloadRoom RoomOf(std::uint32_t request) {
    if (request == hubflash::REQUEST_CONFIG_DOWNLOAD) return {0, kConfigTableBytes};
    return {kHubFirmwareOffset, kFirmwareRoom};
}

}  // namespace

// Takes one chunk of a vendor download. A request carries no offset, so the chunks must come in
// order and the position is kept here. On a busy or stalled chunk handle() closes the download,
// which also gives back a context claimed just before the stall.
os::IoControlResult HubController::download(Nanos now, std::uint32_t request, std::uint32_t image, std::uint32_t total,
                                            const std::uint8_t* data) {
    const bool firmware = request == hubflash::REQUEST_FW_DOWNLOAD;
    if (firmware && filterDriver_ && !filterDriver_->claimDownload(config_.id, now)) return Failed(os::kErrorBusy);
    if (state_.eraseEnd || image > 1) return Stall();
    const DownloadRoom room = RoomOf(request);
    // A chunk belongs to the open download only if request, image and total all agree. Any
    // difference starts a new download at position 0, and so does the next chunk after a completed
    // one.
    const bool continues = state_.download && state_.download->request == request &&
                           state_.download->image == static_cast<int>(image) && state_.download->total == total;
    if (!continues) {
        // Firmware may be shorter than its area, but a configuration table has to have exactly its
        // full size.
        const bool fits = firmware ? total <= room.size : total == room.size;
        if (!fits) return Stall();
        // A new firmware download keeps the driver's context that its chunk has just claimed.
        if (!firmware) closeDownload();
        state_.download = HubDownload{request, static_cast<int>(image), total, 0};
    }
    const std::size_t position = state_.download->position;
    // With a total of two chunks and 5 bytes, the third call takes 5 bytes and ignores the rest of
    // its payload. The subtraction cannot wrap, because a download is closed once it reaches its
    // total.
    const std::size_t n = std::min<std::size_t>(hubflash::kDownloadChunk, total - position);
    program(static_cast<int>(image), room.base + position, data, n);
    state_.download->position += static_cast<std::uint32_t>(n);
    // Must come before countChunk(), where a power loss would remove the download this line reads.
    if (state_.download->position >= total) closeDownload();
    countChunk(now);
    return Completed(0);
}

// Takes one 16-bit word of a legacy download, which goes to image 0 and announces no size: markers
// show its first and last word.
os::IoControlResult HubController::legacyWord(Nanos now, std::uint32_t function, std::uint32_t marker,
                                              std::uint32_t word, os::Bytes& reply) {
    const bool firmware = function == hubflash::REQUEST_FW_DOWNLOAD;
    if (firmware && filterDriver_ && !filterDriver_->claimDownload(config_.id, now)) return Failed(os::kErrorBusy);
    if (state_.eraseEnd) return Stall();
    const DownloadRoom room = RoomOf(function);
    if (marker == hubflash::LEGACY_FIRST_WORD) {
        if (!firmware) closeDownload();
        // The whole image is cleared, its firmware area included, so firmware stored in image 0
        // before a legacy configuration download is gone.
        if (function == hubflash::REQUEST_CONFIG_DOWNLOAD) {
            // The legacy firmware erases the image itself; the request's time covers it.
            std::fill(state_.images[0].begin(), state_.images[0].end(), 0xFF);
        }
        // A total of 0 marks the download as a legacy one. The test below uses it to keep legacy
        // words out of a vendor download, whose total is not 0.
        state_.download = HubDownload{function, 0, 0, 0};
    } else if (!state_.download || state_.download->total != 0 || state_.download->request != function) {
        return Stall();
    }
    const std::size_t position = state_.download->position;
    // With no size known in advance, the room has to be checked for each word. The stall makes
    // handle() close the download.
    if (position + 2 > room.size) return Stall();
    // Low byte first: the word 0x1234 is stored as 0x34, 0x12.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)};
    program(0, room.base + position, bytes, 2);
    state_.download->position += 2;
    if (marker == hubflash::LEGACY_LAST_WORD) closeDownload();
    countChunk(now);
    // The echo is the word as it was sent, not as the flash now holds it. The layout check
    // guarantees the two bytes of room.
    std::copy_n(bytes, 2, reply.begin());
    return Completed(2);
}

// --- inspection and test changes ---

bool HubController::onBus() {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_.onBus;
}

std::uint32_t HubController::generation() {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_.generation;
}

// Empty while the side is not shown by a tree or has no filter driver loaded.
std::wstring HubController::deviceName(HubSide side) {
    std::lock_guard<std::mutex> guard(mutex_);
    return filterNames_[side == HubSide::Usb3 ? kUsb3Function : kUsb2Function];
}

// Gives a copy, which later writes to the flash do not change. A number other than 0 or 1 throws
// std::out_of_range.
os::Bytes HubController::image(int number) {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_.images.at(number);
}

std::uint8_t HubController::reg(std::uint16_t address) {
    std::lock_guard<std::mutex> guard(mutex_);
    return regs_[address];
}

FirmwareVersion HubController::runningVersion() {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_.running;
}

std::optional<int> HubController::bootedImage() {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_.booted;
}

// No booted image is not enough: a hub set up with a running version has none either, but its
// start position is not 0.
bool HubController::runsRomCode() {
    std::lock_guard<std::mutex> guard(mutex_);
    return !state_.booted && regs_[hubflash::CPU_START_POSITION_ADDR] == 0;
}

bool HubController::powered() {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_.powered;
}

// Tells whether this chip would boot the frame, without storing it; empty means yes. It takes no
// lock, as it needs nothing but the chip revision from the configuration.
std::string HubController::bootRefusal(const os::Bytes& framed) const {
    if (framed.size() > kHubImageSize - kHubFirmwareOffset) return "larger than an image";
    const FrameCheck check = CheckFrame(framed.data(), framed.size());
    if (!check.valid) return check.problem;
    return chipRefusal(check);
}

std::uint64_t HubController::requestCount() {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_.requests;
}

std::uint32_t HubController::resetCount() {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_.resets;
}

// Replaces the contents directly, without the rule that programming can only clear bits. The
// running version stays until the next boot from flash.
void HubController::setImage(int number, const os::Bytes& contents) {
    std::lock_guard<std::mutex> guard(mutex_);
    os::Bytes& image = state_.images.at(number);
    image = contents;
    image.resize(kHubImageSize, 0xFF);
}

// Cuts the power and brings it back at once, even for a hub that a fault keeps off the bus.
void HubController::powerCycle() {
    Guard guard(mutex_);
    state_.eraseEnd.reset();
    state_.eraseForever = false;
    scheduleEraseEnd();
    closeDownload();
    // The trees must hear of the departure before the return. Told once, after both, they would
    // find the hub on the bus and could miss that it had gone.
    if (state_.onBus) {
        presence_.leave(scheduler_.now(), std::nullopt);
        presence_.tellTrees(guard);
    }
    // Set right before comeBack(), which calls poweredOn(), so that the hub boots from flash.
    state_.bootPending = true;
    presence_.comeBack(guard);
}

// The request rules count from 0 again, but the totals of restarts, erases and chunks go on. A
// fault on the n-th of those still counts from the start of the machine.
void HubController::setFaults(HubFaults faults) {
    std::lock_guard<std::mutex> guard(mutex_);
    config_.faults = std::move(faults);
    state_.faultHits.assign(config_.faults.requests.size(), 0);
}

void HubController::addFaults(const nlohmann::json& faults) {
    std::lock_guard<std::mutex> guard(mutex_);
    ReadHubFaults(faults, config_.id, config_.faults);
    // Existing counts keep their places and added rules start at 0, so rules already part of the
    // way through their window are not disturbed.
    state_.faultHits.resize(config_.faults.requests.size(), 0);
}

// The faults go first, because arrived() looks at them when the trees bring the sides back. Each
// call takes the mutex itself, so it must not be held here.
void HubController::restartPc() {
    setFaults({});
    powerCycle();
}

// The registers live in regs_ during the run and are put into the state for this copy alone;
// restore() takes them out again.
HubControllerState HubController::state() {
    std::lock_guard<std::mutex> guard(mutex_);
    HubControllerState s = state_;
    s.registers.assign(regs_.begin(), regs_.end());
    return s;
}

// Everything is checked before the first change, so a state that is refused leaves the hub as it
// was.
void HubController::restore(const HubControllerState& s) {
    for (const os::Bytes& image : s.images) {
        if (image.size() != kHubImageSize) throw std::invalid_argument("a flash image is not 128 KiB");
    }
    if (s.registers.size() != regs_.size()) throw std::invalid_argument("the register space is not 64 KiB");
    // finishErase() uses both numbers as indexes without a check of its own.
    if (s.eraseImage < 0 || s.eraseImage > 1 || s.eraseBlock < 0 || s.eraseBlock > 1) {
        throw std::invalid_argument("the erase names no image or block");
    }
    if (s.booted && (*s.booted < 0 || *s.booted > 1)) throw std::invalid_argument("the booted image is not 0 or 1");
    if (s.download && (s.download->image < 0 || s.download->image > 1)) {
        throw std::invalid_argument("the open download names no image");
    }
    // A count is found by its rule's position, so a state saved with other rules cannot be used.
    if (s.faultHits.size() != config_.faults.requests.size()) {
        throw std::invalid_argument("the fault counts do not match the fault rules");
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // Assigned in place, because presence_ holds a reference to state_.
    state_ = s;
    std::copy(s.registers.begin(), s.registers.end(), regs_.begin());
    // The registers live in their own place.
    state_.registers.clear();
    // What was pending when the machine was saved happens at its moment.
    scheduleEraseEnd();
    // Schedules a return still due without counting a new boot, which comeBack() would do.
    presence_.scheduleReturn();
}

std::string HubController::describe() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::ostringstream out;
    // On the bus as the USB tree shows it: a controller running behind a hub that went is not.
    const bool shown = shownByTree_[kUsb3Function] || shownByTree_[kUsb2Function];
    // Power is tested first: a hub without power is off the bus as well, and the reason is the
    // more useful answer.
    const char* bus = !state_.powered ? "without power"
                      : !state_.onBus ? "off the bus"
                      : shown         ? "on the bus"
                                      : "off the bus (no port shows it)";
    out << "hub " << config_.id << ": " << bus << ", boot " << state_.generation
        << ", running " << VersionText(state_.running) << " (";
    if (state_.booted) {
        out << "image " << *state_.booted;
    } else {
        out << (regs_[hubflash::CPU_START_POSITION_ADDR] == 0 ? "ROM" : "code in memory");
    }
    out << ")\n";
    for (int function : {kUsb3Function, kUsb2Function}) {
        if (filterNames_[function].empty()) continue;
        out << "  " << (function == kUsb3Function ? "USB 3.0" : "USB 2.0") << " side: "
            << common::ToLatin1(filterNames_[function]) << "\n";
    }
    for (int i = 0; i < 2; ++i) {
        const os::Bytes& img = state_.images[i];
        // Checks what the flash holds now, which may differ from the running version after a
        // download that has not been booted.
        const FrameCheck check = CheckFrame(img.data() + kHubFirmwareOffset, kHubImageSize - kHubFirmwareOffset);
        out << "  image " << i << ": ";
        if (check.valid) {
            out << "firmware " << VersionText(check.version) << (check.a2 ? " A2" : "") << ", " << check.bodyLength
                << " bytes";
            const std::string refusal = chipRefusal(check);
            if (!refusal.empty()) out << ", not booted (" << refusal << ")";
        } else {
            out << "no valid firmware (" << check.problem << ")";
        }
        // Blank means that every byte before the firmware offset is 0xFF, as after an erase.
        // Otherwise a checksum lets two tables be compared.
        const bool blankTable = std::all_of(img.begin(), img.begin() + kHubFirmwareOffset,
                                            [](std::uint8_t b) { return b == 0xFF; });
        out << "; configuration table "
            << (blankTable ? std::string("blank") : "crc32 " + Hex(Crc32(img.data(), kHubFirmwareOffset), 8)) << "\n";
    }
    out << "  requests " << state_.requests << " (" << state_.checked << " past the driver's checks), download chunks "
        << state_.chunks << ", processor restarts " << state_.resets << ", erases " << state_.erases << "\n";
    return out.str();
}

// --- the sides on the bus ---

bool HubController::onBus(int function) {
    std::lock_guard<std::mutex> guard(mutex_);
    (void)function;  // both sides come and go together
    return state_.onBus;
}

// Describes one side to the USB tree from the configuration alone, without the lock. The
// configuration descriptor states its total length, 25 = 9 + 9 + 7, which has to be changed along
// with its parts.
UsbDeviceView HubController::view(int function) {
    const HubSide side = SideOf(function);
    UsbDeviceView v;
    v.deviceDescriptor = deviceDescriptor(side);
    // One configuration with the hub interface and its interrupt endpoint.
    v.configurationDescriptor = {9, 2, 25, 0, 1, 1, 0, 0xE0, 0,   // configuration: self-powered, remote wake-up
                                 9, 4, 0, 0, 1, 9, 0, 0, 0,       // interface 0: hub class, one endpoint
                                 7, 5, 0x81, 3, 2, 0, 12};        // endpoint 1 IN, interrupt
    v.speed = side == HubSide::Usb3 ? 3 : 2;
    v.isHub = true;
    v.portCount = config_.ports;
    v.description = side == HubSide::Usb3 ? L"Generic SuperSpeed USB Hub" : L"Generic USB Hub";
    v.service = side == HubSide::Usb3 ? L"USBHUB3" : L"usbhub";
    // From the most specific id to the least. The last digit is the protocol byte of the device
    // descriptor, giving Prot_03 for the SuperSpeed side and Prot_01 for the other.
    v.compatibleIds = {L"USB\\Class_09&SubClass_00&Prot_0" + std::to_wstring(v.deviceDescriptor[6]),
                       L"USB\\Class_09&SubClass_00", L"USB\\Class_09"};
    return v;
}

std::optional<os::Bytes> HubController::stringDescriptor(int function, std::uint8_t index, std::uint16_t /*language*/) {
    return stringDescriptor(SideOf(function), index);
}

namespace {

const wchar_t kUsbClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}";
const wchar_t kFilterName[] = L"VLMRFILTER";
const wchar_t kFilterFile[] = L"\\System32\\drivers\\vlmrufdriver.sys";

// A driver file made for the other processor, which Windows does not load. A simulated driver file names
// its processor ("for x86", "for x64"); one that names none is taken as made for the machine.
bool MadeForOtherProcessor(Machine& machine, const std::wstring& fullPath) {
    os::Bytes bytes;
    std::uint32_t error = 0;
    // A file that cannot be read is not called foreign; whether it exists is the caller's own
    // test.
    if (!machine.files().read(fullPath, bytes, error)) return false;
    const std::string text(bytes.begin(), bytes.end());
    // A 32-bit program under WOW64 means a 64-bit Windows, where a file "for x86" is the wrong
    // one; otherwise "for x64" is.
    return text.find(machine.os().wow64 ? "for x86" : "for x64") != std::string::npos;
}

// The filter driver loads into a USB device's stack when the class names it as an upper filter and its
// file, made for the machine's processor, is there, at the moment the stack is built.
bool FilterDriverInstalled(Machine& machine) {
    RegistryValue filters;
    if (machine.registry().query(kUsbClassKey, L"UpperFilters", filters) != 0 || filters.type != os::kRegMultiSz) {
        return false;
    }
    bool named = false;
    // The value is a list of UTF-16 strings, each ended by a zero, with an empty one at the end.
    // The condition asks for two more bytes, so a list without its end mark stops the loop too.
    for (std::size_t at = 0; at + 1 < filters.data.size();) {
        const std::wstring entry = common::FromUtf16Le(filters.data.data() + at, filters.data.size() - at);
        if (entry.empty()) break;
        named = named || common::EqualsNoCase(entry, kFilterName);
        // Steps over the text and its zero: the 10 characters of VLMRFILTER take 2 * (10 + 1) = 22
        // bytes.
        at += 2 * (entry.size() + 1);
    }
    const std::wstring file = machine.os().windowsDir + kFilterFile;
    return named && machine.files().exists(file) && !MadeForOtherProcessor(machine, file);
}

}  // namespace

// Called when a tree shows one side of the hub. The side counts as shown even if no filter driver
// loads, but then it gets no device object and programs cannot send it requests.
void HubController::arrived(int function, UsbPortContext& context) {
    {
        // Held for this one change, so that the calls to the machine and the context below run
        // without the hub's lock.
        std::lock_guard<std::mutex> guard(mutex_);
        shownByTree_[function] = true;
    }
    if (!FilterDriverInstalled(context.machine())) return;
    if (config_.faults.filterNeedsHostRestart && context.hostControllerRestarts() == 0) return;
    FilterDriver& driver = context.machine().filterDriver();
    const std::wstring name = hubflash::FilterDeviceObjectName(context.pdoName());
    // The object refers to the hub weakly, so a program that keeps it open does not keep the hub
    // alive.
    auto object = std::make_shared<HubSideDevice>(weak_from_this(), SideOf(function));
    context.publish(name, object);
    std::lock_guard<std::mutex> guard(mutex_);
    filterDriver_ = &driver;
    filterObjects_[function] = object;
    filterNames_[function] = name;
}

// A program may still hold the device object, so it is told to disconnect before the hub lets go
// of it. Either side's departure also ends an open download.
void HubController::departed(int function) {
    std::lock_guard<std::mutex> guard(mutex_);
    shownByTree_[function] = false;
    if (filterObjects_[function]) filterObjects_[function]->disconnect();
    filterObjects_[function].reset();
    filterNames_[function].clear();
    closeDownload();
}

// Gives the same facts as describe() in a form for programs, with null for the booted image when
// there is none.
nlohmann::json HubController::report() {
    std::lock_guard<std::mutex> guard(mutex_);
    nlohmann::json images = nlohmann::json::array();
    for (int i = 0; i < 2; ++i) {
        const os::Bytes& img = state_.images[i];
        const FrameCheck check = CheckFrame(img.data() + kHubFirmwareOffset, kHubImageSize - kHubFirmwareOffset);
        nlohmann::json image = {{"firmware_valid", check.valid},
                                {"configuration_table", saved::ToHex(img.data(), kHubFirmwareOffset)}};
        if (check.valid) {
            image["firmware_version"] = VersionText(check.version);
            image["firmware_a2"] = check.a2;
            image["firmware_body_bytes"] = check.bodyLength;
            // Covers the frame alone, so the fill behind it does not affect the checksum.
            image["firmware_frame_crc32"] = Hex(Crc32(img.data() + kHubFirmwareOffset, check.frameSize), 8);
            image["firmware_boots_on_chip"] = chipRefusal(check).empty();
        } else {
            image["firmware_problem"] = check.problem;
        }
        images.push_back(image);
    }
    nlohmann::json filters = nlohmann::json::object();
    // A side without a filter device object is left out instead of being given an empty name.
    if (!filterNames_[kUsb3Function].empty()) filters["usb3"] = Narrow(filterNames_[kUsb3Function]);
    if (!filterNames_[kUsb2Function].empty()) filters["usb2"] = Narrow(filterNames_[kUsb2Function]);
    return {{"id", config_.id},
            {"on_bus", state_.onBus},
            {"powered", state_.powered},
            {"running_version", VersionText(state_.running)},
            {"booted_image", state_.booted ? nlohmann::json(*state_.booted) : nlohmann::json(nullptr)},
            {"filter_device_objects", filters},
            {"images", images},
            {"requests", state_.requests},
            {"checked_requests", state_.checked},
            {"download_chunks", state_.chunks},
            {"processor_restarts", state_.resets},
            {"erases", state_.erases}};
}

// --- the device object of one side ---

HubSideDevice::HubSideDevice(std::weak_ptr<HubController> controller, HubSide side)
    : controller_(std::move(controller)), side_(side) {}

os::IoControlResult HubSideDevice::ioControl(Scheduler& scheduler, std::uint32_t code, const os::Bytes& request,
                                             os::Bytes& reply) {
    // Keeps the hub alive until the request is done. handle() tests the bus again, as the hub can
    // leave while the request sleeps.
    auto controller = controller_.lock();
    // A handle opened before the side left reaches a device object that is gone.
    if (!connected_ || !controller) {
        // Even a request that reaches nothing takes simulated time, so a program that retries in a
        // loop still moves the clock forward.
        scheduler.sleep(kMillisecond);
        os::IoControlResult r;
        r.error = os::kErrorDeviceNotConnected;
        return r;
    }
    return controller->handle(scheduler, side_, code, request, reply);
}

}  // namespace sim
