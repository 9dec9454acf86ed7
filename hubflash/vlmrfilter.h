// The command layer towards the hub upper filter driver VLMRFILTER. Every access to a hub controller
// (descriptors, registers, flash downloads and reads, erase, processor reset) is one of the requests
// built here and sent to the hub's filter device object with one of three I/O-control codes.
//
// The driver's request contract, as the program relies on it:
//   - every request buffer starts with six little-endian 32-bit words;
//   - vendor layout (VENDOR_OUT / VENDOR_IN): time-out, 2, 0, request code, value, index;
//   - basic layout (BASIC): 500, function code, first argument, second argument, 0, 0;
//   - downloads carry no flash offset: the driver and the hub keep the write position, the index word
//     holds the total payload length in every chunk.
//
// Results are signed integers: 0 success, -1 request failed or reply too short, -2 null handle or bad
// length, -3 reset preparation failed, -11 no completion event, -12 the driver reported a general
// failure. No operation retries; the callers decide.
#pragma once

#include <cstdint>

#include "common/debug_log.h"
#include "hubflash/vlmrfilter_contract.h"
#include "os/devices.h"
#include "os/system.h"

namespace hubflash {

// How a hub's filter device object is opened: no access rights, no sharing, overlapped requests.
constexpr os::DeviceOpenMode kFilterDeviceOpenMode{os::kDeviceAccessNone, os::kShareNone, true};

class CVLMRFILTER0 {
public:
    CVLMRFILTER0(os::System& system, common::DebugLog& log) : system_(system), log_(log) {}
    virtual ~CVLMRFILTER0() = default;

    // One request, waited for to its end. `bytesReturned` is 0 unless the request completed.
    int IO_Sync(os::DeviceHandle handle, std::uint32_t controlCode, const std::uint8_t* request,
                std::uint32_t requestLength, std::uint8_t* reply, std::uint32_t replyCapacity,
                std::uint32_t* bytesReturned);

    int Get_Descriptor(os::DeviceHandle handle, std::uint8_t descriptor[kDeviceDescriptorSize]);
    // Appends the low bytes of the string's code units to `buffer` (pass it zero-filled): at most
    // capacity - 1 characters, capacity 1 to 255.
    int Get_StringDescriptor(os::DeviceHandle handle, char* buffer, int capacity, int index);
    // Reads the identification block and settles m_iCommandSet.
    int Get_Version(os::DeviceHandle handle, std::uint8_t identification[kIdentificationSize]);

    // `timeout` 0 stands for 500.
    int RegisterReadWriteCmd(os::DeviceHandle handle, std::uint16_t address, std::uint8_t* data,
                             std::uint32_t length, bool write, std::uint8_t timeout);
    int RegisterReadWriteCmdOld(os::DeviceHandle handle, std::uint8_t* data, std::uint32_t length,
                                std::uint16_t address, bool write);
    int DownLoadCMD(os::DeviceHandle handle, const std::uint8_t* payload, std::uint32_t length, std::uint8_t request,
                    std::uint8_t value);
    int DownLoadCMDOld(os::DeviceHandle handle, const std::uint8_t* payload, std::uint32_t length,
                       std::uint8_t function);
    // Reads 32 bytes of flash image `value` at byte offset `index`.
    int ReadConfigFWCmd(os::DeviceHandle handle, std::uint8_t out[kImageReadSize], std::uint32_t index,
                        std::uint8_t value);
    int SPIBlockEraseCmd(os::DeviceHandle handle, std::uint8_t image, std::uint8_t block);
    int SendCpuResetByFilterDriver(os::DeviceHandle handle, int registerMethod);

    // 0 current, 1 legacy, -1 neither answered (kCommandSet...).
    std::int32_t m_iCommandSet = kCommandSetCurrent;

private:
    // A vendor-layout read of `length` bytes into `out`; a reply shorter than asked counts as failed,
    // so that the zero-filled rest never passes for device data.
    int VendorRead(const char* operation, os::DeviceHandle handle, std::uint32_t timeout, std::uint8_t request,
                   std::uint32_t value, std::uint32_t index, std::uint8_t* out, std::uint32_t length);
    int BasicRequest(os::DeviceHandle handle, std::uint32_t function, std::uint32_t first,
                     std::uint32_t second, std::uint8_t* reply, std::uint32_t capacity, std::uint32_t* returned);

    os::System& system_;
    common::DebugLog& log_;
};

}  // namespace hubflash
