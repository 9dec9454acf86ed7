// Reading a device's registry property through a Plug and Play set, as SetupAPI asks for it: first the
// size, then the property into a buffer of that size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "os/pnp.h"
#include "os/system.h"

namespace common {

// No machine lists more interfaces of one class than this: a listing whose enumeration keeps failing
// with errors other than "no more items" ends here.
constexpr std::uint32_t kMaxInterfaceIndex = 4096;

// The property's text (a string property, or the first string of a multi-string one). False when the
// size query does not end with ERROR_INSUFFICIENT_BUFFER or the read fails; lastError() tells.
bool ReadDevicePropertyText(os::System& system, os::DeviceInfoSet& set, const os::DeviceInfoElement& device,
                            std::uint32_t property, std::wstring& out);

// Hands each interface of `interfaceClass` in the set to `visit` with its path and device, until
// `visit` returns false or the set has no more. An interface that cannot be listed or whose detail cannot
// be read is skipped.
void ForEachDeviceInterface(
    os::System& system, os::DeviceInfoSet& set, const os::Guid& interfaceClass,
    const std::function<bool(const std::wstring& path, const os::DeviceInfoElement& device)>& visit);

}  // namespace common
