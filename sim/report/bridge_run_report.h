// The bridges' part of the report of one StorFlash run: for every simulated USB-to-SATA bridge the version
// it runs, and its configuration EEPROM and firmware EEPROM held against what the run was meant to write,
// as JSON and as text.
//
// What was meant is worked out by the simulator alone, from the machine as the run found it, and never by
// the program under test:
//   firmware file   the first entry that the program folder lists for "*.bin" whose name ends in ".bin"
//                   exactly, else the first for "*.BIN" that ends in ".BIN"
//   firmware EEPROM a name holding "Config_": the file from byte 128 on, as it is (already a working image);
//                   any other name: the working image of the whole file (length field, file, the chip-type
//                   code of this bridge's chip, checksum)
//   configuration   a "Config_" file's first 128 bytes; otherwise the bridge's own EEPROM from before the
//   EEPROM          run, as the program writes back what it reads
//   version         the one the file's name gives (a plain file: the first 12 characters of the name
//                   without "_"; a "Config_" file: characters 6 to 17), else the one its image reports
// A bridge whose boot ROM would refuse the meant image can take nothing from the file, and neither can any
// bridge when the file cannot be read or is shorter than its configuration: such a bridge is meant to be
// left as it was.
//
// One run updates at most one bridge (the first that passes the checks). The targets of a StorFlash run
// are the bridges it wrote or restarted; when it touched none, every bridge the USB tree showed on the bus
// before the run. Each is judged as sim/report/device_verdict.h says: on the bus, running the meant version from
// its firmware EEPROM, both EEPROMs holding what was meant. A bridge the run wrote but did not restart (its
// settings leave the restart to the person, who is asked to relink it) is judged by what its boot ROM will
// run at its next start, and reported with its restart pending.
//
// Each bridge's "outcome": "untouched" (both EEPROMs as before the run), "as meant" (changed, and as meant
// by the verdict), "neither"; without a firmware file nothing is meant, and a changed bridge is "changed".
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "os/types.h"
#include "sim/report/device_verdict.h"
#include "sim/machine/machine.h"

namespace sim {

class UsbBridge;

class BridgeRunRecord {
public:
    // Notes each bridge and the firmware file from before the run; call it before Machine::run.
    // `updatesBridges`: the run is one that updates bridges (StorFlash's), so that it has targets.
    static BridgeRunRecord Before(Machine& machine, bool updatesBridges = true);

    // {"firmware_file": ..., "bridges": [...]}; empty when the machine has no bridge.
    nlohmann::json report(Machine& machine) const;
    // The same for people, a few lines per bridge; nothing when the machine has no bridge.
    void print(std::FILE* out, Machine& machine) const;
    // The verdict on each target bridge of the run.
    std::vector<DeviceVerdict> targets(Machine& machine) const;

private:
    struct BridgeBefore {
        std::string id;
        os::Bytes configEeprom;
        os::Bytes firmwareEeprom;
        std::string version;
        bool romCode = false;
        bool onBus = false;
        std::uint32_t resets = 0;
        std::uint32_t configWrites = 0;
        std::uint32_t firmwareParts = 0;
    };
    struct Firmware {
        std::wstring path;
        bool combined = false;
        os::Bytes bytes;
        std::string problem;  // why nothing can be meant from it
    };
    // What the run meant for one bridge: the EEPROMs and the version, unless it is to be left as it was.
    struct Meant {
        os::Bytes configEeprom;
        os::Bytes image;
        std::string version;
        std::string leftAsItWas;  // why nothing is meant; empty when the file is
    };
    struct Judged {
        DeviceVerdict verdict;
        bool touched = false;
        bool restartPending = false;
    };

    Meant meant(UsbBridge& bridge, const BridgeBefore& before) const;
    Judged judge(Machine& machine, UsbBridge& bridge, const BridgeBefore& before) const;

    bool updatesBridges_ = true;
    std::optional<Firmware> firmware_;
    std::vector<BridgeBefore> before_;
};

}  // namespace sim
