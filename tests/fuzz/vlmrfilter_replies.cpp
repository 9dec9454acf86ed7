// The command layer against a filter device that answers anything: any status, any byte count, any
// reply bytes, even a reply buffer grown past what was asked for (which the seam forbids). No operation
// writes past its caller's buffer, results stay within the documented set, a read that succeeds hands
// over exactly the bytes the device sent, and a string descriptor always ends within its capacity.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "hubflash/vlmrfilter.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_system.h"
#include "tests/fuzz/scripted_devices.h"

namespace {

using Status = os::IoControlResult::Status;
// Counts the arms of the switch below: cases 0 to 7 plus the default. An operation is drawn from 0
// to 8, so 8 is the draw that reaches the default; a new case must raise this number, or the
// default is no longer reached.
constexpr int kOperations = 9;
// Bounds the work one input can cause. The loop also stops when the input is used up, because an
// empty provider keeps returning the lowest value of a range and would only repeat operation 0.
constexpr std::size_t kMaxOperationsPerInput = 16;
// Twice the 300 bytes that operation 0 asks for at most, so a reply can come back far larger than
// its caller's buffer.
constexpr std::size_t kLargestReply = 600;

bool KnownResult(int r) { return r == 0 || r == -1 || r == -2 || r == -3 || r == -11 || r == -12; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    fuzz::LoggedPc logged;
    logged.run([&](os::System& process, common::DebugLog& log) {
        fuzz::ScriptedDevicesSystem system(process);
        hubflash::CVLMRFILTER0 filter(system, log);

        // Declared outside the device's handler because the checks read it after the filter call
        // has returned. It holds one reply only: if an operation sends several controls, its
        // result is compared with the last one.
        os::Bytes lastReply;  // what the device put in the reply buffer last
        system.scripted.add(L"\\\\.\\USBPDO_50001", [&](std::uint32_t, const os::Bytes&, os::Bytes& reply) {
            os::IoControlResult result;
            result.status = static_cast<Status>(input.ConsumeIntegralInRange(0, 2));
            // The error is drawn whatever the status is, so a success may carry an error code and
            // a failure may carry any 32-bit value, with the general failure favoured.
            result.error = input.ConsumeBool() ? os::kErrorGenFailure : input.ConsumeIntegral<std::uint32_t>();
            result.pended = input.ConsumeBool();
            // The size is taken before the reply is resized below, so even the "honest" count can
            // disagree with the buffer: a 64-byte request may report 64 bytes while its reply ends
            // up 10 or 600 bytes long.
            result.bytesReturned = input.ConsumeBool() ? static_cast<std::uint32_t>(reply.size())
                                                       : input.ConsumeIntegral<std::uint32_t>();
            if (input.ConsumeBool()) {
                reply.resize(input.ConsumeIntegralInRange<std::size_t>(0, kLargestReply));
                // A shrunk reply gives its room back, so that a read past its end is seen.
                reply.shrink_to_fit();
            }
            // The provider hands out no more bytes than it has left, so this may be shorter than
            // the reply. The copy runs over what was drawn, and the rest of the reply keeps its
            // earlier contents, or zeros where it was grown.
            const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(reply.size());
            std::copy(bytes.begin(), bytes.end(), reply.begin());
            // Taken after the resize and the copy, so it equals what the filter is given.
            lastReply = reply;
            return result;
        });
        // One handle and one filter serve the whole input, so state that an operation leaves in
        // the filter, such as m_iCommandSet, is carried into the operations after it.
        const os::DeviceHandle handle = system.devices().open(L"\\\\.\\USBPDO_50001", hubflash::kFilterDeviceOpenMode);
        FUZZ_CHECK(handle != os::kInvalidDevice);

        for (std::size_t n = 0; n < kMaxOperationsPerInput && input.remaining_bytes() > 0; ++n) {
            switch (input.ConsumeIntegralInRange(0, kOperations - 1)) {
                case 0: {
                    // Zero is a wanted case: the call then gets a null buffer with length 0, and
                    // must still return a known result and a count of 0.
                    const std::uint32_t capacity = input.ConsumeIntegralInRange<std::uint32_t>(0, 300);
                    auto reply = fuzz::ExactBuffer(capacity);
                    std::uint32_t returned = 0;
                    const std::uint8_t header[hubflash::kRequestHeaderSize] = {};
                    const int r = filter.IO_Sync(handle, hubflash::IOCTL_VLMRFILTER_VENDOR_IN, header, sizeof header,
                                                 capacity ? reply.get() : nullptr, capacity, &returned);
                    FUZZ_CHECK(KnownResult(r));
                    FUZZ_CHECK(returned <= capacity);
                    // The count has been checked against the capacity, so the caller's side of the
                    // comparison stays in bounds. The device's side relies on the filter: a
                    // success that counts more bytes than the device left would read past
                    // lastReply.
                    if (r == 0 && returned) FUZZ_CHECK(std::memcmp(reply.get(), lastReply.data(), returned) == 0);
                    break;
                }
                case 1: {
                    auto descriptor = fuzz::ExactBuffer(hubflash::kDeviceDescriptorSize);
                    const int r = filter.Get_Descriptor(handle, descriptor.get());
                    FUZZ_CHECK(KnownResult(r));
                    // The call gives no count back, so a success stands for a complete descriptor
                    // and all of its bytes are compared.
                    if (r == 0) FUZZ_CHECK(std::memcmp(descriptor.get(), lastReply.data(), hubflash::kDeviceDescriptorSize) == 0);
                    break;
                }
                case 2: {
                    const int capacity = input.ConsumeIntegralInRange(0, 256);
                    // The range reaches one step beyond both ends of a byte, so -1 and 256 are
                    // tried as well as 0 to 255.
                    const int index = input.ConsumeIntegralInRange(-1, 256);
                    auto text = fuzz::ExactBuffer(static_cast<std::size_t>(capacity));
                    const int r = filter.Get_StringDescriptor(handle, reinterpret_cast<char*>(text.get()), capacity, index);
                    FUZZ_CHECK(KnownResult(r));
                    // With a capacity of 0 there is nothing to search and memchr finds nothing, so
                    // the check also demands that a buffer without room for a terminator is never
                    // reported as a success.
                    if (r == 0) FUZZ_CHECK(std::memchr(text.get(), 0, static_cast<std::size_t>(capacity)) != nullptr);
                    break;
                }
                case 3: {
                    auto identification = fuzz::ExactBuffer(hubflash::kIdentificationSize);
                    const int r = filter.Get_Version(handle, identification.get());
                    FUZZ_CHECK(KnownResult(r));
                    // Checked after failures too, because the value outlives this call.
                    FUZZ_CHECK(filter.m_iCommandSet >= -1 && filter.m_iCommandSet <= 1);
                    if (r == 0) FUZZ_CHECK(std::memcmp(identification.get(), lastReply.data(), hubflash::kIdentificationSize) == 0);
                    break;
                }
                case 4: {
                    const std::uint32_t length = input.ConsumeIntegralInRange<std::uint32_t>(0, 40);
                    const bool write = input.ConsumeBool();
                    const auto address = input.ConsumeIntegral<std::uint16_t>();
                    auto buffer = fuzz::ExactBuffer(length, 0x5A);
                    const int r = filter.RegisterReadWriteCmd(handle, address, length ? buffer.get() : nullptr, length, write,
                                                              input.ConsumeIntegral<std::uint8_t>());
                    FUZZ_CHECK(KnownResult(r));
                    // Reads as an implication: a length above the limit must give -2. A length
                    // within it may give any known result, -2 included.
                    FUZZ_CHECK(length <= hubflash::kMaxRegisterAccess || r == -2);
                    // Only a read is compared. After a write the buffer still holds the caller's
                    // data, which need not resemble the reply, and a length of 0 passed no buffer
                    // at all.
                    if (r == 0 && !write && length) FUZZ_CHECK(std::memcmp(buffer.get(), lastReply.data(), length) == 0);
                    break;
                }
                case 5: {
                    const std::uint32_t length = input.ConsumeIntegralInRange<std::uint32_t>(0, 40);
                    const bool write = input.ConsumeBool();
                    auto buffer = fuzz::ExactBuffer(length, 0x5A);
                    const int r = filter.RegisterReadWriteCmdOld(handle, length ? buffer.get() : nullptr, length,
                                                                 input.ConsumeIntegral<std::uint16_t>(), write);
                    // Unlike operation 4, no length has to be refused here; a long read that
                    // succeeds must still match the device's bytes over its whole length.
                    FUZZ_CHECK(KnownResult(r));
                    if (r == 0 && !write && length) FUZZ_CHECK(std::memcmp(buffer.get(), lastReply.data(), length) == 0);
                    break;
                }
                case 6: {
                    auto chunk = fuzz::ExactBuffer(hubflash::kImageReadSize);
                    const int r = filter.ReadConfigFWCmd(handle, chunk.get(), input.ConsumeIntegral<std::uint32_t>(),
                                                         input.ConsumeIntegral<std::uint8_t>());
                    FUZZ_CHECK(KnownResult(r));
                    if (r == 0) FUZZ_CHECK(std::memcmp(chunk.get(), lastReply.data(), hubflash::kImageReadSize) == 0);
                    break;
                }
                case 7: {
                    const std::vector<std::uint8_t> payload = input.ConsumeBytes<std::uint8_t>(
                        input.ConsumeIntegralInRange<std::size_t>(1, 100));
                    // At least one byte is asked for, but the provider may have none left. The
                    // filter is thus never handed an empty payload, and the loop then ends since
                    // the input is used up.
                    if (payload.empty()) break;
                    const bool legacy = input.ConsumeBool();
                    const auto length = static_cast<std::uint32_t>(payload.size());
                    const int r = legacy ? filter.DownLoadCMDOld(handle, payload.data(), length, hubflash::REQUEST_FW_DOWNLOAD)
                                         : filter.DownLoadCMD(handle, payload.data(), length, hubflash::REQUEST_FW_DOWNLOAD, 0);
                    FUZZ_CHECK(KnownResult(r));
                    break;
                }
                default: {
                    const int r = input.ConsumeBool() ? filter.SPIBlockEraseCmd(handle, 0, input.ConsumeIntegral<std::uint8_t>())
                                                      : filter.SendCpuResetByFilterDriver(handle, input.ConsumeBool());
                    FUZZ_CHECK(KnownResult(r));
                    break;
                }
            }
        }
    });
    return 0;
}
