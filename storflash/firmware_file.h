// What the name of the firmware file beside StorFlash tells: whether it is a combined file (its
// configuration EEPROM image first) and which firmware version it holds; and whether a file fits a bridge
// whose chip type is D.
#pragma once

#include <cstdint>
#include <string>

namespace storflash {

// A name that holds "Config_" is a combined file.
bool IsCombinedFirmwareFile(const std::wstring& fileName);
// The name with every "_" removed: for a combined file characters 6 to 17 ("Config_130319033915.bin" gives
// 130319033915), for a plain one its first 12 characters.
std::wstring FirmwareVersionOfName(const std::wstring& fileName);
// Whether a version is a whole one, twelve hexadecimal digits (YYMMDDAABBCC): the only kind a bridge reports
// and so the only kind an update can be seen to have installed.
bool IsWholeFirmwareVersion(const std::wstring& version);
// Type D chips come in two kinds, told apart by bit 1 of their configuration byte; a firmware is for one of
// them by bit 2 of its version's eighth character (read as a hexadecimal digit; anything else counts as 0).
// The file fits when the two bits differ.
bool FirmwareFitsChipD(const std::wstring& fileVersion, std::uint8_t configFlags);

}  // namespace storflash
