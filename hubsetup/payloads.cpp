/*
 * Ties each file to unpack to its resource type and number, its path and its failure log.
 * HubSetupRun::writePayload takes one entry at a time, finds the resource, makes the folders on
 * the path and writes the bytes. IsStandIn judges a payload by its content, not by its entry here.
 */
#include "hubsetup/payloads.h"

#include <algorithm>
#include <cstring>

namespace hubsetup {

// The conversions take the operation name, the source line and the system error, in the order
// writePayload passes them.
const Payload kHubFlashPayload{L"EXE", 135, L"\\HubFlash.exe ", L"\r\n%S:%d: HubFlash.exe, WriteFile Failed, Erroe=%d"};
const Payload kFirmwarePayload{L"BIN", 136, L"\\VLM473xFW.bin", L"\r\n%S:%d:  Load bin file WriteFile Failed, Erroe=%d"};
const Payload kDeviceConsolePayload{L"EXE", 148, L"\\devconAMD64.exe ",
                                    L"\r\n%S:%d: DEVCONAMD64FILE.exe, WriteFile Failed, Erroe=%d"};
const Payload kInstallInfPayload{L"INF", 139, L"\\FilterDriver\\vlmrufdriver.inf",
                                 L"\r\n%S:%d: Load Filter Driver inf, WriteFile Failed, Erroe=%d"};
const Payload kDriverX86Payload{L"SYS", 141, L"\\FilterDriver\\i386\\vlmrufdriver.sys",
                                L"\r\n%S:%d: Load Load Filter Driver i368/vlmrufdriver.sys, WriteFile Failed, Erroe=%d"};
// Shares its file name with the x86 driver, so the folder keeps the two apart;
// nLoadFilterDriverLib unpacks both without testing the architecture.
const Payload kDriverX64Payload{L"SYS", 142, L"\\FilterDriver\\amd64\\vlmrufdriver.sys",
                                L"\r\n%S:%d: Load Filter Driver amd64/vlmrufdriver.sys, WriteFile Failed, Erroe=%d"};
const Payload kRundllPayload{L"EXE", 146, L"\\FilterDriver\\rundll32.exe",
                             L"\r\n%S:%d:  Load rundll32, WriteFile Failed, Erroe=%d"};
const Payload kSupportLibraryPayload{L"DLL", 147, L"\\FilterDriver\\k9371937.DLL",
                                     L"\r\n%S:%d: Load k9371937.DLL, WriteFile Failed, Erroe=%d"};
const Payload kRuntimeLibraryPayload{L"DLL", 145, L"\\FilterDriver\\msvcrtd.dll",
                                     L"\r\n%S:%d:  Load msvcrtd.dll, WriteFile Failed, Erroe=%d"};
const Payload kUninstallInfPayload{L"INF", 149, L"\\FilterDriver\\DeleteVlmrufdriver.inf",
                                   L"\r\n%S:%d: Load Filter Driver inf, WriteFile Failed, Erroe=%d"};

// The last three are also unpacked by nLoadFilterDriverLib; the uninstall INF is not.
const Payload* const kUninstallPayloads[4] = {&kUninstallInfPayload, &kRundllPayload, &kSupportLibraryPayload,
                                              &kRuntimeLibraryPayload};

bool IsStandIn(const os::Bytes& payload) {
    const char* mark = kStandInMark;
    // strlen leaves out the terminating zero, so the mark also matches in mid-text; an empty
    // payload gives false.
    return std::search(payload.begin(), payload.end(), mark, mark + std::strlen(mark)) != payload.end();
}

}  // namespace hubsetup
