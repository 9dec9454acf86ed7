/*
 * Builds firmware bodies and working images and checks such images in an EEPROM. The maker and the
 * checker have to agree on the layout: what MakeBridgeWorkingImage frames, CheckBridgeImage
 * accepts when it is given the same chip code.
 */
#include "sim/devices/bridge_firmware.h"

#include <algorithm>
#include <stdexcept>

#include "storflash/bridge_contract.h"
#include "storflash/chip_type.h"

namespace sim {

std::uint8_t BridgeChipCode(std::uint8_t chipFlags) {
    // Every flag byte gives one of the texts of the code table.
    return storflash::ChipTypeCode(storflash::DecodeChipType(chipFlags).fwAndChipType).value_or(0);
}

os::Bytes MakeBridgeFirmware(std::size_t size, const FirmwareVersion& version) {
    os::Bytes body = MakeFirmwareBody(std::min(size, kMaxFirmwareBody), version);
    // A body longer than a hub's repeats itself behind the version record.
    for (std::size_t i = body.size(); i < size; ++i) body.push_back(body[kBodyVersionOffset + 6 + i % 251]);
    return body;
}

os::Bytes MakeBridgeWorkingImage(const os::Bytes& firmware, std::uint8_t code) {
    os::Bytes image;
    image.reserve(firmware.size() + 4);
    // The length is stored low byte first: 40960 (0xA000) becomes 00 A0. The field has 16 bits, so
    // the body must be shorter than 65536 bytes.
    image.push_back(static_cast<std::uint8_t>(firmware.size()));
    image.push_back(static_cast<std::uint8_t>(firmware.size() >> 8));
    image.insert(image.end(), firmware.begin(), firmware.end());
    image.push_back(code);
    // The checksum is taken over the body alone, without the length field or the chip code.
    image.push_back(storflash::WorkingImageChecksum(firmware.data(), firmware.size()));
    return image;
}

// Stops at the first failed test and names it in `problem`; length and code keep what was read up
// to then, and the version is filled in for a valid image only.
BridgeImageCheck CheckBridgeImage(const os::Bytes& eeprom, std::uint8_t expectedCode) {
    BridgeImageCheck check;
    constexpr std::size_t kFrame = storflash::kWorkingFrameSize;
    if (eeprom.size() < kFrame) {
        check.problem = "no room";
        return check;
    }
    const std::size_t n = eeprom[0] | (eeprom[1] << 8);
    check.length = n;
    if (n == storflash::kBlankLengthField) {
        check.problem = "blank";
        return check;
    }
    if (n == 0) {
        check.problem = "empty";
        return check;
    }
    // This bound must hold before body[n] and body[n + 1] are read below.
    if (n + kFrame > eeprom.size()) {
        check.problem = "length";
        return check;
    }
    const std::uint8_t* body = eeprom.data() + storflash::kWorkingLengthFieldSize;
    check.code = body[n];
    if (check.code != expectedCode) {
        check.problem = "chip-type code";
        return check;
    }
    if (body[n + 1] != storflash::WorkingImageChecksum(body, n)) {
        check.problem = "checksum";
        return check;
    }
    check.valid = true;
    check.version = BodyVersion(body, n);
    return check;
}

}  // namespace sim
