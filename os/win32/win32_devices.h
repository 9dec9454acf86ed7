// Device objects and their I/O-control requests, synchronous or overlapped, on Windows.
#pragma once

#include <mutex>
#include <set>

#include "os/devices.h"

namespace os::win32 {

class Win32Devices final : public Devices {
public:
    DeviceHandle open(const std::wstring& name, const DeviceOpenMode& mode) override;
    void close(DeviceHandle handle) override;
    IoControlResult ioControl(DeviceHandle handle, std::uint32_t code, const Bytes& request, Bytes& reply) override;

private:
    bool overlapped(DeviceHandle handle);

    // Handles opened for overlapped I/O: their requests need an event and GetOverlappedResult. Worker
    // threads open and close devices at the same time, hence the lock.
    std::mutex lock_;
    std::set<DeviceHandle> overlapped_;
};

}  // namespace os::win32
