// Restarting a device in the Windows device tree, so that its driver stack is built again: through the
// class installer's property change, or, where the class installer refuses a 32-bit program (64-bit
// Windows), through the 64-bit device console tool that the installer unpacks beside HubFlash.
#pragma once

#include <cstdint>
#include <string>

#include "common/debug_log.h"
#include "os/pnp.h"
#include "os/system.h"

namespace common {

constexpr wchar_t kDeviceConsoleFileName[] = L"devconAMD64.exe";

// The class installer's property change with `state`, first for all hardware profiles, then for the current
// one; both are tried. False when a call failed; each failure is logged under `operation`.
bool bChangeDeviceStatus(os::System& system, DebugLog& log, os::DeviceInfoSet& set, const os::DeviceInfoElement& device,
                         std::uint32_t state, const char* operation);

// Runs the device console tool of `folder` with `parameters`, hidden, waits for it within its limit and then
// gives the device time to start. A tool that cannot be started is logged under `operation`.
void RunDeviceConsole(os::System& system, DebugLog& log, const std::wstring& folder, const std::wstring& parameters,
                      const char* operation);

// A hardware id that may go onto the tool's command line: one that could split into more words or widen its
// own pattern may not.
bool IsPlainHardwareId(const std::wstring& id);

}  // namespace common
