// A device object published in the simulated PC under a name (such as "\\.\USBPDO_50001"). Programs reach
// it through os::Devices: open by name, then I/O-control requests whose bytes the device decodes exactly
// as a driver on a real PC would.
#pragma once

#include <cstdint>

#include "os/devices.h"
#include "sim/scheduler.h"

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
};

}  // namespace sim
