// One run of HubSetup: the state the installer keeps for the whole process, and its operations.
// One straight pass (wWinMain): unpack HubFlash and the firmware image, make sure the filter driver is
// registered and current (installing it when not), run HubFlash with the installer's command line, fetch
// its version file on request, clean up, remove the driver this run installed, offer a restart.
//
// Exit codes: HubFlash's; 0 after "/bin" and after a fetched version file; 1 when the user declines, the
// version file cannot be fetched or HubFlash had to be ended (below); 2 when HubFlash cannot be started;
// -1 when the working folder cannot be made anew, the driver cannot be installed or removed (a stand-in
// driver included, a setup run that had to be ended), the driver it installed did not start on the maker's
// hubs (it is removed again at once), or file-system redirection cannot be handled.
//
// Every child is waited for within a limit, and ended when it overruns it:
// - rundll32 (the setup API on the driver package) copies one file and writes a few registry values in
//   seconds. Still running after kSetupToolRunLimitMs it is waiting for an answer that will not come (a
//   prompt for a missing source file, a question on a desktop nobody sees); the installation or removal
//   has failed.
// - HubFlash ends by itself: its watchdog stops the update after about 260 s and a silent run ends at
//   once; interactively it waits for the person's OK. Still running after kHubFlashRunLimitMs it hangs.
//   The limit lies below the 200 minutes the bridge updater waits for this installer, so the clean-up
//   and the driver's removal still happen within them.
//
// The operations are split over files by concern: hubsetup_flow.cpp (the pass), payload_writer.cpp
// (unpacking), filter_driver_setup.cpp (installing and removing the driver).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/debug_log.h"
#include "common/system_helpers.h"
#include "hubsetup/payloads.h"
#include "os/pnp.h"
#include "os/processes.h"
#include "os/system.h"

namespace hubsetup {

// Exit codes of the installer's own making.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitDeclined = 1,  // also: the version file could not be fetched
    kExitHubFlashNotStarted = 2,
    kExitHubFlashUnfinished = 1,  // HubFlash overran its limit and was ended
    kExitFailed = -1,
};

constexpr std::uint32_t kSetupToolRunLimitMs = 10u * 60 * 1000;
constexpr std::uint32_t kHubFlashRunLimitMs = 180u * 60 * 1000;

constexpr wchar_t kCaption[] = L"Velmora USB 3.0 Controller Firmware Update Tool";
constexpr wchar_t kDriverVersion[] = L"1.0.5.0";
// The test routes of a build with stand-in driver files, DWORDs under one key: kTestRouteValue = 1 lets it
// install them (see driverPayloadInstallable); kSetupToolLimitRouteValue, in seconds, shortens the setup
// tool's limit, so that a test of the limit need not wait ten minutes (a longer one is ignored).
constexpr wchar_t kTestRouteKey[] = L"SOFTWARE\\Velmora\\HubSetup";
constexpr wchar_t kTestRouteValue[] = L"InstallStandInDriver";
constexpr wchar_t kSetupToolLimitRouteValue[] = L"SetupToolRunLimitSeconds";

class HubSetupRun {
public:
    explicit HubSetupRun(os::System& system);
    HubSetupRun(const HubSetupRun&) = delete;
    HubSetupRun& operator=(const HubSetupRun&) = delete;

    // The whole pass; returns the exit code (or ends the process early through the seam).
    int wWinMain(const std::wstring& commandLine);

    // Payload unpacking; T is the temporary folder (it ends with a backslash). 0 or -1.
    int nLoadFWUpdateLib(const std::wstring& T);
    int nLoadFilterDriverLib(const std::wstring& T);
    // Driver installation and removal: 0 or -1.
    int InstallFilterDriver(const std::wstring& T);
    int UnInstallFilterDriver(const std::wstring& T);
    // rundll32's exit code, the system error when it cannot be started, -1 when redirection cannot be
    // handled under WOW64.
    int Launch_INF(const std::wstring& T);
    int Launch_DelINF(const std::wstring& T);

    bool g_bInstalledFilterDriver() const { return installedFilterDriver_; }
    common::DebugLog& log() { return log_; }

private:
    // --- unpacking ---
    int writePayload(const std::wstring& T, const Payload& payload, const char* operation);
    void ensureFolder(const std::wstring& folder);
    // Switches power saving off for the maker's hubs once the driver package is unpacked.
    void switchOffHubPowerSaving();

    // --- driver ---
    // The stand-in refusal: true when the driver payloads are the real driver, or a test route allows
    // stand-ins (the registry value kTestRouteValue under kTestRouteKey, which only an administrator can
    // set and no product machine has).
    bool driverPayloadInstallable();
    bool standInDriverPayload();
    // A DWORD of the test routes' key; none when it is absent or no DWORD.
    std::optional<std::uint32_t> testRouteDword(const wchar_t* name);
    // kSetupToolRunLimitMs, or the shorter limit a test route sets for a build with stand-ins.
    std::uint32_t setupToolRunLimitMs();
    int launchSetupCommand(const std::wstring& T, const wchar_t* infName, bool copyDriverFirst, const char* operation);
    // Removes the driver this run installed, and what the removal unpacked for it; 0 or -1.
    int nRemoveInstalledDriver(const std::wstring& T);

    // --- whether the installed driver starts (filter_driver_check.cpp) ---
    // True when the filter device object of one of the maker's hubs appears within a bounded wait after the
    // hubs were restarted, or when none of the maker's hubs is on the bus. Otherwise the driver is removed
    // again at once, the hubs restarted without it, and the run says so (log, and a box unless silent).
    bool bFilterDriverStarts(const std::wstring& T);
    // Restarts each present hub of the maker; returns how many there were.
    int restartMakersHubs(const std::wstring& T);
    bool bAnyFilterDeviceObject();
    void forEachMakersHub(const std::function<void(os::DeviceInfoSet& set, const os::DeviceInfoElement& device)>& visit);

    // --- the pass (hubsetup_flow.cpp) ---
    int runPass(const std::wstring& commandLine);
    // Removes whatever an earlier run (or anybody else) left in the working folder and creates it anew:
    // elevated programs start there and load libraries from there. False, said in the log and, unless
    // silent, in a box, when that cannot be done.
    bool bMakeFreshWorkingFolder(const std::wstring& W);
    bool ask(const std::wstring& text, std::uint32_t buttons, int declined);
    bool ensureDriverInstalled(const std::wstring& T);
    std::wstring installedDriverVersion();
    int runHubFlash(const std::wstring& T);
    // Waits for a child within its limit; a child that overruns it is ended with `endCode`. True when it
    // ended by itself.
    bool waitWithinLimit(os::ChildProcess& child, std::uint32_t limitMs, std::uint32_t endCode,
                         const wchar_t* program, const char* operation);
    void cleanUp(const std::wstring& W);
    void offerRestart();
    std::wstring workingFolder(const std::wstring& T) const { return T + kWorkingFolderName; }
    std::wstring driverFolder(const std::wstring& T) const { return workingFolder(T) + kDriverFolder; }

    os::System& system_;
    common::DebugLog log_;
    common::SystemHelpers helpers_;
    bool bOutputVersionFile_ = false;
    bool bSilent_ = false;
    bool bKeepFilterDriver_ = false;
    bool installedFilterDriver_ = false;  // g_bInstalledFilterDriver
    std::wstring workingCommandLine_;
};

}  // namespace hubsetup
