// The USB host-controller and hub I/O controls as the programs send them and a USB stack (or the
// simulated one) answers them: control codes, the byte layouts of their buffers, and the device classes
// and interface classes by which Plug and Play lists the devices. Program code builds and reads these
// bytes; the simulated PC decodes and answers them from the same numbers.
//
// All structures are packed and little-endian:
//   USB_ROOT_HUB_NAME / USB_HCD_DRIVERKEY_NAME   ActualLength (4), name (UTF-16, zero-terminated)
//   USB_NODE_CONNECTION_NAME / _DRIVERKEY_NAME   ConnectionIndex (4), ActualLength (4), name (UTF-16)
//   USB_NODE_INFORMATION (76)                    NodeType (4), hub descriptor (71), HubIsBusPowered (1)
//   USB_NODE_CONNECTION_INFORMATION(_EX)         ConnectionIndex (4), device descriptor (18),
//                                                CurrentConfigurationValue (1), Speed / LowSpeed (1),
//                                                DeviceIsHub (1), DeviceAddress (2), NumberOfOpenPipes (4),
//                                                ConnectionStatus (4), then 11-byte pipe entries
//   USB_DESCRIPTOR_REQUEST                       ConnectionIndex (4), setup packet (8), data
// A name structure whose buffer is too small for the whole name comes back with ActualLength (the size
// of the structure that would hold it, terminator included) and no name.
#pragma once

#include <cstdint>

namespace common::usb {

// I/O-control codes (FILE_DEVICE_USB, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr std::uint32_t IOCTL_USB_GET_ROOT_HUB_NAME = 0x220408;
constexpr std::uint32_t IOCTL_USB_GET_NODE_INFORMATION = 0x220408;  // same value, sent to a hub
constexpr std::uint32_t IOCTL_USB_GET_NODE_CONNECTION_INFORMATION = 0x22040C;
constexpr std::uint32_t IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION = 0x220410;
constexpr std::uint32_t IOCTL_USB_GET_NODE_CONNECTION_NAME = 0x220414;
constexpr std::uint32_t IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME = 0x220420;
constexpr std::uint32_t IOCTL_USB_GET_HCD_DRIVERKEY_NAME = 0x220424;
constexpr std::uint32_t IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX = 0x220448;

// Name structures.
constexpr std::uint32_t kRootHubNameSize = 6;         // USB_ROOT_HUB_NAME with one character
constexpr std::uint32_t kRootHubNameText = 4;         // offset of the name
constexpr std::uint32_t kConnectionNameSize = 10;     // USB_NODE_CONNECTION_NAME with one character
constexpr std::uint32_t kConnectionNameIndex = 0;
constexpr std::uint32_t kConnectionNameActualLength = 4;
constexpr std::uint32_t kConnectionNameText = 8;
// Name structures longer than this are no names a USB stack gives (UNICODE_STRING's limit); a reply that
// asks for more is not believed.
constexpr std::uint32_t kLongestNameStructure = 0xFFFF;

// USB_NODE_INFORMATION.
constexpr std::uint32_t kNodeInformationSize = 76;
constexpr std::uint32_t kNodeType = 0;                 // 0 = UsbHub, 1 = UsbMIParent
constexpr std::uint32_t kNodeHubDescriptor = 4;        // bDescriptorLength, bDescriptorType, bNumberOfPorts ...
constexpr std::uint32_t kNodeNumberOfPorts = 6;
constexpr std::uint32_t kNodeHubCharacteristics = 7;
constexpr std::uint32_t kNodeHubIsBusPowered = 75;
constexpr std::uint32_t kHubDescriptorSize = 71;

// USB_NODE_CONNECTION_INFORMATION and its _EX form.
constexpr std::uint32_t kConnectionInfoHeaderSize = 35;
constexpr std::uint32_t kPipeInfoSize = 11;  // endpoint descriptor (7) and ScheduleOffset (4)
constexpr std::uint32_t kConnectionIndex = 0;
constexpr std::uint32_t kConnectionDeviceDescriptor = 4;
constexpr std::uint32_t kConnectionConfigurationValue = 22;
constexpr std::uint32_t kConnectionSpeed = 23;  // _EX: a speed; plain form: LowSpeed (0 or 1)
constexpr std::uint32_t kConnectionDeviceIsHub = 24;
constexpr std::uint32_t kConnectionDeviceAddress = 25;
constexpr std::uint32_t kConnectionNumberOfOpenPipes = 27;
constexpr std::uint32_t kConnectionStatus = 31;
constexpr std::uint32_t kConnectionPipeList = 35;

// USB_CONNECTION_STATUS values.
constexpr std::uint32_t NoDeviceConnected = 0;
constexpr std::uint32_t DeviceConnected = 1;
constexpr std::uint32_t DeviceFailedEnumeration = 2;
constexpr std::uint32_t DeviceGeneralFailure = 3;

// USB_DEVICE_SPEED values.
constexpr std::uint8_t UsbLowSpeed = 0;
constexpr std::uint8_t UsbFullSpeed = 1;
constexpr std::uint8_t UsbHighSpeed = 2;
constexpr std::uint8_t UsbSuperSpeed = 3;

// USB_DESCRIPTOR_REQUEST.
constexpr std::uint32_t kDescriptorRequestHeaderSize = 12;
constexpr std::uint32_t kDescriptorRequestIndex = 0;
constexpr std::uint32_t kSetupBmRequest = 4;
constexpr std::uint32_t kSetupBRequest = 5;
constexpr std::uint32_t kSetupWValue = 6;
constexpr std::uint32_t kSetupWIndex = 8;
constexpr std::uint32_t kSetupWLength = 10;
constexpr std::uint32_t kDescriptorRequestData = 12;

// Standard requests and descriptor types.
constexpr std::uint8_t kRequestTypeDeviceToHost = 0x80;
constexpr std::uint8_t USB_REQUEST_GET_DESCRIPTOR = 6;
constexpr std::uint8_t USB_DEVICE_DESCRIPTOR_TYPE = 1;
constexpr std::uint8_t USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
constexpr std::uint8_t USB_STRING_DESCRIPTOR_TYPE = 3;
constexpr std::uint8_t USB_INTERFACE_DESCRIPTOR_TYPE = 4;
constexpr std::uint32_t kDeviceDescriptorSize = 18;
constexpr std::uint8_t kHubClass = 9;
constexpr std::uint8_t kMassStorageClass = 8;

// Device-interface classes.
constexpr wchar_t GUID_DEVINTERFACE_USB_HOST_CONTROLLER[] = L"{3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}";
constexpr wchar_t GUID_DEVINTERFACE_USB_HUB[] = L"{F18A0E88-C30C-11D0-8815-00A0C906BED8}";
constexpr wchar_t GUID_DEVINTERFACE_USB_DEVICE[] = L"{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
constexpr wchar_t GUID_DEVINTERFACE_DISK[] = L"{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";
constexpr wchar_t GUID_DEVINTERFACE_CDROM[] = L"{53F56308-B6BF-11D0-94F2-00A0C91EFB8B}";
// Setup classes.
constexpr wchar_t GUID_DEVCLASS_USB[] = L"{36FC9E60-C465-11CF-8056-444553540000}";
constexpr wchar_t GUID_DEVCLASS_DISKDRIVE[] = L"{4D36E967-E325-11CE-BFC1-08002BE10318}";
constexpr wchar_t GUID_DEVCLASS_CDROM[] = L"{4D36E965-E325-11CE-BFC1-08002BE10318}";

}  // namespace common::usb
