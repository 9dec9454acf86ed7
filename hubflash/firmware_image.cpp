/*
 * Converts between firmware bodies, framed images and configuration files, and derives versions
 * and paths from text. FrameFirmwareBody writes a frame, CheckFramedImage tests one, and
 * FramedImageSize measures one for both the check and ExportFileContent. The functions keep no
 * state and touch no file: they work on bytes and strings handed in, and report bad input as an
 * empty optional or a FrameProblem.
 */
#include "hubflash/firmware_image.h"

#include <algorithm>
#include <iterator>

#include "common/hex_text.h"
#include "common/packaged_image.h"
#include "common/wformat.h"
#include "common/wide_text.h"

namespace hubflash {
namespace {

constexpr std::size_t kVersionTextChars = 12;
// Where the A2-image flag stands in a version text, and what it reads there.
constexpr std::size_t kA2FlagOffset = 8;
constexpr wchar_t kA2Flag[] = L"02";

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A body of 4096 bytes makes a plain frame of 4100 bytes and an A2 frame of 4104.
std::size_t FrameSizeFor(std::size_t bodySize, bool a2) {
    return kFrameLengthFieldSize + bodySize + kFrameMarkerAndChecksumSize + (a2 ? kFrameCrcSize : 0);
}

}  // namespace

std::optional<os::Bytes> FrameFirmwareBody(const os::Bytes& body, bool a2) {
    // The limit is on the whole frame, so the largest body for an A2 image is four bytes smaller
    // than for a plain one.
    if (body.empty() || FrameSizeFor(body.size(), a2) > kMaxWorkingImageSize) return std::nullopt;
    os::Bytes frame;
    frame.reserve(FrameSizeFor(body.size(), a2));
    frame.push_back(static_cast<std::uint8_t>(body.size()));
    frame.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(a2 ? kImageMarkerA2 : kImageMarkerPlain);
    frame.push_back(ByteSum(body.data(), body.size()));
    if (a2) {
        const std::uint32_t crc = Crc32(body.data(), body.size());
        for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
    return frame;
}

// Each test relies on those before it: the length field must be readable, then meaningful, and the
// frame must fit before marker, checksum and CRC are read. Bytes behind the frame are ignored.
FrameProblem CheckFramedImage(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxWorkingImageSize) return FrameProblem::TooLarge;
    if (size < kFrameLengthFieldSize) return FrameProblem::Truncated;
    const std::uint16_t bodySize = Le16(data);
    if (bodySize == 0) return FrameProblem::NoBody;
    // Has to precede the size test, where erased flash would count as a body of 65535 bytes and
    // mostly be reported as truncated.
    if (bodySize == kErasedLengthField) return FrameProblem::Erased;
    const std::optional<std::size_t> frameSize = FramedImageSize(data, size);
    if (!frameSize) return FrameProblem::Truncated;
    const std::uint8_t* body = data + kFrameLengthFieldSize;
    const std::uint8_t marker = body[bodySize];
    if (marker != kImageMarkerA2 && marker != kImageMarkerPlain) return FrameProblem::Marker;
    if (body[bodySize + 1] != ByteSum(body, bodySize)) return FrameProblem::Checksum;
    if (marker == kImageMarkerA2 && Le32(body + bodySize + kFrameMarkerAndChecksumSize) != Crc32(body, bodySize)) {
        return FrameProblem::Crc;
    }
    return FrameProblem::None;
}

const wchar_t* FrameProblemText(FrameProblem problem) {
    // In the order of FrameProblem.
    static constexpr const wchar_t* kTexts[] = {L"none",   L"truncated", L"no body", L"erased",
                                                L"marker", L"checksum",  L"crc",     L"too large"};
    // Keep TooLarge the last enumerator: the assertion measures the table by it, and the index
    // below has no other check.
    static_assert(std::size(kTexts) == static_cast<std::size_t>(FrameProblem::TooLarge) + 1);
    return kTexts[static_cast<std::size_t>(problem)];
}

// Works in two steps because the marker decides the size but may be read only once the plain frame
// fits. With a body of 16 bytes the marker is at data[18]; 22 available bytes hold the plain 20
// but not the 24 of an A2 frame. A marker other than A2 is measured as plain, without being
// judged.
std::optional<std::size_t> FramedImageSize(const std::uint8_t* data, std::size_t available) {
    if (available < kFrameLengthFieldSize) return std::nullopt;
    const std::size_t bodySize = Le16(data);
    const std::size_t plainSize = FrameSizeFor(bodySize, false);
    if (plainSize > available) return std::nullopt;
    const bool a2 = data[kFrameLengthFieldSize + bodySize] == kImageMarkerA2;
    const std::size_t frameSize = FrameSizeFor(bodySize, a2);
    if (frameSize > available) return std::nullopt;
    return frameSize;
}

// "123456789ABC" splits into the head "1234" and the tail "56789ABC". In a text of fewer than 12
// characters the two parts overlap.
VersionParts SplitVersionText(const std::wstring& versionText) {
    constexpr std::size_t kHeadChars = 4, kTailChars = 8;
    const std::wstring upper = common::UpperCase(versionText);
    const std::size_t tailStart = upper.size() > kTailChars ? upper.size() - kTailChars : 0;
    return VersionParts{static_cast<std::int32_t>(common::ParseHexText(upper.substr(0, kHeadChars))),
                        common::ParseHexText(upper.substr(tailStart))};
}

// A body of 4096 bytes gives 3840, leaving its last 256 uncompared; one of 256 or fewer gives the
// smaller of the file and read lengths.
std::size_t VerifiedContentLength(std::size_t bodyLength, std::size_t fileLength, std::size_t readLength) {
    constexpr std::size_t kUncomparedTail = 256;
    if (bodyLength > kUncomparedTail) return bodyLength - kUncomparedTail;
    return std::min(fileLength, readLength);
}

bool IsA2Version(const std::wstring& versionText) {
    // The offset is clamped because compare throws when it lies past the end; a text too short for
    // the flag then simply differs. "473000010205" has "02" at offset 8 and counts as A2.
    return versionText.compare(std::min(kA2FlagOffset, versionText.size()), 2, kA2Flag) == 0;
}

// "C:\fw\VLM_4730_0001_0205.bin" loses its underscores, extension and folder, and the last 12
// characters of "VLM473000010205" give "473000010205". A shorter name is returned whole.
std::wstring VersionFromFileName(const std::wstring& path) {
    std::wstring name = common::ReplaceAll(path, L"_", L"");
    const std::size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    const std::size_t slash = name.rfind(L'\\');
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    return name.size() > kVersionTextChars ? name.substr(name.size() - kVersionTextChars) : name;
}

bool IsConfigFilePath(const std::wstring& path) {
    // The whole path is searched, so a folder name with the mark counts as well.
    return common::UpperCase(path).find(common::UpperCase(kConfigFileMark)) != std::wstring::npos;
}

bool IsPackagedImagePath(const std::wstring& path) {
    return common::UpperCase(path).find(common::UpperCase(common::kPackagedImageName)) != std::wstring::npos;
}

std::wstring TempBinDataFilePath(const std::wstring& curDir) {
    return common::FormatWide(L"%s\\%s\\%s", curDir, kTempFolderName, kTempBinDataFileName);
}

std::wstring ExportFilePath(const std::wstring& curDir, int hub) {
    return common::FormatWide(L"%s\\%s\\%s[%d].bin", curDir, kTempFolderName, kVLM473xFWName, hub);
}

std::wstring UnpackedFilePath(const std::wstring& versionText, bool configFile) {
    // Relative to the process's current directory, unlike the two paths above, which start from
    // curDir.
    return common::FormatWide(configFile ? L"./Config_%s.bin" : L"./%s.bin", versionText);
}

std::optional<ConfigFileParts> SplitConfigFile(const os::Bytes& file) {
    // A file of exactly the table's size is accepted and gives an empty image.
    if (file.size() < kConfigTableSize) return std::nullopt;
    ConfigFileParts parts;
    std::copy_n(file.begin(), kConfigTableSize, parts.table.begin());
    parts.image.assign(file.begin() + kConfigTableSize, file.end());
    return parts;
}

std::optional<os::Bytes> ExportFileContent(const ConfigTable& table, const std::uint8_t* flashImage,
                                           std::size_t available) {
    const std::optional<std::size_t> frameSize = FramedImageSize(flashImage, available);
    if (!frameSize) return std::nullopt;
    os::Bytes content(table.begin(), table.end());
    // Only the frame is copied, not the flash behind it, so SplitConfigFile gives back this table
    // and exactly this frame.
    content.insert(content.end(), flashImage, flashImage + *frameSize);
    return content;
}

}  // namespace hubflash
