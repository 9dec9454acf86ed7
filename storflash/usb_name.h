// The names a USB stack gives of its host controllers, root hubs and ports (hub names, driver keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os/devices.h"

namespace storflash {

// A name structure asked for twice, first for the length it needs: the root hub's and the host
// controller's driver key (no port; text at 4), a port's hub name and driver key (connection index first,
// text at 8). Empty when a request fails, or when the length asked for is no name's (too short to hold
// one, or longer than any USB stack gives: such a reply is not believed).
std::wstring ReadUsbName(os::Devices& devices, os::DeviceHandle handle, std::uint32_t code,
                         std::optional<std::uint32_t> port);

}  // namespace storflash
