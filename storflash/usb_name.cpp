/*
 * Whether a port is given selects one of two structure layouts, and the request, length, text
 * offset and decoding must all follow the same one.
 */
#include "storflash/usb_name.h"

#include "common/usb_ioctl.h"

namespace storflash {

namespace usb = common::usb;

std::wstring ReadUsbName(os::Devices& devices, os::DeviceHandle handle, std::uint32_t code,
                         std::optional<std::uint32_t> port) {
    const auto completed = [](const os::IoControlResult& r) { return r.status == os::IoControlResult::Status::Completed; };
    os::Bytes probe = port ? usb::ConnectionNameBuffer(*port, usb::kConnectionNameSize)
                           : usb::RootHubNameBuffer(usb::kRootHubNameSize);
    if (!completed(devices.ioControl(handle, code, probe, probe))) return {};
    const std::uint32_t needed = port ? usb::ConnectionNameActualLength(probe) : usb::RootHubNameActualLength(probe);
    const std::uint32_t header = port ? usb::kConnectionNameText : usb::kRootHubNameText;
    // With a port the text starts at 8, so a reported 8 is refused as empty; the upper bound also
    // limits the next allocation.
    if (needed <= header || needed > usb::kLongestNameStructure) return {};
    // The probe also served as the reply buffer, so the request is built afresh with its port.
    os::Bytes whole = port ? usb::ConnectionNameBuffer(*port, needed) : usb::RootHubNameBuffer(needed);
    if (!completed(devices.ioControl(handle, code, whole, whole))) return {};
    return port ? usb::ConnectionNameText(whole) : usb::RootHubNameText(whole);
}

}  // namespace storflash
