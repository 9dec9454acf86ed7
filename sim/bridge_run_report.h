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
// One run updates at most one bridge (the first that passes the checks), so each bridge is reported as
// "as meant" (both EEPROMs hold what was meant), "untouched" (both as before the run) or "neither"; without
// a firmware file nothing is meant, and a bridge is "untouched" or "changed".
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "os/types.h"
#include "sim/machine.h"

namespace sim {

class BridgeRunRecord {
public:
    // Notes each bridge's EEPROMs and the firmware file from before the run; call it before Machine::run.
    static BridgeRunRecord Before(Machine& machine);

    // {"firmware_file": ..., "bridges": [...]}; empty when the machine has no bridge.
    nlohmann::json report(Machine& machine) const;
    // The same for people, a few lines per bridge; nothing when the machine has no bridge.
    void print(std::FILE* out, Machine& machine) const;

private:
    struct BridgeBefore {
        std::string id;
        os::Bytes configEeprom;
        os::Bytes firmwareEeprom;
    };
    struct Firmware {
        std::wstring path;
        bool combined = false;
        os::Bytes bytes;
        std::string problem;  // why nothing can be meant from it
    };

    std::optional<Firmware> firmware_;
    std::vector<BridgeBefore> before_;
};

}  // namespace sim
