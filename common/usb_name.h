// The names a USB stack gives of its host controllers, root hubs and ports (root hub and hub names, driver
// keys), each a name structure asked for twice: first with room for one character, which brings back the
// length the whole structure needs, then with that length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os/devices.h"

namespace common::usb {

// How far a name read came: Done, or the step at which it ended.
enum class NameStep {
    Done,
    Probe,     // the first request failed
    TooShort,  // the length asked for is no longer than the first request's structure: it holds no name
    TooLong,   // the length asked for is more than any USB stack gives, or no buffer of it could be had
    Read,      // the second request failed
};

struct NameRead {
    NameStep step = NameStep::Probe;
    std::uint32_t actualLength = 0;  // the length the first reply asked for (0 when it failed)
    std::wstring name;               // the name as the reply holds it, when Done
};

// The one bound of every name read: the structure is asked for again only when the length its first reply
// asks for is more than that first structure (kRootHubNameSize, or kConnectionNameSize with a port) and no
// more than kLongestNameStructure; anything else is not believed, and no buffer of that size is made.
// Without a port: the root hub's name or the host controller's driver key (text at 4); with one, the
// connection index first: the name or the driver key of what is on that port (text at 8).
NameRead ReadNameStructure(os::Devices& devices, os::DeviceHandle handle, std::uint32_t code,
                           std::optional<std::uint32_t> port);

// The name alone; empty when any step failed.
std::wstring ReadUsbName(os::Devices& devices, os::DeviceHandle handle, std::uint32_t code,
                         std::optional<std::uint32_t> port);

}  // namespace common::usb
