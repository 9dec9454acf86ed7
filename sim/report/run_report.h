// The report of one program run in the simulated PC, as JSON for tests, benchmarks and people: the exit
// code, the final status text, the virtual time, the device requests by kind, and for every hub controller
// its place in the USB tree, the version it runs and, image by image, whether its firmware and its
// configuration table are what the run was meant to write.
//
// What was meant is worked out by the simulator alone, from the machine as the run found it, and never by
// the program under test:
//   firmware   the framed image of the firmware file the run used: the file named after "/U" (relative to
//              the program folder unless it holds a drive colon), else the first "*.bin", then "*.BIN",
//              that the program folder lists. A path holding "CONFIG_" is a configuration file (256-byte
//              table, then the framed image as it is); "VLM473xFW.bin" is a packaged image (its 57-byte
//              trailer stripped; flag 1: a configuration file, otherwise a plain body); anything else is
//              a plain body. A plain body is framed with the CRC of an A2-chip image when the update
//              version says so: the trailer's, or for "/U" the last 12 characters of the file's name
//              without "_" (characters 9 and 10 "02"); a file found by the folder search has no version.
//   table      the table the file carries, when the hubs are to take it (a packaged configuration file, or
//              a "/U" path holding "CONFIG_"); otherwise the hub's own table from before the run: image
//              0's, else image 1's (an all-0xFF table is no table), else the family's default table.
//   version    the one the file states (its name's or its package trailer's) when that is a version,
//              else the one the framed image reports
// A run of HubFlash finds the file as above. A run that gets HubFlash started by another program (HubSetup,
// or StorFlash with "/E:" starting HubSetup) finds it the same way, in the folder of the first HubFlash
// started and with its command line, at the moment it starts.
//
// The targets of a run that updates hubs (HubFlash, HubSetup, StorFlash with "/E:") are the hub
// controllers the USB tree showed on the bus before it. Each is judged as sim/report/device_verdict.h says: on
// the bus, booted from flash, running the meant version, both images holding the meant firmware and table.
// A hub whose boot ROM would pass over the meant image (framed for another chip, too large) can take
// nothing from the file, and neither can any hub when the file cannot be written as it is: such a hub is
// meant to be left as it was (the same bytes in both images, the same version from the same place).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "os/types.h"
#include "sim/report/device_verdict.h"
#include "sim/machine/machine.h"

namespace sim {

class HubController;

// The default configuration table of the VLM473x family, as its maker documents it.
os::Bytes DefaultHubConfigTable();

// The firmware file of a HubFlash run and what it means for the hubs' flash.
struct MeantFirmware {
    std::wstring path;
    std::string form;                // "plain", "config" or "package"
    std::string version;             // the update version, empty when the run has none
    os::Bytes framed;                // what image 0 and image 1 are to hold from offset 0x100 on
    std::optional<os::Bytes> table;  // the table every hub is to take, when the file carries one for them
};

// The firmware a HubFlash run with `commandLine` in `programDir` uses, as the machine now holds it;
// nothing with `problem` set when there is none or it cannot be written as it is.
std::optional<MeantFirmware> FindMeantFirmware(const Machine& machine, const std::wstring& programDir,
                                               const std::wstring& commandLine, std::string& problem);

class RunRecord {
public:
    // Notes what the report needs from before a run of `program` with `commandLine`: the request counts,
    // the firmware file and each hub controller's configuration tables. Call it before Machine::run.
    static RunRecord Before(Machine& machine, const std::wstring& program, const std::wstring& commandLine);

    // The report of the run that followed. `statusControl` is the dialog control that holds the program's
    // status line (0: none).
    nlohmann::json report(Machine& machine, const Machine::RunResult& result, int statusControl) const;
    // The verdict on each target hub of the run (none when the run updates no hubs).
    std::vector<DeviceVerdict> targets(Machine& machine) const;

    // The firmware the run meant for the hubs: the file of the HubFlash run itself, or of the first one
    // that the run started.
    const std::optional<MeantFirmware>& firmware() const;

private:
    // What the report needs of a hub from before the run.
    struct HubBefore {
        std::string hubId;
        os::Bytes table;
        std::string source;  // "image 0", "image 1", "default"
        std::array<os::Bytes, 2> images;
        std::string version;
        bool romCode = false;
        bool target = false;
    };
    // The firmware file of the first HubFlash that another program starts during the run.
    struct Started {
        bool seen = false;
        std::optional<MeantFirmware> firmware;
        std::string problem;
    };

    const std::string& firmwareProblem() const;
    const HubBefore* before(const std::string& hubId) const;
    const os::Bytes* meantTable(const HubBefore* before, std::string& source) const;
    // What the run meant for `hub`, and, when that is to be left as it was, why.
    DeviceMeaning meaning(HubController& hub, const HubBefore& before, std::string& leftAsItWas) const;
    DeviceVerdict judge(Machine& machine, HubController& hub, const HubBefore& before, std::string& leftAsItWas) const;

    std::wstring program_;
    std::wstring commandLine_;
    RequestStats requestsBefore_;
    std::optional<MeantFirmware> firmware_;
    std::string firmwareProblem_;
    std::shared_ptr<Started> started_;  // set for a run that starts HubFlash from another program
    std::vector<HubBefore> hubs_;
};

}  // namespace sim
