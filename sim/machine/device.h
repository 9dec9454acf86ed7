// A device object published in the simulated PC under a name (such as "\\.\USBPDO_50001"). Programs reach
// it through os::Devices: open by name, then I/O-control requests whose bytes the device decodes exactly
// as a driver on a real PC would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/wide_text.h"

#include "os/devices.h"
#include "sim/machine/scheduler.h"

namespace sim {

class Device {
public:
    virtual ~Device() = default;
    // Handles one request on the calling simulated thread. A device models the time a request takes by
    // sleeping on the scheduler. `reply` arrives sized to the caller's capacity.
    virtual os::IoControlResult ioControl(Scheduler& scheduler, std::uint32_t code, const os::Bytes& request,
                                          os::Bytes& reply) = 0;
    // False once the device has left the bus; opening it then fails with "file not found".
    virtual bool present() const { return true; }
    // 0 when a handle may be opened in this mode, else the system error the open fails with.
    virtual std::uint32_t openError(const os::DeviceOpenMode& /*mode*/) const { return 0; }
    // For the statistics of a run: the request code a request carries inside its buffer (a filter driver's
    // vendor request or function), or nothing for a device whose control code says it all.
    virtual std::optional<std::uint32_t> requestCode(std::uint32_t /*code*/, const os::Bytes& /*request*/) const {
        return std::nullopt;
    }
};

// The answers a device gives most often.
inline os::IoControlResult Completed(std::size_t bytes) {
    os::IoControlResult r;
    r.status = os::IoControlResult::Status::Completed;
    r.bytesReturned = static_cast<std::uint32_t>(bytes);
    return r;
}
inline os::IoControlResult Failed(std::uint32_t error) {
    os::IoControlResult r;
    r.status = os::IoControlResult::Status::Failed;
    r.error = error;
    return r;
}

// USB string descriptors: the language list (English, United States) and a text as UTF-16LE, cut to the
// 254 bytes a descriptor can hold.
inline os::Bytes UsbLanguageList() { return {4, 3, 0x09, 0x04}; }
inline os::Bytes UsbStringDescriptor(std::wstring_view text) {
    os::Bytes d{0, 3};
    const os::Bytes units = common::ToUtf16Le(text);
    d.insert(d.end(), units.begin(), units.end());
    d.resize(std::min<std::size_t>(d.size(), 254));
    d[0] = static_cast<std::uint8_t>(d.size());
    return d;
}

}  // namespace sim
