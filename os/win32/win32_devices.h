// Device objects and overlapped I/O-control requests on Windows.
#pragma once

#include "os/devices.h"

namespace os::win32 {

class Win32Devices final : public Devices {
public:
    DeviceHandle open(const std::wstring& name) override;
    void close(DeviceHandle handle) override;
    IoControlResult ioControl(DeviceHandle handle, std::uint32_t code, const Bytes& request, Bytes& reply) override;
};

}  // namespace os::win32
