/*
 * Builds each request as a byte buffer headed by six words, sends it through IO_Sync and turns the
 * outcome into a signed result. Vendor reads pass through VendorRead and basic-layout requests
 * through BasicRequest, while vendor writes build their own buffer and call IO_Sync directly. The
 * public operations check handle and lengths first, so a bad argument is answered with -2 before
 * anything reaches the driver. Get_Version is the one operation here that leaves state behind: it
 * sets m_iCommandSet, which tells callers whether the current or the legacy commands suit the hub.
 * The register reset also depends on order, since it must clear the start position before it
 * triggers the restart.
 */
#include "hubflash/vlmrfilter.h"

#include <algorithm>
#include <cstring>

#include "os/devices.h"
#include "os/threads.h"

namespace hubflash {
namespace {

// Room for the answer to each legacy download word; DownLoadCMDOld offers the buffer but judges
// the request by its result code alone.
constexpr std::uint32_t kLegacyReplySize = 2;
// Just enough of string descriptor 0 for its two leading bytes and the first 16-bit language code.
constexpr std::uint32_t kLanguageListSize = 4;
// The register reset: the hub needs a moment to take the cleared start position before the trigger, whose
// request carries a time-out word of its own; afterwards the processor restarts and leaves the bus.
constexpr std::uint32_t kStartPositionSettleMs = 200;
constexpr std::uint8_t kResetTriggerTimeout = 200;
constexpr std::uint32_t kProcessorRestartMs = 2000;
// VendorRead hands `length` to IO_Sync as the capacity of its fixed stack buffer, so a larger
// constant here would let the copy run past that buffer.
static_assert(kImageReadSize <= kMaxRegisterAccess && kIdentificationSize <= kMaxRegisterAccess,
              "vendor reads go through one 32-byte reply buffer");

// Stores the low byte first by shifting, so the layout does not depend on the host's byte order:
// 500 (0x1F4) becomes F4 01 00 00.
void PutWord(std::uint8_t* at, std::uint32_t word) {
    at[0] = static_cast<std::uint8_t>(word);
    at[1] = static_cast<std::uint8_t>(word >> 8);
    at[2] = static_cast<std::uint8_t>(word >> 16);
    at[3] = static_cast<std::uint8_t>(word >> 24);
}

// Writes the six header words at the start of `buffer` (at least kRequestHeaderSize bytes).
void PutHeader(std::uint8_t* buffer, std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3,
               std::uint32_t w4, std::uint32_t w5) {
    const std::uint32_t words[] = {w0, w1, w2, w3, w4, w5};
    for (int i = 0; i < 6; ++i) PutWord(buffer + 4 * i, words[i]);
}

// Places the arguments in the vendor layout: time-out in word 0, the fixed 2 and 0 in words 1 and
// 2, then request, value and index in words 3 to 5.
void PutVendorHeader(std::uint8_t* buffer, std::uint32_t timeout, std::uint32_t request, std::uint32_t value,
                     std::uint32_t index) {
    PutHeader(buffer, timeout, 2, 0, request, value, index);
}

}  // namespace

int CVLMRFILTER0::IO_Sync(os::DeviceHandle handle, std::uint32_t controlCode, const std::uint8_t* request,
                          std::uint32_t requestLength, std::uint8_t* reply, std::uint32_t replyCapacity,
                          std::uint32_t* bytesReturned) {
    // Cleared before the call so that the early returns below leave a count of 0 instead of a
    // stale one.
    if (bytesReturned) *bytesReturned = 0;
    const os::Bytes in(request, request + requestLength);
    // Without a reply buffer the capacity is taken as 0, whatever the caller passed, so writes ask
    // the driver for no data.
    os::Bytes out(reply ? replyCapacity : 0);
    const os::IoControlResult result = system_.devices().ioControl(handle, controlCode, in, out);
    switch (result.status) {
        case os::IoControlResult::Status::NoEvent:
            // Nothing is logged here and the last error stays as it was; -11 is the only trace of
            // this outcome.
            return -11;
        case os::IoControlResult::Status::Failed:
            // Kept for callers that report it after IO_Sync has returned, as
            // SendCpuResetByFilterDriver does in its log line.
            system_.setLastError(result.error);
            // A request the driver took and then failed counts as a plain failure; only a refusal at once
            // tells the driver's general failure apart.
            if (result.pended) return -1;
            log_.Msg(L"\r\n%S:%d: DeviceIoControl Failed, code = 0x%x, dwError = 0x%x", "CVLMRFILTER0::IO_Sync",
                     __LINE__, controlCode, result.error);
            // -12 reaches the caller only from operations that pass this result through, such as
            // DownLoadCMD; VendorRead and several others reduce each failure to -1.
            return result.error == os::kErrorGenFailure ? -12 : -1;
        case os::IoControlResult::Status::Completed:
            break;
    }
    // Bounded by what the caller asked for, not by the reply buffer: an adapter that grew the buffer must
    // not make us write past the caller's.
    const auto received = static_cast<std::uint32_t>(
        std::min<std::size_t>({result.bytesReturned, out.size(), reply ? replyCapacity : std::uint32_t{0}}));
    // `received` is 0 whenever `reply` is null, so this test also keeps memcpy away from a null
    // pointer. With a capacity of 32 and a reported count of 40, 32 bytes are copied.
    if (received) std::memcpy(reply, out.data(), received);
    if (bytesReturned) *bytesReturned = received;
    return 0;
}

// Sends a bare header in the basic layout and hands back IO_Sync's result unchanged. A short reply
// is not an error at this level: callers that need a full one must compare `returned` themselves.
int CVLMRFILTER0::BasicRequest(os::DeviceHandle handle, std::uint32_t function,
                               std::uint32_t first, std::uint32_t second, std::uint8_t* reply,
                               std::uint32_t capacity, std::uint32_t* returned) {
    std::uint8_t header[kRequestHeaderSize];
    PutHeader(header, kDefaultTimeout, function, first, second, 0, 0);
    return IO_Sync(handle, IOCTL_VLMRFILTER_BASIC, header, sizeof header, reply, capacity, returned);
}

// Reads into a local buffer first and copies to `out` only once the whole length has arrived, so a
// failed read leaves the caller's data untouched. The length must not exceed kMaxRegisterAccess;
// RegisterReadWriteCmd checks this, and the fixed-size reads are covered by the static_assert
// above.
int CVLMRFILTER0::VendorRead(const char* operation, os::DeviceHandle handle, std::uint32_t timeout,
                             std::uint8_t request, std::uint32_t value, std::uint32_t index, std::uint8_t* out,
                             std::uint32_t length) {
    std::uint8_t header[kRequestHeaderSize];
    PutVendorHeader(header, timeout, request, value, index);
    std::uint8_t reply[kMaxRegisterAccess] = {};  // every vendor read asks for 32 bytes or fewer
    std::uint32_t returned = 0;
    const int ret = IO_Sync(handle, IOCTL_VLMRFILTER_VENDOR_IN, header, sizeof header, reply, length, &returned);
    if (ret != 0 || returned < length) {
        log_.Msg(L"\r\n%S:%d: set_device_paths: couldn't read device descriptor", operation, __LINE__);
        return -1;
    }
    // A zero-length read may come with a null `out`, which must not be passed to memcpy.
    if (length) std::memcpy(out, reply, length);
    return 0;
}

// Fetches the device descriptor through the basic layout; a reply shorter than the full descriptor
// counts as failed and leaves `descriptor` unwritten.
int CVLMRFILTER0::Get_Descriptor(os::DeviceHandle handle, std::uint8_t descriptor[kDeviceDescriptorSize]) {
    static constexpr const char* kOp = "CVLMRFILTER0::Get_Descriptor";
    if (handle == 0 || descriptor == nullptr) {
        log_.Msg(L"\r\n%S:%d: Driver Handle is NULL", kOp, __LINE__);
        return -2;
    }
    std::uint8_t reply[kDeviceDescriptorSize] = {};
    std::uint32_t returned = 0;
    const int ret = BasicRequest(handle, BASIC_GET_DEVICE_DESCRIPTOR, 0, 0, reply, sizeof reply, &returned);
    if (ret != 0 || returned < kDeviceDescriptorSize) {
        log_.Msg(L"\r\n%S:%d: set_device_paths: couldn't read device descriptor", kOp, __LINE__);
        return -1;
    }
    std::memcpy(descriptor, reply, sizeof reply);
    return 0;
}

// Needs two requests: the first learns a language code, the second asks for string `index` in that
// language. `buffer` is written only after both have succeeded, so on failure it keeps what the
// caller put there.
int CVLMRFILTER0::Get_StringDescriptor(os::DeviceHandle handle, char* buffer, int capacity, int index) {
    static constexpr const char* kOp = "CVLMRFILTER0::Get_StringDescriptor";
    if (handle == 0) {
        log_.Msg(L"\r\n%S:%d: Driver Handle is NULL", kOp, __LINE__);
        return -2;
    }
    if (buffer == nullptr || capacity < 1 || capacity > 255 || index < 0 || index > 255) {
        log_.Msg(L"\r\n%S:%d: Buffer size is too big", kOp, __LINE__);
        return -2;
    }

    // String descriptor 0 lists the languages; the first one is asked for.
    std::uint8_t languages[kLanguageListSize] = {};
    std::uint32_t returned = 0;
    int ret = BasicRequest(handle, BASIC_GET_STRING_DESCRIPTOR, 0, 0, languages, sizeof languages, &returned);
    if (ret != 0 || returned < kLanguageListSize) {
        log_.Msg(L"\r\n%S:%d: set_device_paths: couldn't read device descriptor", kOp, __LINE__);
        return -1;
    }
    // The code is little-endian at offset 2: bytes 09 04 give 0x0409.
    const std::uint32_t language = languages[2] | (languages[3] << 8);

    // Two bytes per code unit, with the two descriptor header bytes taking the place of the
    // terminator. A capacity of 10 asks for 20 bytes, which hold at most 9 characters and leave
    // the tenth place for the closing zero.
    const std::uint32_t size = 2 * static_cast<std::uint32_t>(capacity);
    os::Bytes reply(size, 0);
    ret = BasicRequest(handle, BASIC_GET_STRING_DESCRIPTOR, static_cast<std::uint32_t>(index), language,
                       reply.data(), size, &returned);
    if (ret != 0) {
        log_.Msg(L"\r\n%S:%d: set_device_paths: couldn't read device descriptor", kOp, __LINE__);
        return -1;
    }
    // UTF-16LE after bLength and bDescriptorType; only the low byte of each code unit is kept.
    int count = 0;
    // Stops at the end of the reply or at the first unit whose low byte is zero. A reply of two
    // bytes or fewer gives an empty string and still counts as success.
    for (std::uint32_t at = 2; at < returned && reply[at] != 0; at += 2) buffer[count++] = static_cast<char>(reply[at]);
    buffer[count] = '\0';
    return 0;
}

// Tries the vendor read first and falls back to the basic one, and records which of them answered.
// m_iCommandSet describes the hub asked last, so it must be read before another hub's version is
// requested. A null handle takes the fallback path too, which returns -2 and leaves
// kCommandSetNone.
int CVLMRFILTER0::Get_Version(os::DeviceHandle handle, std::uint8_t identification[kIdentificationSize]) {
    static constexpr const char* kOp = "CVLMRFILTER0::Get_Version";
    std::uint8_t block[kIdentificationSize] = {};
    if (handle == 0) {
        log_.Msg(L"\r\n%S:%d: Driver Handle is NULL", kOp, __LINE__);
    } else if (VendorRead(kOp, handle, kDefaultTimeout, REQUEST_REG_READ, 0, REG_IDENTIFICATION, block,
                          sizeof block) == 0) {
        std::memcpy(identification, block, sizeof block);
        m_iCommandSet = kCommandSetCurrent;
        return 0;
    }
    // The hub did not take the vendor request: a hub of the legacy command set answers the basic one.
    const int ret = RegisterReadWriteCmdOld(handle, block, sizeof block, REG_IDENTIFICATION, false);
    if (ret == 0) std::memcpy(identification, block, sizeof block);
    m_iCommandSet = ret == 0 ? kCommandSetLegacy : kCommandSetNone;
    return ret;
}

// Reads or writes up to kMaxRegisterAccess bytes with the current command set. Reads go through
// VendorRead; writes carry their data in the value word of the header.
int CVLMRFILTER0::RegisterReadWriteCmd(os::DeviceHandle handle, std::uint16_t address, std::uint8_t* data,
                                       std::uint32_t length, bool write, std::uint8_t timeout) {
    static constexpr const char* kOp = "CVLMRFILTER0::RegisterReadWriteCmd";
    if (handle == 0) {
        log_.Msg(L"\r\n%S:%d: Driver Handle is NULL", kOp, __LINE__);
        return -2;
    }
    if (length > kMaxRegisterAccess || (data == nullptr && length > 0)) {
        log_.Msg(L"\r\n%S:%d: Buffer size is too big", kOp, __LINE__);
        return -2;
    }
    // The parameter is a byte and cannot hold the default of 500, so 0 stands in for it.
    const std::uint32_t timeoutWord = timeout ? timeout : kDefaultTimeout;
    const bool wordAccess = address == REG_WORD_ACCESS;
    // Word access uses one request code in both directions; the control code, VENDOR_IN or
    // VENDOR_OUT, tells a read from a write.
    const std::uint8_t request = wordAccess ? REQUEST_REG_WORD : (write ? REQUEST_REG_WRITE : REQUEST_REG_READ);

    if (!write) return VendorRead(kOp, handle, timeoutWord, request, 0, address, data, length);

    std::uint32_t value = length > 0 ? data[0] : 0;
    // Only the word register takes a second byte, low byte first: data 34 12 gives the value
    // 0x1234. For other registers the value is data[0] alone.
    if (wordAccess && length > 1) value |= static_cast<std::uint32_t>(data[1]) << 8;
    // The register takes the value word; the payload after the header is never read by the hub.
    std::uint8_t buffer[kRequestHeaderSize + kMaxRegisterAccess] = {};
    PutVendorHeader(buffer, timeoutWord, request, value, address);
    if (IO_Sync(handle, IOCTL_VLMRFILTER_VENDOR_OUT, buffer, kRequestHeaderSize + length, nullptr, 0, nullptr) != 0) {
        log_.Msg(L"\r\n%S:%d: set_device_paths: couldn't read device descriptor", kOp, __LINE__);
        return -1;
    }
    return 0;
}

// The legacy counterpart goes out in the basic layout, with the register request code as the
// function, the byte to write as first argument and the address as second. A read passes 0 as
// first argument.
int CVLMRFILTER0::RegisterReadWriteCmdOld(os::DeviceHandle handle, std::uint8_t* data, std::uint32_t length,
                                          std::uint16_t address, bool write) {
    static constexpr const char* kOp = "CVLMRFILTER0::RegisterReadWriteCmdOld";
    if (handle == 0) {
        log_.Msg(L"\r\n%S:%d: Deriver Handle is NULL", kOp, __LINE__);
        return -2;
    }
    if (length > kMaxRegisterAccess || (data == nullptr && length > 0)) {
        log_.Msg(L"\r\n%S:%d: Buffer size is too big", kOp, __LINE__);
        return -2;
    }
    std::uint8_t reply[kMaxRegisterAccess] = {};
    std::uint32_t returned = 0;
    const std::uint32_t first = write && length > 0 ? data[0] : 0;
    const int ret = BasicRequest(handle, write ? REQUEST_REG_WRITE : REQUEST_REG_READ, first, address, reply,
                                 length, &returned);
    // The reply length matters for reads only; a write is judged by the request's result, and its
    // reply is dropped.
    if (ret != 0 || (!write && returned < length)) {
        log_.Msg(L"\r\n%S:%d: set_device_paths: couldn't read device descriptor", kOp, __LINE__);
        return -1;
    }
    if (!write && length > 0) std::memcpy(data, reply, length);
    return 0;
}

// Splits the payload into requests of kDownloadChunk bytes and sends them in ascending order,
// stopping at the first failure with IO_Sync's own code. Since no request names an offset, chunks
// must not be reordered, skipped or repeated.
int CVLMRFILTER0::DownLoadCMD(os::DeviceHandle handle, const std::uint8_t* payload, std::uint32_t length,
                              std::uint8_t request, std::uint8_t value) {
    static constexpr const char* kOp = "CVLMRFILTER0::DownLoadCMD";
    if (handle == 0) {
        log_.Msg(L"\r\n%S:%d: Driver Handle is NULL", kOp, __LINE__);
        return -2;
    }
    if (payload == nullptr && length > 0) {
        log_.Msg(L"\r\n%S:%d: Buffer size is too big", kOp, __LINE__);
        return -2;
    }
    // Nothing to send is no success: the caller must see the download as failed.
    if (length == 0) return request;

    // Rounds up, so a payload one byte longer than a chunk takes two requests.
    const std::uint32_t chunks = (length + kDownloadChunk - 1) / kDownloadChunk;
    for (std::uint32_t chunk = 0; chunk < chunks; ++chunk) {
        std::uint8_t buffer[kRequestHeaderSize + kDownloadChunk] = {};
        PutVendorHeader(buffer, kDefaultTimeout, request, value, length);
        const std::uint32_t offset = chunk * kDownloadChunk;
        // The last chunk may be shorter; the rest of the freshly zeroed buffer then goes out as
        // zeros, because the full buffer size is sent each time.
        std::memcpy(buffer + kRequestHeaderSize, payload + offset, std::min(kDownloadChunk, length - offset));
        const int ret = IO_Sync(handle, IOCTL_VLMRFILTER_VENDOR_OUT, buffer, sizeof buffer, nullptr, 0, nullptr);
        if (ret != 0) {
            log_.Msg(L"\r\n%S:%d: Write Cmd failed...dwWrCnt[%d]", kOp, __LINE__, chunk);
            return ret;
        }
    }
    return 0;
}

int CVLMRFILTER0::DownLoadCMDOld(os::DeviceHandle handle, const std::uint8_t* payload, std::uint32_t length,
                                 std::uint8_t function) {
    static constexpr const char* kOp = "CVLMRFILTER0::DownLoadCMDOld";
    if (handle == 0) {
        log_.Msg(L"\r\n%S:%d: Deriver Handle is NULL", kOp, __LINE__);
        return -2;
    }
    if (payload == nullptr && length > 0) {
        log_.Msg(L"\r\n%S:%d: Buffer size is too big", kOp, __LINE__);
        return -2;
    }
    // One word per request; the first and the last word carry markers so the hub knows where the
    // download begins and ends. A trailing odd byte has no word to travel in.
    const std::uint32_t words = length / 2;
    // With 8 bytes there are four requests, marked first, 0, 0 and last.
    for (std::uint32_t i = 0; i < words; ++i) {
        const std::uint32_t marker = i == 0 ? LEGACY_FIRST_WORD : (i == words - 1 ? LEGACY_LAST_WORD : 0);
        // Joins each byte pair low byte first, so 34 12 travels as 0x1234 in the second argument.
        const std::uint32_t word = payload[2 * i] | (payload[2 * i + 1] << 8);
        std::uint8_t scratch[kLegacyReplySize] = {};
        if (BasicRequest(handle, function, marker, word, scratch, sizeof scratch, nullptr) != 0) {
            log_.Msg(L"\r\n%S:%d: set_device_paths: couldn't read device descriptor", kOp, __LINE__);
            return -1;
        }
    }
    return 0;
}

// Fills `out` with all kImageReadSize bytes or, on failure, leaves it alone. Walking through an
// image is up to the caller, who advances `index`.
int CVLMRFILTER0::ReadConfigFWCmd(os::DeviceHandle handle, std::uint8_t out[kImageReadSize], std::uint32_t index,
                                  std::uint8_t value) {
    static constexpr const char* kOp = "CVLMRFILTER0::ReadConfigFWCmd";
    if (handle == 0 || out == nullptr) {
        log_.Msg(L"\r\n%S:%d: Driver Handle is NULL", kOp, __LINE__);
        return -2;
    }
    return VendorRead(kOp, handle, kDefaultTimeout, REQUEST_IMAGE_READ, value, index, out, kImageReadSize);
}

int CVLMRFILTER0::SPIBlockEraseCmd(os::DeviceHandle handle, std::uint8_t image, std::uint8_t block) {
    static constexpr const char* kOp = "CVLMRFILTER0::SPIBlockEraseCmd";
    if (handle == 0) {
        log_.Msg(L"\r\n%S:%d: Driver Handle is NULL", kOp, __LINE__);
        return -2;
    }
    std::uint8_t header[kRequestHeaderSize];
    // The value word holds the block in its high byte and the image in its low byte: block 2 of
    // image 1 gives 0x0201. No payload follows the header.
    PutVendorHeader(header, kDefaultTimeout, REQUEST_SPI_BLOCK_ERASE, block * 256u + image, 0);
    if (IO_Sync(handle, IOCTL_VLMRFILTER_VENDOR_OUT, header, sizeof header, nullptr, 0, nullptr) != 0) {
        log_.Msg(L"\r\n%S:%d: IO_Sync Failed ", kOp, __LINE__);
        return -1;
    }
    return 0;
}

// Offers two ways to restart the processor. With `registerMethod` 0 it sends a single reset
// request and returns its result without waiting; otherwise it writes two registers in turn and
// blocks the calling thread for at least 2200 ms in its two sleeps.
int CVLMRFILTER0::SendCpuResetByFilterDriver(os::DeviceHandle handle, int registerMethod) {
    static constexpr const char* kOp = "CVLMRFILTER0::SendCpuResetByFilterDriver";
    if (handle == 0) {
        log_.Msg(L"\r\n%S:%d: Driver Handle is NULL", kOp, __LINE__);
        return -2;
    }
    if (!registerMethod) {
        std::uint8_t header[kRequestHeaderSize];
        PutVendorHeader(header, kDefaultTimeout, REQUEST_CPU_RESET, 0, 0);
        return IO_Sync(handle, IOCTL_VLMRFILTER_VENDOR_OUT, header, sizeof header, nullptr, 0, nullptr);
    }

    // A start position of 0 makes the processor boot from flash again instead of re-entering the code it
    // has in memory; without it the reset would bring back the old firmware.
    std::uint8_t data = 0;
    // Failing here returns before the trigger is written, so the processor is not restarted with
    // its old start position still in place.
    if (RegisterReadWriteCmd(handle, CPU_START_POSITION_ADDR, &data, 1, true, 0) != 0) {
        log_.Msg(L"\r\n%S:%d: CPU_START_POSITION_ADDR command failed ErrorCode[%d]", kOp, __LINE__,
                 system_.lastError());
        return -3;
    }
    system_.threads().sleep(kStartPositionSettleMs);
    data = 1;
    // The hub may drop off the bus before it acknowledges; the failure is already logged and changes nothing.
    RegisterReadWriteCmd(handle, REG_CPU_RESET_TRIGGER, &data, 1, true, kResetTriggerTimeout);
    system_.threads().sleep(kProcessorRestartMs);
    return 0;
}

}  // namespace hubflash
