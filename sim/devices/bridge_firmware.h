// Bridge firmware as the simulated bridge and the test tools see it: firmware bodies (whose running code
// reports the 6 bytes at body offset 0x80 as its version, as hub firmware does), the working image that the
// bridge's boot ROM checks (its layout is the contract in storflash/bridge_contract.h), and the combined
// "Config_" files of a configuration EEPROM image followed by a working image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/types.h"
#include "sim/devices/hub_firmware.h"

namespace sim {

// The working-image chip-type code that the boot ROM of a chip with these flags (register 0xC8FF) accepts.
std::uint8_t BridgeChipCode(std::uint8_t chipFlags);

// A firmware body of `size` bytes (at least kMinFirmwareBody) that reports `version`.
os::Bytes MakeBridgeFirmware(std::size_t size, const FirmwareVersion& version);
// The working image of a body: length field, body, chip-type code, checksum.
os::Bytes MakeBridgeWorkingImage(const os::Bytes& firmware, std::uint8_t code);

struct BridgeImageCheck {
    bool valid = false;
    std::string problem;  // why not, for reports ("blank", "checksum" ...)
    std::size_t length = 0;
    std::uint8_t code = 0;
    FirmwareVersion version{};
};
// Checks the image at the start of a firmware EEPROM as the boot ROM does.
BridgeImageCheck CheckBridgeImage(const os::Bytes& eeprom, std::uint8_t expectedCode);

}  // namespace sim
