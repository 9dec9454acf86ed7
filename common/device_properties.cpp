/*
 * Wraps two Plug and Play queries: a property read in two steps, and a walk over the interfaces of
 * a class that calls back for each. Both depend on lastError() directly after a failed call, so no
 * other system call may come between the two.
 */
#include "common/device_properties.h"

#include "common/wide_text.h"

namespace common {

bool ReadDevicePropertyText(os::System& system, os::DeviceInfoSet& set, const os::DeviceInfoElement& device,
                            std::uint32_t property, std::wstring& out) {
    std::uint32_t type = 0, required = 0;
    os::Bytes data;
    // The query with a size of 0 is expected to fail; if it succeeds there is no text to fetch,
    // and that also counts as false.
    if (set.registryProperty(device, property, type, data, 0, required) ||
        system.lastError() != os::kErrorInsufficientBuffer) {
        return false;
    }
    if (!set.registryProperty(device, property, type, data, required, required)) return false;
    out = FromUtf16Le(data.data(), data.size());
    return true;
}

void ForEachDeviceInterface(
    os::System& system, os::DeviceInfoSet& set, const os::Guid& interfaceClass,
    const std::function<bool(const std::wstring& path, const os::DeviceInfoElement& device)>& visit) {
    for (std::uint32_t index = 0; index < kMaxInterfaceIndex; ++index) {
        os::DeviceInterfaceElement iface;
        if (!set.enumInterface(interfaceClass, index, iface)) {
            if (system.lastError() == os::kErrorNoMoreItems) return;
            // Other errors skip only this index, and the loop's bound keeps that from going on for
            // ever.
            continue;
        }
        std::wstring path;
        os::DeviceInfoElement device;
        if (!set.interfaceDetail(iface, path, device)) continue;
        if (!visit(path, device)) return;
    }
}

}  // namespace common
