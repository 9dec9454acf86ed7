// Whether a StorFlash run left a bridge as it was meant to, judged from the simulated bridge alone: the
// program's exit code and status are what is being checked, never the evidence. The tests build what was
// meant here on their own, from the file's bytes, and hold it beside the run report's own verdict.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "os/types.h"
#include "sim/devices/hub_firmware.h"
#include "sim/devices/usb_bridge.h"

namespace tests {

constexpr std::size_t kBridgeConfigSize = 128;

// What an update is meant to leave in one bridge.
struct MeantBridge {
    os::Bytes configEeprom;   // the whole configuration EEPROM
    os::Bytes firmwareImage;  // what the firmware EEPROM begins with
    std::string version;      // the version the bridge runs once it has restarted
    bool restarted = true;    // the run restarts the bridge (EnableRelinkAfterFWUpg)
};

// The working image of a plain firmware file as the bridge's boot ROM wants it: the length in 16 bits,
// little-endian, the bytes, the chip-type code, the low 8 bits of the bytes' sum.
inline os::Bytes FramedFirmware(const os::Bytes& firmware, std::uint8_t chipCode) {
    os::Bytes image{static_cast<std::uint8_t>(firmware.size() & 0xFF), static_cast<std::uint8_t>(firmware.size() >> 8)};
    unsigned sum = 0;
    for (std::uint8_t byte : firmware) {
        image.push_back(byte);
        sum += byte;
    }
    image.push_back(chipCode);
    image.push_back(static_cast<std::uint8_t>(sum));
    return image;
}

// Before the run: what the firmware file `file` is meant to leave in `bridge` when it is the one updated.
// A combined file ("Config_") brings its configuration and its ready working image; a plain one keeps the
// bridge's configuration and is framed for the bridge's own chip.
inline MeantBridge MeantByFile(sim::UsbBridge& bridge, const os::Bytes& file, bool combined,
                               const std::string& version, bool restarted = true) {
    MeantBridge meant;
    meant.version = version;
    meant.restarted = restarted;
    if (combined) {
        meant.configEeprom.assign(file.begin(), file.begin() + kBridgeConfigSize);
        meant.firmwareImage.assign(file.begin() + kBridgeConfigSize, file.end());
    } else {
        meant.configEeprom = bridge.state().configEeprom;
        meant.firmwareImage = FramedFirmware(file, bridge.chipTypeCode());
    }
    return meant;
}

// After the run: empty when the bridge is as meant (on the bus; its EEPROMs hold what was meant; it runs
// the meant version from its firmware EEPROM, or, when the run did not restart it, would boot that version
// from there), else what is not so.
inline std::string NotAsMeant(sim::UsbBridge& bridge, const MeantBridge& meant) {
    const sim::UsbBridgeState s = bridge.state();
    std::string wrong;
    const auto add = [&wrong](const std::string& what) { wrong += (wrong.empty() ? "" : "; ") + what; };
    if (!s.onBus) add("off the bus");
    if (s.configEeprom != meant.configEeprom) add("configuration EEPROM not as meant");
    if (meant.firmwareImage.size() > s.firmwareEeprom.size() ||
        !std::equal(meant.firmwareImage.begin(), meant.firmwareImage.end(), s.firmwareEeprom.begin())) {
        add("firmware EEPROM not as meant");
    }
    if (meant.restarted) {
        if (!s.runningFromEeprom) add("runs its ROM code");
        if (sim::VersionText(s.running) != meant.version) add("runs " + sim::VersionText(s.running));
    } else {
        const auto bootable = bridge.eepromFirmwareVersion();
        if (!bootable || sim::VersionText(*bootable) != meant.version) add("would not boot " + meant.version);
    }
    return wrong;
}

}  // namespace tests
