/*
 * Asks twice for a name whose length is not known beforehand: a small probe brings the length,
 * then a buffer of that length brings the name. Whether a port is given selects the structure
 * layout throughout. The step starts as Probe, so a failed first request returns the result
 * untouched, and the name stays empty unless both requests complete.
 */
#include "common/usb_name.h"

#include <new>

#include "common/usb_ioctl.h"

namespace common::usb {

NameRead ReadNameStructure(os::Devices& devices, os::DeviceHandle handle, std::uint32_t code,
                           std::optional<std::uint32_t> port) {
    const auto completed = [](const os::IoControlResult& r) { return r.status == os::IoControlResult::Status::Completed; };
    NameRead read;
    const std::uint32_t probeSize = port ? kConnectionNameSize : kRootHubNameSize;
    os::Bytes probe = port ? ConnectionNameBuffer(*port, probeSize) : RootHubNameBuffer(probeSize);
    if (!completed(devices.ioControl(handle, code, probe, probe))) return read;
    read.actualLength = port ? ConnectionNameActualLength(probe) : RootHubNameActualLength(probe);
    // With no port, a two-character name needs 4 + 3 * 2 = 10 bytes; 6 has room for the terminator
    // alone.
    if (read.actualLength <= probeSize) {
        read.step = NameStep::TooShort;
        return read;
    }
    os::Bytes whole;
    try {
        // Thrown so that an unbelievable length and a failed allocation end in the same handler.
        if (read.actualLength > kLongestNameStructure) throw std::bad_alloc();
        whole = port ? ConnectionNameBuffer(*port, read.actualLength) : RootHubNameBuffer(read.actualLength);
    } catch (const std::bad_alloc&) {
        read.step = NameStep::TooLong;
        return read;
    }
    if (!completed(devices.ioControl(handle, code, whole, whole))) {
        read.step = NameStep::Read;
        return read;
    }
    read.name = port ? ConnectionNameText(whole) : RootHubNameText(whole);
    read.step = NameStep::Done;
    return read;
}

std::wstring ReadUsbName(os::Devices& devices, os::DeviceHandle handle, std::uint32_t code,
                         std::optional<std::uint32_t> port) {
    return ReadNameStructure(devices, handle, code, port).name;
}

}  // namespace common::usb
