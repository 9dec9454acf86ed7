// The request contract of the hub upper filter driver VLMRFILTER: control codes, request and function
// codes, the registers the requests name and the fixed sizes. The program builds its requests from
// these; a driver (or a simulated one) decodes them from the same numbers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace hubflash {

// I/O-control codes: buffered, FILE_DEVICE_UNKNOWN, FILE_ANY_ACCESS, functions 0x803 to 0x805.
constexpr std::uint32_t IOCTL_VLMRFILTER_BASIC = 0x22200C;
constexpr std::uint32_t IOCTL_VLMRFILTER_VENDOR_OUT = 0x222010;
constexpr std::uint32_t IOCTL_VLMRFILTER_VENDOR_IN = 0x222014;

// Request codes of the vendor layout (word 3).
constexpr std::uint8_t REQUEST_REG_WORD = 0x40;
constexpr std::uint8_t REQUEST_FW_DOWNLOAD = 0x50;
constexpr std::uint8_t REQUEST_CONFIG_DOWNLOAD = 0x51;
constexpr std::uint8_t REQUEST_REG_READ = 0x52;
constexpr std::uint8_t REQUEST_REG_WRITE = 0x53;
constexpr std::uint8_t REQUEST_CPU_RESET = 0x54;
constexpr std::uint8_t REQUEST_IMAGE_READ = 0x55;
constexpr std::uint8_t REQUEST_SPI_BLOCK_ERASE = 0x57;

// Function codes of the basic layout (word 1). The legacy command set reuses the vendor request codes
// 0x50 to 0x53 as functions.
constexpr std::uint32_t BASIC_GET_DEVICE_DESCRIPTOR = 1;
constexpr std::uint32_t BASIC_GET_STRING_DESCRIPTOR = 3;

// Hub registers the command layer names.
constexpr std::uint16_t REG_IDENTIFICATION = 0x07F0;  // 16 bytes: firmware version, chip family, mark, erase status
constexpr std::uint16_t CPU_START_POSITION_ADDR = 0x5846;
constexpr std::uint16_t REG_CPU_RESET_TRIGGER = 0x5810;
constexpr std::uint16_t REG_WORD_ACCESS = 0x6400;  // the one register read and written 16 bits at a time
// The identity mark: 0x5A in the first register once marked, the mark character (an ASCII digit) in the
// second; both 0xFF on an unmarked controller.
constexpr std::uint16_t REG_SIGNATURE_MARK = 0x07FB;
constexpr std::uint16_t REG_SIGNATURE_CHARACTER = 0x07FC;
constexpr std::uint8_t SIGNATURE_MARKED = 0x5A;
// Reads 1 once a flash-block erase is complete.
constexpr std::uint16_t REG_ERASE_STATUS = 0x07FF;
// Bytes 8 to 10 of the identification block of every VLM473x controller.
constexpr std::uint8_t CHIP_FAMILY_ID[3] = {0x04, 0x07, 0x03};
constexpr std::uint32_t kChipFamilyOffset = 8;

// Markers of the legacy word download (first argument of the first and the last word).
constexpr std::uint8_t LEGACY_FIRST_WORD = 0xAA;
constexpr std::uint8_t LEGACY_LAST_WORD = 0x55;

// The command set a hub answers (m_iCommandSet): the vendor requests, only the basic request (legacy), or
// neither.
constexpr int kCommandSetCurrent = 0;
constexpr int kCommandSetLegacy = 1;
constexpr int kCommandSetNone = -1;

constexpr std::uint32_t kRequestHeaderSize = 24;
constexpr std::uint32_t kDefaultTimeout = 500;
constexpr std::uint32_t kMaxRegisterAccess = 32;
constexpr std::uint32_t kDownloadChunk = 32;
constexpr std::uint32_t kImageReadSize = 32;
constexpr std::uint32_t kDeviceDescriptorSize = 18;
constexpr std::uint32_t kIdentificationSize = 16;

// The device object the driver publishes in a hub's stack: "\\.\" + the last part of the hub's physical
// device object name with "-" turned into "_" + "0001" (\Device\USBPDO-5 gives \\.\USBPDO_50001). The
// middle part is the base name; another maker's host driver gives its hubs braced names, which serve as
// the base name as they are.
inline std::wstring FilterDeviceBaseName(const std::wstring& physicalDeviceObjectName) {
    std::wstring base = physicalDeviceObjectName.substr(physicalDeviceObjectName.find_last_of(L'\\') + 1);
    std::replace(base.begin(), base.end(), L'-', L'_');
    return base;
}
inline std::wstring FilterDeviceObjectNameOfBase(const std::wstring& baseName) {
    return L"\\\\.\\" + baseName + L"0001";
}
inline std::wstring FilterDeviceObjectName(const std::wstring& physicalDeviceObjectName) {
    return FilterDeviceObjectNameOfBase(FilterDeviceBaseName(physicalDeviceObjectName));
}

}  // namespace hubflash
