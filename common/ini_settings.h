// The update settings file: the checks and expected values that customise an update for one product.
// HubFlash reads "VLM473xFWUpg.ini", StorFlash "fwupgrade.ini"; both files follow the same rules and
// share this reader.
#pragma once

#include <cstdint>
#include <string>

#include "common/debug_log.h"
#include "common/message_box_function.h"
#include "os/system.h"

namespace common {

// One byte per flag (0 off, 1 on; the file's number keeps only its low byte), one text per value.
struct UpdateSettings {
    // [chk_item]
    std::uint8_t bCheckFWVersion = 0;                      // check_fw_version
    std::uint8_t bCheckChipType = 0;                       // check_chip_type
    std::uint8_t bCheckMinorByteOfChipType = 0;            // check_minor_byte_of_chip_type
    std::uint8_t bCheckProductString = 0;                  // check_product_string
    std::uint8_t bCheckManufactureString = 0;              // check_manufacture_string
    std::uint8_t bCheckVID = 0;                            // check_vid
    std::uint8_t bCheckPID = 0;                            // check_pid
    std::uint8_t bCheckPartOfFWVersion = 0;                // check_part_of_fw_version
    std::uint8_t bCheckBoundingOption = 0;                 // check_bounding_option
    std::uint8_t bCheckMinorByteOfChipTypeBiggerThen = 0;  // check_minor_byte_of_chip_type_BiggerThen
    std::uint8_t bEnableRelinkToRomCode = 0;               // EnableRelinkToRomCode
    std::uint8_t bEnableRelinkAfterFWUpg = 0;              // EnableRelinkAfterFWUpg

    // [chk_value]
    std::wstring strCheckFWVersion;                 // fw_version
    std::wstring strChipType;                       // chip_type
    std::wstring strMinorByteOfChipType;            // minor_byte_of_chip_type
    std::wstring strManufactureString;              // manufacture_string
    std::wstring strProductString;                  // product_string
    std::wstring strVID;                            // vid
    std::wstring strPID;                            // pid
    std::wstring strPartOfFWVersion;                // part_of_fw_version
    std::wstring strBoundingOption1;                // bounding_option1
    std::wstring strBoundingOption2;                // bounding_option2
    std::wstring strStartAddressOfPartOfFWVersion;  // start_address_of_part_of_fw_version
    std::wstring strPartOfFWVersionLength;          // part_of_fw_version_length
    std::wstring strMinorByteOfChipTypeBiggerThen;  // minor_byte_of_chip_type_BiggerThen

    // [regEdit]
    std::uint8_t bRegEditEnable = 0;  // reg_edit_enable
    std::wstring strRegEditSubkey;    // reg_edit_subkey
    std::wstring strRegEditKeyname;   // reg_edit_keyname
    std::wstring strRegEditType;      // reg_edit_type
    std::wstring strRegEditValue;     // reg_edit_value

    bool operator==(const UpdateSettings&) const = default;
};

// Reads the settings file at `strINIFilePath` into `settings`; keys the file does not name keep their
// values, a key named twice takes the last value. True only when the file was read and every non-empty
// line held a known key. A missing file gives false quietly; a file with an unknown key is still read to
// its end, then an empty box with an OK button is shown through the program's box function and false
// returned; a file that exists but cannot be read is logged with its error code.
bool vLoadINIFile(os::System& system, DebugLog& log, const std::wstring& strINIFilePath, UpdateSettings& settings,
                  const MessageBoxFunction& messageBox);

}  // namespace common
