/*
 * Extracts the two serial numbers that the device search compares, one from raw EEPROM bytes and
 * one from an interface path. Both are pure text work without device access, and the letters keep
 * their case, so the caller has to fold it before comparing.
 */
#include "storflash/serial_numbers.h"

#include "storflash/bridge_contract.h"

namespace storflash {

std::wstring ConfigEepromSerial(const std::uint8_t* eeprom, bool& unprogrammed) {
    std::wstring serial;
    std::uint32_t blank = 0;
    for (std::uint32_t i = 0; i < kConfigSerialLength; ++i) {
        const std::uint8_t byte = eeprom[kConfigSerialOffset + i];
        if (byte == kUnprogrammed) ++blank;
        // One character per byte, so the text is 20 long even when bytes are blank.
        serial += byte == kUnprogrammed ? L'0' : static_cast<wchar_t>(byte);
    }
    unprogrammed = blank == kConfigSerialLength;
    return serial;
}

std::wstring InterfacePathSerial(const std::wstring& path) {
    // The instance text ends with "&" and the logical unit's digit, which are not part of the serial.
    constexpr std::size_t kUnitSuffix = 2;
    const std::size_t a = path.find(L'#');
    if (a == std::wstring::npos) return {};
    const std::size_t b = path.find(L'#', a + 1);
    const std::size_t c = path.rfind(L'#');
    if (b == std::wstring::npos || c <= b) return {};
    // With b = 10 and c = 33 the distance is 23, at least 22, so characters 11 to 30 are taken and
    // the suffix at 31 and 32 is dropped.
    if (c - b >= kConfigSerialLength + kUnitSuffix) return path.substr(c - kConfigSerialLength - kUnitSuffix, kConfigSerialLength);
    // Also keeps the unsigned subtraction below from wrapping.
    if (c - b <= kUnitSuffix + 1) return {};
    return path.substr(b + 1, c - b - kUnitSuffix - 1);
}

}  // namespace storflash
