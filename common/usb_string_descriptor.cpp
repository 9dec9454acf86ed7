/*
 * Asks a hub for a string of the device on one of its ports. The requests go out in order because
 * the second carries the language found by the first; each uses one buffer for both input and
 * answer. The caller's language is already replaced when only the second request fails.
 */
#include "common/usb_string_descriptor.h"

#include <algorithm>

#include "common/usb_ioctl.h"

namespace common::usb {
namespace {

// A descriptor request carries 2048 bytes of answer.
constexpr std::size_t kDescriptorData = 2048;
constexpr std::uint16_t kLanguageListLength = 4;
constexpr std::uint16_t kStringLength = 255;

// One descriptor request; false when it failed. A reply read by its returned bytes keeps only those.
bool Request(os::Devices& devices, os::DeviceHandle hub, os::Bytes& buffer, ReplyBytes replyBytes) {
    const os::IoControlResult result =
        devices.ioControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buffer, buffer);
    if (result.status != os::IoControlResult::Status::Completed) return false;
    // The smaller of the two sizes is taken so that a larger returned count cannot grow the
    // buffer.
    if (replyBytes == ReplyBytes::Returned) buffer.resize(std::min<std::size_t>(result.bytesReturned, buffer.size()));
    return true;
}

}  // namespace

StringRead ReadStringDescriptor(os::Devices& devices, os::DeviceHandle hub, std::uint32_t port, std::uint8_t index,
                                std::uint16_t& language, ReplyBytes replyBytes) {
    StringRead read;
    os::Bytes languages = DescriptorRequest(port, USB_STRING_DESCRIPTOR_TYPE, 0, 0, kLanguageListLength, kDescriptorData);
    // Four bytes are the descriptor's length, its type and one 16-bit language. Under WholeBuffer
    // the buffer is not shortened by the reply.
    if (!Request(devices, hub, languages, replyBytes) || languages.size() < kDescriptorRequestData + 4) return read;
    language = DescriptorRequestFirstLanguage(languages);

    os::Bytes text = DescriptorRequest(port, USB_STRING_DESCRIPTOR_TYPE, index, language, kStringLength, kDescriptorData);
    if (!Request(devices, hub, text, replyBytes)) {
        read.step = StringStep::String;
        return read;
    }
    read.step = StringStep::Done;
    read.text = DescriptorRequestLowByteText(text);
    return read;
}

}  // namespace common::usb
