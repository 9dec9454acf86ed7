#include "hubsetup/hubsetup_run.h"

#include "common/byte_order.h"
#include "os/files.h"
#include "os/processes.h"
#include "os/registry.h"
#include "os/resources.h"
#include "os/ui.h"

namespace hubsetup {
namespace {

// Ends in ".\" so that the INF name can be appended directly, giving ".\vlmrufdriver.inf". The
// path is relative, so the command depends on being started with the driver folder.
constexpr wchar_t kSetupCommand[] = L"setupapi,InstallHinfSection DefaultInstall 132 .\\";
constexpr wchar_t kInstallInf[] = L"vlmrufdriver.inf";
constexpr wchar_t kUninstallInf[] = L"DeleteVlmrufdriver.inf";
constexpr wchar_t kStandInRefusal[] =
    L"This HubSetup was built with stand-ins in place of the Velmora filter driver files and cannot install "
    L"them: a stand-in registered as a USB filter would stop every USB device, keyboard and mouse included."
    L"\r\nUse a HubSetup built with the driver package.\r\n";

}  // namespace

bool HubSetupRun::standInDriverPayload() {
    os::Bytes x86, x64;
    system_.resources().find(kDriverX86Payload.type, kDriverX86Payload.id, x86);
    system_.resources().find(kDriverX64Payload.type, kDriverX64Payload.id, x64);
    return IsStandIn(x86) || IsStandIn(x64);
}

// A missing value, another registry type and a wrong size all come back as nullopt, so callers
// need not tell them apart. The size check also guards GetLe32, which reads four bytes.
std::optional<std::uint32_t> HubSetupRun::testRouteDword(const wchar_t* name) {
    std::uint32_t type = 0;
    os::Bytes value;
    if (system_.registry().queryValue(kTestRouteKey, name, type, value, 4) != 0 || type != os::kRegDword ||
        value.size() != 4) {
        return std::nullopt;
    }
    return common::GetLe32(value.data());
}

std::uint32_t HubSetupRun::setupToolRunLimitMs() {
    constexpr std::uint32_t kLimitSeconds = kSetupToolRunLimitMs / 1000;
    const std::optional<std::uint32_t> seconds =
        standInDriverPayload() ? testRouteDword(kSetupToolLimitRouteValue) : std::nullopt;
    // Comparing in seconds before multiplying keeps the product below the normal limit, so it
    // cannot overflow. With a limit of 600000 ms, for example, a value of 30 would give 30000,
    // while 600 or more would leave the limit unchanged.
    if (!seconds || *seconds >= kLimitSeconds) return kSetupToolRunLimitMs;
    log_.Wrn(L"\r\n%S:%d: the setup tool's limit shortened to %u s by the test route", "InstallFilterDriver", __LINE__,
             *seconds);
    return *seconds * 1000;
}

bool HubSetupRun::driverPayloadInstallable() {
    if (!standInDriverPayload()) return true;
    const std::optional<std::uint32_t> route = testRouteDword(kTestRouteValue);
    const bool testRoute = route && *route == 1;
    if (testRoute) {
        log_.Wrn(L"\r\n%S:%d: installing the stand-in driver files by the test route", "InstallFilterDriver", __LINE__);
        return true;
    }
    log_.Err(L"\r\n%S:%d: the driver payloads are stand-ins: not installed", "InstallFilterDriver", __LINE__);
    if (!bSilent_) system_.ui().messageBox(kStandInRefusal, L"Error", os::kMbOk | os::kMbIconError);
    return false;
}

// The order matters: the launch needs rundll32 and the INF in the driver folder, so unpacking
// comes first. The first failing step ends the installation with -1, and this method takes back
// nothing that earlier steps did.
int HubSetupRun::InstallFilterDriver(const std::wstring& T) {
    constexpr char kOperation[] = "InstallFilterDriver";
    log_.Err(L"\r\n%S:%d: InstallFilterDriver [%s],", kOperation, __LINE__, T);
    if (!driverPayloadInstallable()) return -1;
    if (nLoadFilterDriverLib(T) != 0) {
        log_.Err(L"\r\n%S:%d: LoadFilterDriverLib failed[%ls],", kOperation, __LINE__, T);
        return -1;
    }
    if (nLoadFWUpdateLib(T) != 0) {
        log_.Err(L"\r\n%S:%d: nLoadFWUpdateLib failed[%ls],", kOperation, __LINE__, T);
        return -1;
    }
    if (Launch_INF(T) != 0) {
        log_.Err(L"\r\n%S:%d: Launch_INF failed[%ls],", kOperation, __LINE__, T);
        return -1;
    }
    // Reached only when the setup command returned 0, so the flag does not cover an installation
    // that stopped halfway.
    installedFilterDriver_ = true;
    return 0;
}

int HubSetupRun::UnInstallFilterDriver(const std::wstring& T) {
    constexpr char kOperation[] = "UnInstallFilterDriver";
    log_.Err(L"\r\n%S:%d: UnInstallFilterDriver [%ls],", kOperation, __LINE__, T);
    // The clean-up has removed the rundll32 of the installation; the removal unpacks it again, so that
    // it too runs the one this run wrote.
    for (const Payload* payload : kUninstallPayloads) {
        if (writePayload(T, *payload, kOperation) != 0) return -1;
    }
    if (Launch_DelINF(T) != 0) {
        log_.Err(L"\r\n%S:%d: Launch_INF failed[%ls],", kOperation, __LINE__, T);
        return -1;
    }
    return 0;
}

int HubSetupRun::Launch_INF(const std::wstring& T) { return launchSetupCommand(T, kInstallInf, true, "Launch_INF"); }

int HubSetupRun::Launch_DelINF(const std::wstring& T) {
    return launchSetupCommand(T, kUninstallInf, false, "Launch_DelINF");
}

// Returns 0 on success. Any other value is -1 for redirection that could not be disabled, the
// child's exit code, the timeout code, or the system error of a failed start; the callers here
// merely test for non-zero.
int HubSetupRun::launchSetupCommand(const std::wstring& T, const wchar_t* infName, bool copyDriverFirst,
                                    const char* operation) {
    common::Wow64Redirection redirection(system_, log_, operation);
    if (helpers_.IsWow64() && !redirection.disable()) {
        // Under WOW64 the INF would install into the 32-bit view of the system folder.
        return -1;
    }
    const std::wstring F = driverFolder(T);
    if (copyDriverFirst) {
        // For a 32-bit program on 64-bit Windows the system folder is redirected to its 32-bit
        // counterpart, so this copy too has to come after the redirection was disabled. A failed
        // copy is logged and the INF still runs; its result is the one returned.
        const std::wstring target = system_.files().systemDirectory() + L"\\drivers\\" + kDriverFileName;
        if (!system_.files().copyFile(F + L"\\amd64\\" + kDriverFileName, target, false)) {
            log_.Err(L"\r\n%S:%d:   CopyFile failed, Erroe=%d", operation, __LINE__, system_.lastError());
        }
    }
    // rundll32 runs as administrator: it is the one this run wrote, started by its full path, never
    // whichever rundll32.exe the search order would find first.
    const std::wstring command = L"\"" + F + L"\\rundll32.exe\" " + kSetupCommand + infName;
    int result = 0;
    if (auto child = system_.processes().start(command, F)) {
        // The exit code is read only when the child ended within the limit; after a timeout the
        // fixed code stands in for it.
        result = waitWithinLimit(*child, setupToolRunLimitMs(), os::kErrorTimeout, L"rundll32", operation)
                     ? static_cast<int>(child->exitCode())
                     : static_cast<int>(os::kErrorTimeout);
    } else {
        result = static_cast<int>(system_.lastError());
    }
    // Comes after the wait, so redirection stays off while the child is started and waited for.
    redirection.revert([this](const std::wstring& text, std::uint32_t buttons) {
        system_.ui().messageBox(text, kCaption, buttons | os::kMbIconError);
    });
    return result;
}

}  // namespace hubsetup
