// The two serial numbers by which discovery ties a USB port to a storage device: the one the bridge keeps
// in its configuration EEPROM, and the one Windows put into the storage device's interface path.
#pragma once

#include <cstdint>
#include <string>

namespace storflash {

// Bytes 4 to 23 of the configuration EEPROM as text, an unprogrammed (0xFF) byte giving "0". `unprogrammed`
// tells whether all 20 were 0xFF.
std::wstring ConfigEepromSerial(const std::uint8_t* eeprom, bool& unprogrammed);

// The serial number in an interface path such as "\\?\usbstor#disk&ven_x&prod_y&rev_1#SERIAL&0#{guid}":
// with the first "#" at a, the next at b and the last at c, the 20 characters before the last 2 ahead of c
// when that part is long enough, else the characters from b + 1 to c - 3. Empty when the path lacks them.
std::wstring InterfacePathSerial(const std::wstring& path);

}  // namespace storflash
