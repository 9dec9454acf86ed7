/*
 * Offers two ways to restart a device and a check for text bound for a command line. The property
 * change goes through the given set and reports its result, while the tool run returns nothing and
 * shows a failed start only in the log. RunDeviceConsole puts the parameters on the command line
 * as they come, so a hardware id has to pass IsPlainHardwareId before it is built into them.
 */
#include "common/device_restart.h"

#include "common/wformat.h"
#include "os/processes.h"
#include "os/threads.h"

namespace common {
namespace {

// How long the device console tool may take over one restart before the program goes on without it.
constexpr std::uint32_t kDeviceConsoleRunLimitMs = 12'000'000;
// After the tool has restarted a device: time for the device to start again.
constexpr std::uint32_t kAfterDeviceConsoleMs = 500;

}  // namespace

bool bChangeDeviceStatus(os::System& system, DebugLog& log, os::DeviceInfoSet& set, const os::DeviceInfoElement& device,
                         std::uint32_t state, const char* operation) {
    bool result = true;
    for (const std::uint32_t scope : {os::kDicsFlagGlobal, os::kDicsFlagConfigSpecific}) {
        if (!set.setPropertyChangeParams(device, state, scope, 0)) {
            log.Err(L"\r\n%S:%d: SetupDiSetClassInstallParams Fail , dwErrorCode %d", operation, __LINE__,
                    system.lastError());
            result = false;
        }
        // Called even when the parameters above were refused, so one scope can log two failures; a
        // failure in the first scope does not keep the second from being tried, but the result
        // stays false.
        if (!set.callClassInstaller(os::kDifPropertyChange, device)) {
            log.Err(L"\r\n%S:%d: SetupDiCallClassInstaller Fail , dwErrorCode %d", operation, __LINE__,
                    system.lastError());
            result = false;
        }
    }
    return result;
}

void RunDeviceConsole(os::System& system, DebugLog& log, const std::wstring& folder, const std::wstring& parameters,
                      const char* operation) {
    const std::wstring tool = FormatWide(L"%s\\%s", folder, kDeviceConsoleFileName);
    std::unique_ptr<os::ChildProcess> console = system.processes().shellExecute(tool, parameters, true);
    if (console) {
        // Blocks the calling thread for up to 200 minutes. The wait's result is not looked at, so
        // an overrun goes on to the same pause as a finished run.
        console->wait(kDeviceConsoleRunLimitMs);
    } else {
        log.Err(L"\r\n%S:%d: ShellExecuteEx[%s %s] Fail , dwErrorCode %d", operation, __LINE__, tool, parameters,
                system.lastError());
    }
    system.threads().sleep(kAfterDeviceConsoleMs);
}

// A blank or tab would split the id, a quote would regroup the words, and "*" or "?" would match
// other devices: "USB\VID_1234&PID_5678" passes, "USB\VID_1234*" and an empty id do not.
bool IsPlainHardwareId(const std::wstring& id) {
    return !id.empty() && id.find_first_of(L" \t\"*?") == std::wstring::npos;
}

}  // namespace common
