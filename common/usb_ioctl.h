// Building and reading the buffers of the USB host-controller and hub I/O controls (layouts in
// common/usb_contract.h). The programs' walks of the USB tree send these bytes through the seam and read
// the answers with these functions; nothing here talks to a device.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/usb_contract.h"
#include "os/types.h"

namespace common::usb {

struct DeviceDescriptor {
    std::uint8_t bLength = 0;
    std::uint8_t bDescriptorType = 0;
    std::uint16_t bcdUSB = 0;
    std::uint8_t bDeviceClass = 0;
    std::uint8_t bDeviceSubClass = 0;
    std::uint8_t bDeviceProtocol = 0;
    std::uint8_t bMaxPacketSize0 = 0;
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint16_t bcdDevice = 0;
    std::uint8_t iManufacturer = 0;
    std::uint8_t iProduct = 0;
    std::uint8_t iSerialNumber = 0;
    std::uint8_t bNumConfigurations = 0;
};
// The 18 bytes of a standard device descriptor.
DeviceDescriptor ParseDeviceDescriptor(const std::uint8_t* bytes);

struct NodeInformation {
    std::uint32_t nodeType = 0;
    std::uint8_t bNumberOfPorts = 0;
    std::uint16_t wHubCharacteristics = 0;
    bool hubIsBusPowered = false;
};
// A zero-filled USB_NODE_INFORMATION (the request and the reply buffer are the same 76 bytes).
os::Bytes NodeInformationBuffer();
NodeInformation ParseNodeInformation(const os::Bytes& reply);

struct ConnectionInformation {
    std::uint32_t connectionIndex = 0;
    DeviceDescriptor deviceDescriptor;
    std::uint8_t currentConfigurationValue = 0;
    std::uint8_t speed = 0;  // _EX: USB_DEVICE_SPEED; plain form: LowSpeed
    bool deviceIsHub = false;
    std::uint16_t deviceAddress = 0;
    std::uint32_t numberOfOpenPipes = 0;
    std::uint32_t connectionStatus = 0;
};
// A zero-filled connection information block of `size` bytes (at least the 35-byte header) asking for
// `port`.
os::Bytes ConnectionInformationBuffer(std::uint32_t port, std::size_t size);
ConnectionInformation ParseConnectionInformation(const os::Bytes& reply);

// A USB_DESCRIPTOR_REQUEST for GET_DESCRIPTOR of `type` and `index` through `port`, with room for
// `dataSize` bytes of answer.
os::Bytes DescriptorRequest(std::uint32_t port, std::uint8_t type, std::uint8_t index, std::uint16_t language,
                            std::uint16_t length, std::size_t dataSize);
// The descriptor bytes of a reply that returned `returned` bytes (empty when none came).
os::Bytes DescriptorData(const os::Bytes& reply, std::uint32_t returned);
// Read straight from a descriptor request's data area (zero where the device wrote nothing): the first
// language of a string descriptor 0 (data bytes 2 and 3), and a string descriptor's text as the low bytes
// of its code units from data byte 2 up to the first zero byte.
std::uint16_t DescriptorRequestFirstLanguage(const os::Bytes& reply);
std::wstring DescriptorRequestLowByteText(const os::Bytes& reply);

// Name structures: USB_ROOT_HUB_NAME and USB_HCD_DRIVERKEY_NAME (`port` 0, text at 4), and
// USB_NODE_CONNECTION_NAME and USB_NODE_CONNECTION_DRIVERKEY_NAME (text at 8).
os::Bytes RootHubNameBuffer(std::size_t size);
os::Bytes ConnectionNameBuffer(std::uint32_t port, std::size_t size);
std::uint32_t RootHubNameActualLength(const os::Bytes& reply);
std::uint32_t ConnectionNameActualLength(const os::Bytes& reply);
// The zero-terminated UTF-16 name of a reply, read no further than the buffer.
std::wstring RootHubNameText(const os::Bytes& reply);
std::wstring ConnectionNameText(const os::Bytes& reply);

}  // namespace common::usb
