/*
 * Works on the text of a file name alone: the version is cut out by position, and separate checks
 * then decide whether it is complete and whether it suits a type D chip. The cut does not validate
 * anything, so a short or odd name gives a text that only IsWholeFirmwareVersion rejects.
 */
#include "storflash/firmware_file.h"

#include <algorithm>
#include <optional>

#include "common/wide_text.h"

namespace storflash {
namespace {

constexpr wchar_t kCombinedMark[] = L"Config_";
constexpr std::size_t kVersionChars = 12;
// Where the version starts in a combined file's name once the "_" are gone: after "Config".
constexpr std::size_t kCombinedVersionAt = 6;
constexpr std::size_t kChipKindDigit = 7;

// A hexadecimal digit's value; nothing for any other character.
std::optional<int> HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return std::nullopt;
}

}  // namespace

bool IsCombinedFirmwareFile(const std::wstring& fileName) { return fileName.find(kCombinedMark) != std::wstring::npos; }

std::wstring FirmwareVersionOfName(const std::wstring& fileName) {
    const std::wstring plain = common::ReplaceAll(fileName, L"_", L"");
    // The mark is looked for in the original name, since its own "_" is already gone from the
    // plain text.
    const std::size_t at = IsCombinedFirmwareFile(fileName) ? kCombinedVersionAt : 0;
    return at < plain.size() ? plain.substr(at, kVersionChars) : std::wstring();
}

bool IsWholeFirmwareVersion(const std::wstring& version) {
    return version.size() == kVersionChars &&
           std::all_of(version.begin(), version.end(), [](wchar_t c) { return HexDigit(c).has_value(); });
}

bool FirmwareFitsChipD(const std::wstring& fileVersion, std::uint8_t configFlags) {
    const int digit = kChipKindDigit < fileVersion.size() ? HexDigit(fileVersion[kChipKindDigit]).value_or(0) : 0;
    // For version 130319033915 the eighth character is 3, binary 0011, so its bit 2 is 0 and the
    // file fits only when bit 1 of the flags is set, as in 0x02.
    return ((digit >> 2) & 1) != ((configFlags >> 1) & 1);
}

}  // namespace storflash
