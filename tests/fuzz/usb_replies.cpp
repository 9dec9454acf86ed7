// The replies of the USB host-controller and hub I/O controls, any bytes of any length: a short reply
// reads as nothing rather than past its end, a long one gives the fields at their places, descriptor data
// is exactly the bytes the device returned after the header, and name and string texts stay within the
// reply, ending before its first terminator.
#include <algorithm>
#include <string>
#include <vector>

#include "common/usb_ioctl.h"
#include "common/wide_text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

namespace usb = common::usb;

std::uint16_t Le16(const os::Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t Le32(const os::Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(Le16(b, at)) | (static_cast<std::uint32_t>(Le16(b, at + 2)) << 16);
}

// A name as UTF-16 from `at`: written as UTF-16 again it is the reply's units up to the first zero unit or
// the reply's end (a wchar_t of 32 bits holds a surrogate pair as one character).
void CheckName(const std::wstring& text, const os::Bytes& reply, std::size_t at) {
    FUZZ_CHECK(text.find(L'\0') == std::wstring::npos);
    if (reply.size() <= at) {
        FUZZ_CHECK(text.empty());
        return;
    }
    const std::vector<std::uint8_t> units = common::ToUtf16Le(text);
    FUZZ_CHECK(units.size() <= reply.size() - at);
    FUZZ_CHECK(std::equal(units.begin(), units.end(), reply.begin() + static_cast<std::ptrdiff_t>(at)));
    const std::size_t after = at + units.size();
    FUZZ_CHECK(after + 1 >= reply.size() || Le16(reply, after) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // The count of bytes the device says it returned, then the reply buffer of exactly the rest's size.
    const std::uint32_t returned = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    const os::Bytes reply(data + 4, data + size);

    const usb::NodeInformation node = usb::ParseNodeInformation(reply);
    if (reply.size() < usb::kNodeInformationSize) {
        FUZZ_CHECK(node.nodeType == 0 && node.bNumberOfPorts == 0 && !node.hubIsBusPowered);
    } else {
        FUZZ_CHECK(node.nodeType == Le32(reply, usb::kNodeType) && node.bNumberOfPorts == reply[usb::kNodeNumberOfPorts]);
    }

    const usb::ConnectionInformation connection = usb::ParseConnectionInformation(reply);
    if (reply.size() < usb::kConnectionInfoHeaderSize) {
        FUZZ_CHECK(connection.connectionIndex == 0 && connection.deviceDescriptor.idVendor == 0 && !connection.deviceIsHub);
    } else {
        FUZZ_CHECK(connection.connectionIndex == Le32(reply, usb::kConnectionIndex));
        FUZZ_CHECK(connection.deviceDescriptor.idVendor == Le16(reply, usb::kConnectionDeviceDescriptor + 8));
        FUZZ_CHECK(connection.deviceDescriptor.bNumConfigurations == reply[usb::kConnectionDeviceDescriptor + 17]);
        FUZZ_CHECK(connection.connectionStatus == Le32(reply, usb::kConnectionStatus));
    }

    const os::Bytes descriptor = usb::DescriptorData(reply, returned);
    const std::size_t end = std::min<std::size_t>(returned, reply.size());
    FUZZ_CHECK(descriptor.size() == (end > usb::kDescriptorRequestData ? end - usb::kDescriptorRequestData : 0));
    FUZZ_CHECK(std::equal(descriptor.begin(), descriptor.end(), reply.begin() + std::min<std::size_t>(usb::kDescriptorRequestData, reply.size())));

    const std::wstring lowBytes = usb::DescriptorRequestLowByteText(reply);
    for (std::size_t i = 0; i < lowBytes.size(); ++i) {
        const std::size_t at = usb::kDescriptorRequestData + 2 + 2 * i;
        FUZZ_CHECK(at < reply.size() && lowBytes[i] == reply[at] && lowBytes[i] != 0);
    }
    const std::size_t next = usb::kDescriptorRequestData + 2 + 2 * lowBytes.size();
    FUZZ_CHECK(next >= reply.size() || reply[next] == 0);
    if (reply.size() < usb::kDescriptorRequestData + 4) FUZZ_CHECK(usb::DescriptorRequestFirstLanguage(reply) == 0);

    CheckName(usb::RootHubNameText(reply), reply, usb::kRootHubNameText);
    CheckName(usb::ConnectionNameText(reply), reply, usb::kConnectionNameText);
    if (reply.size() < usb::kConnectionNameText) FUZZ_CHECK(usb::ConnectionNameActualLength(reply) == 0);
    return 0;
}
