// A device's string descriptor read through the port of its hub, in two requests: the device's language
// list (string descriptor 0) first, then the string in its first language.
#pragma once

#include <cstdint>
#include <string>

#include "os/devices.h"

namespace common::usb {

// Where a string read ended: Done, or the request that failed.
enum class StringStep { Done, Languages, String };

struct StringRead {
    StringStep step = StringStep::Languages;
    std::wstring text;  // when Done: the low byte of each code unit, up to the first zero byte
};

// How a reply is read: its whole data area as the request left it (zero where the device wrote nothing, so
// that a short language list gives language 0), or only the bytes the request returned (a language list
// shorter than one language is then a failed request).
enum class ReplyBytes { WholeBuffer, Returned };

// `language` becomes the device's first language once its list was read.
StringRead ReadStringDescriptor(os::Devices& devices, os::DeviceHandle hub, std::uint32_t port, std::uint8_t index,
                                std::uint16_t& language, ReplyBytes replyBytes);

}  // namespace common::usb
