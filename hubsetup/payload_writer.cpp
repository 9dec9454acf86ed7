#include "hubsetup/hubsetup_run.h"

#include "hubsetup/hub_power_walk.h"
#include "os/files.h"
#include "os/resources.h"

namespace hubsetup {

int HubSetupRun::nLoadFWUpdateLib(const std::wstring& T) {
    constexpr char kOperation[] = "nLoadFWUpdateLib";
    if (writePayload(T, kHubFlashPayload, kOperation) != 0) return -1;
    if (writePayload(T, kFirmwarePayload, kOperation) != 0) return -1;
    // HubFlash restarts devices through the 64-bit tool only on 64-bit Windows.
    if (helpers_.IsWow64() && writePayload(T, kDeviceConsolePayload, kOperation) != 0) return -1;
    return 0;
}

int HubSetupRun::nLoadFilterDriverLib(const std::wstring& T) {
    constexpr char kOperation[] = "nLoadFilterDriverLib";
    for (const Payload* payload : {&kInstallInfPayload, &kDriverX86Payload, &kDriverX64Payload, &kRundllPayload,
                                   &kSupportLibraryPayload, &kRuntimeLibraryPayload}) {
        if (writePayload(T, *payload, kOperation) != 0) return -1;
    }
    switchOffHubPowerSaving();
    return 0;
}

void HubSetupRun::ensureFolder(const std::wstring& folder) {
    if (system_.files().list(folder).empty()) system_.files().createDirectory(folder);
}

int HubSetupRun::writePayload(const std::wstring& T, const Payload& payload, const char* operation) {
    os::Bytes bytes;
    const std::wstring path = workingFolder(T) + payload.path;
    if (!system_.resources().find(payload.type, payload.id, bytes)) {
        // A program built without the payload must not act as though it had unpacked it.
        log_.Err(payload.writeFailure, operation, __LINE__, system_.lastError());
        return -1;
    }
    // W, then F and the driver's architecture folders below it, as the path needs them.
    for (std::size_t at = path.find(L'\\', T.size()); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        ensureFolder(path.substr(0, at));
    }
    system_.files().deleteFile(path);
    if (!system_.files().writeFile(path, bytes)) {
        log_.Err(payload.writeFailure, operation, __LINE__, system_.lastError());
        return -1;
    }
    return 0;
}

void HubSetupRun::switchOffHubPowerSaving() {
    HubPowerWalk walk(system_, log_, helpers_, bSilent_);
    walk.switchOffMakersHubs();
}

}  // namespace hubsetup
