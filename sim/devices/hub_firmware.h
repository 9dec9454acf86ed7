// Hub firmware as the simulated hub controller and the test tools see it: the framed form in which an
// image lies in flash, the rule by which a body carries its version, and makers of test firmware,
// configuration tables and packaged images.
//
// Framed image: the layout, markers, checksum and CRC that the boot ROM checks are the contract in
// hubflash/firmware_frame_contract.h, which the program builds its working image by.
//
// Version record: the running firmware reports the 6 bytes at body offset 0x80 as its version (they are
// a constant of the code, as in real firmware). Test bodies are filled with deterministic pseudo-random
// bytes around that record, so that checksums and CRCs are not trivial.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hubflash/firmware_frame_contract.h"
#include "os/types.h"

namespace sim {

using FirmwareVersion = std::array<std::uint8_t, 6>;

constexpr std::size_t kBodyVersionOffset = 0x80;
constexpr std::size_t kMinFirmwareBody = kBodyVersionOffset + 6;
constexpr std::size_t kMaxFirmwareBody = hubflash::kMaxFirmwareBodySize;
constexpr std::uint8_t kMarkerA2 = hubflash::kImageMarkerA2;
constexpr std::uint8_t kMarkerPlain = hubflash::kImageMarkerPlain;
constexpr std::size_t kConfigTableBytes = 256;
constexpr std::size_t kPackageTrailerSize = 57;

using hubflash::ByteSum;
using hubflash::Crc32;

// "121306000201" -> 12 13 06 00 02 01 (12 hexadecimal digits, either case).
std::optional<FirmwareVersion> ParseVersionText(std::string_view text);
std::string VersionText(const FirmwareVersion& version);  // lower case, as the programs show it
// An A2-chip image is one whose version's fifth byte is 02.
inline bool IsA2Version(const FirmwareVersion& version) { return version[4] == 0x02; }

// A body of `size` bytes (kMinFirmwareBody to kMaxFirmwareBody) that reports `version`.
os::Bytes MakeFirmwareBody(std::size_t size, const FirmwareVersion& version);
// The version a body reports; zeros when the body is too short to hold the record.
FirmwareVersion BodyVersion(const std::uint8_t* body, std::size_t size);

os::Bytes FrameFirmware(const os::Bytes& body, bool a2);

struct FrameCheck {
    bool valid = false;
    std::string problem;  // why not, for reports ("blank", "checksum" ...)
    std::size_t bodyLength = 0;
    std::size_t frameSize = 0;  // length field, body, marker, checksum and CRC
    bool a2 = false;
    FirmwareVersion version{};
};
// Checks a framed image that starts at `data` with `available` bytes behind it, as the boot ROM does.
FrameCheck CheckFrame(const std::uint8_t* data, std::size_t available);

// A configuration table of recognisable, seed-dependent content (never all 0xFF).
os::Bytes MakeConfigTable(std::uint32_t seed);

struct PackageTarget {
    std::uint16_t vendorId = 0;  // 0 = keep the program's default
    std::uint16_t productId30 = 0;
    std::uint16_t productId20 = 0;
    std::string manufacturer;  // at most 43 characters
};
// The packaged image: `content` (a plain body, or a configuration file when `configFile`) followed by the
// 57-byte trailer.
os::Bytes MakePackage(const os::Bytes& content, const FirmwareVersion& version, bool configFile,
                      const PackageTarget& target);

// A firmware file as a test or a scenario asks for it.
struct FirmwareFileSpec {
    enum class Form { Plain, Framed, Config, Package };
    FirmwareVersion version{};
    std::size_t size = 0x6000;  // of the body
    Form form = Form::Plain;
    std::optional<bool> a2;      // from the version when not given
    os::Bytes configTable;       // empty: MakeConfigTable(configSeed)
    std::uint32_t configSeed = 1;
    bool packageConfig = false;  // a package around a configuration file rather than a plain body
    PackageTarget target;
};
// The bytes of such a file: plain = the body alone; framed = as it lies in flash; config = a 256-byte
// configuration table followed by the framed image; package = a plain body or configuration file with the
// 57-byte trailer. Throws std::invalid_argument for a body size outside its limits or a table that is not
// 256 bytes.
os::Bytes MakeFirmwareFile(const FirmwareFileSpec& spec);
std::optional<FirmwareFileSpec::Form> ParseFirmwareForm(std::string_view name);

}  // namespace sim
