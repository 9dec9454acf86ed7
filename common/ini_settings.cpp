#include "common/ini_settings.h"

#include <exception>
#include <string_view>
#include <vector>

#include "common/decimal_text.h"
#include "common/wide_text.h"
#include "os/files.h"
#include "os/ui.h"

namespace common {
namespace {

constexpr char kFunction[] = "Utility::vLoadINIFile";

// A known line: a section name (no member) or a key with its flag or text member.
struct KnownKey {
    std::wstring_view name;
    std::uint8_t UpdateSettings::*flag = nullptr;
    std::wstring UpdateSettings::*text = nullptr;
};

using S = UpdateSettings;
const KnownKey kKnownKeys[] = {
    {L"[chk_item]"},
    {L"check_fw_version", &S::bCheckFWVersion},
    {L"check_chip_type", &S::bCheckChipType},
    {L"check_minor_byte_of_chip_type", &S::bCheckMinorByteOfChipType},
    {L"check_product_string", &S::bCheckProductString},
    {L"check_manufacture_string", &S::bCheckManufactureString},
    {L"check_vid", &S::bCheckVID},
    {L"check_pid", &S::bCheckPID},
    {L"check_part_of_fw_version", &S::bCheckPartOfFWVersion},
    {L"check_bounding_option", &S::bCheckBoundingOption},
    {L"check_minor_byte_of_chip_type_BiggerThen", &S::bCheckMinorByteOfChipTypeBiggerThen},
    {L"EnableRelinkToRomCode", &S::bEnableRelinkToRomCode},
    {L"EnableRelinkAfterFWUpg", &S::bEnableRelinkAfterFWUpg},
    {L"[chk_value]"},
    {L"fw_version", nullptr, &S::strCheckFWVersion},
    {L"chip_type", nullptr, &S::strChipType},
    {L"minor_byte_of_chip_type", nullptr, &S::strMinorByteOfChipType},
    {L"manufacture_string", nullptr, &S::strManufactureString},
    {L"product_string", nullptr, &S::strProductString},
    {L"vid", nullptr, &S::strVID},
    {L"pid", nullptr, &S::strPID},
    {L"part_of_fw_version", nullptr, &S::strPartOfFWVersion},
    {L"bounding_option1", nullptr, &S::strBoundingOption1},
    {L"bounding_option2", nullptr, &S::strBoundingOption2},
    {L"start_address_of_part_of_fw_version", nullptr, &S::strStartAddressOfPartOfFWVersion},
    {L"part_of_fw_version_length", nullptr, &S::strPartOfFWVersionLength},
    {L"minor_byte_of_chip_type_BiggerThen", nullptr, &S::strMinorByteOfChipTypeBiggerThen},
    {L"[regEdit]"},
    {L"reg_edit_enable", &S::bRegEditEnable},
    {L"reg_edit_subkey", nullptr, &S::strRegEditSubkey},
    {L"reg_edit_keyname", nullptr, &S::strRegEditKeyname},
    {L"reg_edit_type", nullptr, &S::strRegEditType},
    {L"reg_edit_value", nullptr, &S::strRegEditValue},
};

// A flag keeps the low byte of its number, as the one-byte members hold it.
std::uint8_t ReadFlag(std::wstring_view text) { return static_cast<std::uint8_t>(ReadDecimal(text) & 0xFF); }

// Stores the line's value when its key is known; false for an unknown key. A line without "=" is a key
// with an empty value (a bare "vid" empties vid, a bare flag name switches it off).
bool StoreLine(UpdateSettings& settings, std::wstring_view key, std::wstring_view value) {
    for (const KnownKey& known : kKnownKeys) {
        if (!EqualsNoCase(known.name, key)) continue;
        if (known.flag) settings.*known.flag = ReadFlag(value);
        if (known.text) settings.*known.text = std::wstring(value);
        return true;
    }
    return false;
}

// The file's lines as wide texts: bytes widened one by one, split at LF (a CR before it is trimmed later).
std::vector<std::wstring> Lines(const os::Bytes& bytes) {
    std::vector<std::wstring> lines(1);
    for (std::uint8_t byte : bytes) {
        if (byte == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(static_cast<wchar_t>(byte));
    }
    return lines;
}

}  // namespace

bool vLoadINIFile(os::System& system, DebugLog& log, const std::wstring& strINIFilePath, UpdateSettings& settings,
                  const MessageBoxFunction& messageBox) {
    bool everyKeyKnown = true;
    try {
        os::Bytes bytes;
        if (!system.files().readFile(strINIFilePath, bytes)) {
            const std::uint32_t error = system.lastError();
            // A missing file is an ordinary outcome that the caller reports; any other failure is a fault.
            if (error == os::kErrorFileNotFound || error == os::kErrorPathNotFound) return false;
            log.Err(L"\r\n%S:%d: vLoadINIFile: strINIFilePath : %s , dwErrorCode %d", kFunction, __LINE__,
                    strINIFilePath, error);
            return false;
        }
        for (const std::wstring& rawLine : Lines(bytes)) {
            const std::wstring line = Trim(rawLine);
            if (line.empty()) continue;
            const std::size_t equals = line.find(L'=');
            const std::wstring key = Trim(std::wstring_view(line).substr(0, equals));
            std::wstring value;
            if (equals != std::wstring::npos) {
                const std::wstring_view rest = std::wstring_view(line).substr(equals + 1);
                value = Trim(rest.substr(0, rest.find(L'/')));  // a slash starts a comment
            }
            if (!StoreLine(settings, key, value)) {
                everyKeyKnown = false;
                log.Err(L"\r\n%S:%d: vLoadINIFile: unknown key[%s] in strINIFilePath[%s]", kFunction, __LINE__,
                        key, strINIFilePath);
            }
        }
    } catch (const std::exception&) {
        log.Err(L"\r\n%S:%d: vLoadINIFile: strINIFilePath : %s , dwErrorCode %d", kFunction, __LINE__, strINIFilePath,
                system.lastError());
        return false;
    }
    if (!everyKeyKnown) {
        if (messageBox) messageBox(L"", os::kMbOk);
        return false;
    }
    return true;
}

}  // namespace common
