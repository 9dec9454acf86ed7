// The firmware files HubFlash reads and writes, as bytes and names: the framed working image built from a
// plain firmware body, the configuration file (a 256-byte configuration table followed by a framed image,
// also the layout of the export file), and the names of the packaged image that the installer's customiser
// writes (its layout is common/packaged_image.h, which the installer shares).
//
// The frame itself is the contract of firmware_frame_contract.h. The functions here take and return
// bytes; the file operations around them are the Utility's and the dialog's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "hubflash/firmware_frame_contract.h"
#include "hubflash/hub_tables.h"
#include "os/types.h"

namespace hubflash {

using ConfigTable = std::array<std::uint8_t, kConfigTableSize>;

// The flash read-back that verifies a written image covers 64 KiB, so no working image may be larger.
constexpr std::size_t kMaxWorkingImageSize = 0x10000;
// Nor may its body be shorter than this: the read-back takes a shorter length field for a damaged image.
constexpr std::size_t kShortestVerifiableBody = 0x5000;

constexpr wchar_t kTempFolderName[] = L"Temp";
constexpr wchar_t kTempBinDataFileName[] = L"TempBinData.bin";
constexpr wchar_t kConfigFileMark[] = L"CONFIG_";
// The stem of the export files, and the installer's working folder under the temporary folder.
constexpr wchar_t kVLM473xFWName[] = L"VLM473xFW";

// --- framed image ---

// The framed form of a plain firmware body, with the CRC when `a2`; nothing for an empty body or one whose
// frame would not fit in kMaxWorkingImageSize.
std::optional<os::Bytes> FrameFirmwareBody(const os::Bytes& body, bool a2);

enum class FrameProblem { None, Truncated, NoBody, Erased, Marker, Checksum, Crc, TooLarge };
// What keeps `size` bytes from being one framed image that a hub boots and the read-back can verify;
// None when they are one. Bytes after the frame are allowed (they are written but never booted).
FrameProblem CheckFramedImage(const std::uint8_t* data, std::size_t size);
const wchar_t* FrameProblemText(FrameProblem problem);

// Bytes of the frame at `data` as its length field and marker give them (length field, body, marker,
// checksum, and the CRC behind the A2 marker); nothing when that is more than `available`.
std::optional<std::size_t> FramedImageSize(const std::uint8_t* data, std::size_t available);

// --- versions and names ---

// An A2-chip image is one whose version text has "02" at its zero-based characters 8 and 9.
bool IsA2Version(const std::wstring& versionText);

// The version a firmware file's name gives: every "_" removed from the path, the text after its last "\"
// and before its last ".", and of that the last 12 characters.
std::wstring VersionFromFileName(const std::wstring& path);

// Whether a firmware path names a configuration file or the packaged image. The names compare without
// regard to case, as Windows compares them: a path given with /U arrives upper-cased.
bool IsConfigFilePath(const std::wstring& path);
bool IsPackagedImagePath(const std::wstring& path);

// "<folder>\Temp\TempBinData.bin", the working image.
std::wstring TempBinDataFilePath(const std::wstring& curDir);
// "<folder>\Temp\VLM473xFW[<hub>].bin", the export file of one hub.
std::wstring ExportFilePath(const std::wstring& curDir, int hub);
// "./<version>.bin", or "./Config_<version>.bin" for a configuration file: what a packaged image holds
// before its trailer, written in the current folder.
std::wstring UnpackedFilePath(const std::wstring& versionText, bool configFile);

// A version text as the version comparisons read it: its first 4 and its last 8 characters, upper-cased,
// each read as a hexadecimal number; the first part is compared as a signed number.
struct VersionParts {
    std::int32_t head = 0;
    std::uint32_t tail = 0;
};
VersionParts SplitVersionText(const std::wstring& versionText);

// --- verification ---

// How many leading bytes of the working image the read-back verification compares with the flash, when
// the body holds `bodyLength` bytes, the working image `fileLength` and the read-back `readLength`: all
// but the last 256 bytes of the body's length, as the hubs were always checked; a body shorter than that
// is compared whole, as far as both hold it.
std::size_t VerifiedContentLength(std::size_t bodyLength, std::size_t fileLength, std::size_t readLength);

// --- configuration and export files ---

struct ConfigFileParts {
    ConfigTable table{};
    os::Bytes image;  // everything after the table, unchanged
};
// Nothing for a file shorter than the table.
std::optional<ConfigFileParts> SplitConfigFile(const os::Bytes& file);

// The export file of a hub: its configuration table followed by the frame at the start of its flash image
// (`available` bytes read). Nothing when the frame's length field reaches past what was read, as it does
// for erased flash.
std::optional<os::Bytes> ExportFileContent(const ConfigTable& table, const std::uint8_t* flashImage,
                                           std::size_t available);

}  // namespace hubflash
