/*
 * Builds requests as zero-filled byte buffers and decodes replies at fixed offsets, without
 * calling a device. A builder makes its buffer at least as large as the fixed part, so the port
 * can be written; the reply readers check the size first and give zeros, false or an empty text
 * for a short reply. ParseDeviceDescriptor has no such check and relies on its caller for 18
 * bytes.
 */
#include "common/usb_ioctl.h"

#include <algorithm>

#include "common/byte_order.h"
#include "common/wide_text.h"

namespace common::usb {

DeviceDescriptor ParseDeviceDescriptor(const std::uint8_t* b) {
    DeviceDescriptor d;
    d.bLength = b[0];
    d.bDescriptorType = b[1];
    // Two-byte fields arrive low byte first: 00 02 gives 0x0200.
    d.bcdUSB = GetLe16(b + 2);
    d.bDeviceClass = b[4];
    d.bDeviceSubClass = b[5];
    d.bDeviceProtocol = b[6];
    d.bMaxPacketSize0 = b[7];
    d.idVendor = GetLe16(b + 8);
    d.idProduct = GetLe16(b + 10);
    d.bcdDevice = GetLe16(b + 12);
    d.iManufacturer = b[14];
    d.iProduct = b[15];
    d.iSerialNumber = b[16];
    d.bNumConfigurations = b[17];
    return d;
}

os::Bytes NodeInformationBuffer() { return os::Bytes(kNodeInformationSize, 0); }

NodeInformation ParseNodeInformation(const os::Bytes& reply) {
    NodeInformation n;
    if (reply.size() < kNodeInformationSize) return n;
    n.nodeType = GetLe32(&reply[kNodeType]);
    n.bNumberOfPorts = reply[kNodeNumberOfPorts];
    n.wHubCharacteristics = GetLe16(&reply[kNodeHubCharacteristics]);
    n.hubIsBusPowered = reply[kNodeHubIsBusPowered] != 0;
    return n;
}

os::Bytes ConnectionInformationBuffer(std::uint32_t port, std::size_t size) {
    // A size of 0 still gives 35 bytes; room for 30 pipes would be 35 + 30 * 11 = 365.
    os::Bytes buffer(std::max<std::size_t>(size, kConnectionInfoHeaderSize), 0);
    PutLe32(&buffer[kConnectionIndex], port);
    return buffer;
}

ConnectionInformation ParseConnectionInformation(const os::Bytes& reply) {
    ConnectionInformation c;
    // The zeros returned for a short reply read as NoDeviceConnected in connectionStatus.
    if (reply.size() < kConnectionInfoHeaderSize) return c;
    c.connectionIndex = GetLe32(&reply[kConnectionIndex]);
    // The size test above covers this call: bytes 4 to 21 lie within the 35.
    c.deviceDescriptor = ParseDeviceDescriptor(&reply[kConnectionDeviceDescriptor]);
    c.currentConfigurationValue = reply[kConnectionConfigurationValue];
    c.speed = reply[kConnectionSpeed];
    c.deviceIsHub = reply[kConnectionDeviceIsHub] != 0;
    c.deviceAddress = GetLe16(&reply[kConnectionDeviceAddress]);
    c.numberOfOpenPipes = GetLe32(&reply[kConnectionNumberOfOpenPipes]);
    c.connectionStatus = GetLe32(&reply[kConnectionStatus]);
    return c;
}

os::Bytes DescriptorRequest(std::uint32_t port, std::uint8_t type, std::uint8_t index, std::uint16_t language,
                            std::uint16_t length, std::size_t dataSize) {
    os::Bytes request(kDescriptorRequestHeaderSize + dataSize, 0);
    PutLe32(&request[kDescriptorRequestIndex], port);
    request[kSetupBmRequest] = kRequestTypeDeviceToHost;
    request[kSetupBRequest] = USB_REQUEST_GET_DESCRIPTOR;
    // Type in the high byte, index in the low: string descriptor 2 is 0x0302.
    PutLe16(&request[kSetupWValue], (static_cast<std::uint32_t>(type) << 8) | index);
    PutLe16(&request[kSetupWIndex], language);
    PutLe16(&request[kSetupWLength], length);
    return request;
}

os::Bytes DescriptorData(const os::Bytes& reply, std::uint32_t returned) {
    // `returned` counts the 12 header bytes too: 30 returned means 18 bytes of descriptor, and 12
    // or fewer means none.
    const std::size_t end = std::min<std::size_t>(returned, reply.size());
    if (end <= kDescriptorRequestData) return {};
    return os::Bytes(reply.begin() + kDescriptorRequestData, reply.begin() + static_cast<std::ptrdiff_t>(end));
}

std::uint16_t DescriptorRequestFirstLanguage(const os::Bytes& reply) {
    // Data bytes 0 and 1 hold the descriptor's length and type, so the language lies at offset 14
    // and needs a 16-byte reply.
    constexpr std::size_t at = kDescriptorRequestData + 2;
    return reply.size() >= at + 2 ? GetLe16(&reply[at]) : 0;
}

std::wstring DescriptorRequestLowByteText(const os::Bytes& reply) {
    std::wstring text;
    // Steps over each high byte, so 41 00 42 00 reads as AB. A unit whose low byte is zero ends
    // the text, whatever its high byte.
    for (std::size_t i = kDescriptorRequestData + 2; i < reply.size() && reply[i] != 0; i += 2) {
        text += static_cast<wchar_t>(reply[i]);
    }
    return text;
}

os::Bytes RootHubNameBuffer(std::size_t size) { return os::Bytes(std::max<std::size_t>(size, kRootHubNameSize), 0); }

os::Bytes ConnectionNameBuffer(std::uint32_t port, std::size_t size) {
    os::Bytes buffer(std::max<std::size_t>(size, kConnectionNameSize), 0);
    PutLe32(&buffer[kConnectionNameIndex], port);
    return buffer;
}

std::uint32_t RootHubNameActualLength(const os::Bytes& reply) {
    return reply.size() >= 4 ? GetLe32(&reply[0]) : 0;
}

std::uint32_t ConnectionNameActualLength(const os::Bytes& reply) {
    // The length fills bytes 4 to 7, so 8 bytes must be there.
    return reply.size() >= kConnectionNameText ? GetLe32(&reply[kConnectionNameActualLength]) : 0;
}

std::wstring RootHubNameText(const os::Bytes& reply) {
    // Keeps the index below in range and the subtraction from wrapping.
    if (reply.size() <= kRootHubNameText) return {};
    return FromUtf16Le(&reply[kRootHubNameText], reply.size() - kRootHubNameText);
}

std::wstring ConnectionNameText(const os::Bytes& reply) {
    if (reply.size() <= kConnectionNameText) return {};
    return FromUtf16Le(&reply[kConnectionNameText], reply.size() - kConnectionNameText);
}

}  // namespace common::usb
