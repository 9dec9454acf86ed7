// What HubSetup carries as typed, numbered resources of its own program file, and where each goes.
//
// W is the working folder (temporary folder + "VLM473xFW"), F = W + "\FilterDriver":
//   "EXE" 135  HubFlash                      W\HubFlash.exe
//   "BIN" 136  firmware image                W\VLM473xFW.bin
//   "EXE" 148  64-bit device-console tool    W\devconAMD64.exe            (only under WOW64)
//   "INF" 139  install INF                   F\vlmrufdriver.inf
//   "SYS" 141  filter driver, x86            F\i386\vlmrufdriver.sys
//   "SYS" 142  filter driver, x64            F\amd64\vlmrufdriver.sys
//   "EXE" 146  rundll32                      F\rundll32.exe
//   "DLL" 147  support library               F\k9371937.DLL
//   "DLL" 145  debug C runtime library       F\msvcrtd.dll
//   "INF" 149  uninstall INF                 F\DeleteVlmrufdriver.inf
// The program file and the device-console tool are named with a trailing blank, which Windows drops
// when it creates, runs or deletes them.
//
// A build without the outside components carries stand-ins: files that hold kStandInMark and say what
// they replace. A stand-in driver must never become an upper filter of the USB classes on a
// real PC: every USB device, keyboard and mouse included, would fail to start.
#pragma once

#include <string>

#include "os/types.h"

namespace hubsetup {

struct Payload {
    const wchar_t* type;
    int id;
    const wchar_t* path;  // below W
    const wchar_t* writeFailure;  // the error log of a failed write
};

// Every stand-in file holds these bytes (resources/stand-ins).
constexpr char kStandInMark[] = "HUBSETUP STAND-IN";

constexpr wchar_t kWorkingFolderName[] = L"VLM473xFW";
constexpr wchar_t kDriverFolder[] = L"\\FilterDriver";
constexpr wchar_t kDriverFileName[] = L"vlmrufdriver.sys";
constexpr wchar_t kVersionFileName[] = L"VLM473xVersion.txt";

extern const Payload kHubFlashPayload;
extern const Payload kFirmwarePayload;
extern const Payload kDeviceConsolePayload;
extern const Payload kInstallInfPayload;
extern const Payload kDriverX86Payload;
extern const Payload kDriverX64Payload;
extern const Payload kRundllPayload;
extern const Payload kSupportLibraryPayload;
extern const Payload kRuntimeLibraryPayload;
extern const Payload kUninstallInfPayload;

// What the driver's removal unpacks: the uninstall INF and rundll32 with its libraries.
extern const Payload* const kUninstallPayloads[4];

// True when the payload holds kStandInMark anywhere.
bool IsStandIn(const os::Bytes& payload);

}  // namespace hubsetup
