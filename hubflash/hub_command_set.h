// The command set a hub answers, as the hub device object's operations speak it: the filter driver's vendor
// requests (current), only its basic request (legacy), or neither. Each listed hub keeps the number of its
// set, settled when it was listed (HubListEntry::m_iCommandSet); CommandSetOf is the one place that turns
// that number into requests, and the operations on a hub ask its set rather than choose again.
#pragma once

#include <cstdint>

#include "os/devices.h"

namespace hubflash {

class CVLMRFILTER0;

class HubCommandSet {
public:
    virtual ~HubCommandSet() = default;

    // One register of one byte, read into or written from `data`.
    virtual int registerAccess(CVLMRFILTER0& filter, os::DeviceHandle hub, std::uint16_t address, std::uint8_t* data,
                               bool write) const = 0;
    // A download of `size` bytes, firmware (REQUEST_FW_DOWNLOAD) or a configuration table
    // (REQUEST_CONFIG_DOWNLOAD), into flash image `image` where the set can name one.
    virtual int download(CVLMRFILTER0& filter, os::DeviceHandle hub, const std::uint8_t* data, std::uint32_t size,
                         std::uint8_t request, std::uint8_t image) const = 0;
    // 0 when the set reads flash images; otherwise the result a flash read gives at once.
    virtual int flashReadRefusal() const = 0;
    // 0 when the set restarts the hub's processor; otherwise the result a reset gives at once.
    virtual int resetRefusal() const = 0;
};

// The requests of a command set number: kCommandSetCurrent, kCommandSetLegacy, and any other for a hub that
// answered neither.
const HubCommandSet& CommandSetOf(std::int32_t iCommandSet);

}  // namespace hubflash
