// Device objects opened by name and driven with I/O-control requests.
#pragma once

#include <cstdint>
#include <string>

#include "os/types.h"

namespace os {

using DeviceHandle = std::uintptr_t;
constexpr DeviceHandle kInvalidDevice = static_cast<DeviceHandle>(-1);

struct IoControlResult {
    enum class Status { Completed, Failed, NoEvent };
    Status status = Status::Failed;
    std::uint32_t error = 0;          // system error code when the request failed
    std::uint32_t bytesReturned = 0;  // reply bytes when it completed
    bool pended = false;              // a failure reported on completion rather than when the request was issued
};

class Devices {
public:
    virtual ~Devices() = default;
    // CreateFileW on a device name with no access rights, no sharing, OPEN_EXISTING and overlapped I/O.
    // kInvalidDevice with lastError() set when the device is absent.
    virtual DeviceHandle open(const std::wstring& name) = 0;
    virtual void close(DeviceHandle handle) = 0;
    // One overlapped DeviceIoControl, waited for without limit. `reply` is resized to its capacity by the
    // caller; the device fills at most that many bytes.
    virtual IoControlResult ioControl(DeviceHandle handle, std::uint32_t code, const Bytes& request,
                                      Bytes& reply) = 0;
};

}  // namespace os
