// The firmware image customiser ("/bin"): appends to the firmware or configuration file that lies beside
// HubSetup the trailer that names the hubs HubFlash is to update, and writes the result as the packaged
// image "VLM473xFW.bin" into the folder "External".
//
// Input: the first "*.bin" file of the program folder whose extension is exactly ".bin", else the first
// whose extension is exactly ".BIN". Its name spells the firmware version: 12 hexadecimal digits, maybe
// with "_" between them, after an optional "Config_" (which marks a configuration file, flag 1).
// Options, each searched case-sensitively in either spelling, the value after one separator:
//   /v VID, /p3 PID, /p2 PID   4 hexadecimal digits each, exactly 4 characters read
//   /f text                    the rest of the command line (at most 43 characters), so it comes last
// Output: the program folder without its last 9 characters + "\External\VLM473xFW.bin", which is the
// folder "External" beside a program folder whose own name has 8 characters. "External" is not created.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/debug_log.h"
#include "common/packaged_image.h"
#include "os/system.h"

namespace hubsetup {

constexpr wchar_t kConfigPrefix[] = L"Config_";
constexpr wchar_t kExternalFolder[] = L"\\External";

// The version bytes that the file name spells; bytes it does not spell stay 0.
std::array<std::uint8_t, common::kFirmwareVersionSize> VersionBytesFromName(const std::wstring& name);

// The ids and the manufacturer text of the options; the text is as the command line gives it (wide).
struct CustomerIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId30 = 0;
    std::uint16_t productId20 = 0;
    std::wstring manufacturer;
};
CustomerIds CustomerIdsFromCommandLine(const std::wstring& commandLine);

// Where the package goes for a program at `modulePath`; empty when the folder path is too short to
// hold the part it drops.
std::wstring CustomisedPackagePath(const std::wstring& modulePath);

// Builds the package. Every outcome returns 0: a caller tells success only by the output file.
int CreateVLM473xFWBin(os::System& system, common::DebugLog& log, const std::wstring& modulePath,
                       const std::wstring& commandLine);

}  // namespace hubsetup
