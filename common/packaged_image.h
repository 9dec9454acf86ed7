// The packaged firmware image: what the installer's customiser writes and HubFlash unpacks. A plain
// firmware body or a configuration file, followed by a 57-byte trailer that names the hubs to update.
//
// Trailer, at offset (file length - 57), little-endian:
//   0   6   firmware version, shown as 12 lower-case hexadecimal digits, first byte first
//   6   1   flag: 1 = what precedes the trailer is a configuration file, anything else a plain body
//   7   2   USB vendor id of the hubs to update, 0 = the program's default
//   9   2   USB 3.0 product id, 0 = any
//   11  2   USB 2.0 product id, 0 = any
//   13  44  manufacturer string, 8-bit text ended by a zero byte, empty = any
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "os/types.h"

namespace common {

constexpr std::size_t kPackageTrailerSize = 57;
constexpr std::size_t kTrailerManufacturerSize = 44;
constexpr std::size_t kFirmwareVersionSize = 6;

constexpr wchar_t kPackagedImageName[] = L"VLM473xFW.bin";

// A firmware version of kFirmwareVersionSize bytes as text: each byte as two lower-case hexadecimal
// digits, first byte first.
std::wstring FirmwareVersionText(const std::uint8_t* version);

struct PackageTrailer {
    std::array<std::uint8_t, kFirmwareVersionSize> version{};
    std::uint8_t flag = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId30 = 0;
    std::uint16_t productId20 = 0;
    std::string manufacturer;  // the bytes before the first zero of its field

    bool bConfigFile() const { return flag == 1; }
    std::wstring versionText() const { return FirmwareVersionText(version.data()); }
};

struct PackagedImage {
    os::Bytes content;  // the plain body or configuration file before the trailer
    PackageTrailer trailer;
};
// Nothing for a file shorter than the trailer.
std::optional<PackagedImage> SplitPackagedImage(const os::Bytes& file);
// The file the installer's customiser writes: the content, then the trailer. A manufacturer text longer
// than its field keeps its first 43 bytes, so that a zero byte always ends it.
os::Bytes JoinPackagedImage(const PackagedImage& package);

}  // namespace common
