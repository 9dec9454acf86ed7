#include "hubsetup/hubsetup_run.h"

#include "common/child_wait.h"
#include "common/file_search.h"
#include "common/wformat.h"
#include "hubflash/firmware_image.h"
#include "hubflash/settings_template.h"
#include "hubsetup/firmware_customiser.h"
#include "hubsetup/folder_removal.h"
#include "hubsetup/installer_options.h"
#include "os/files.h"
#include "os/processes.h"
#include "os/ui.h"

namespace hubsetup {
namespace {

constexpr char kFunction[] = "wWinMain";

constexpr wchar_t kUpdateQuestion[] = L" Do you want to update Velmora Firmware now?\r\n";
constexpr wchar_t kRemoveDevicesQuestion[] =
    L"Remove all devices connected to the USB 3.0 ports except the USB keyboard and mouse.\r\n";
constexpr wchar_t kDriverTooOld[] =
    L"The Velmora Filter Driver is too old!\r\n Please install the newest version (1.0.5.0) of Velmora Filter "
    L"Driver.\r\n Click \"OK\" to continue install.\r\n If Not, please click \"Cancel\" button to exit\r\n";
constexpr wchar_t kRestartOffer[] =
    L" The firmware update process is successful. Please click OK to restart the system.\r\n";
constexpr wchar_t kWorkingFolderNotFresh[] =
    L"The update cannot start: what an earlier run left in\r\n%s\r\ncannot be removed.\r\n"
    L"Close the programs that use it and try again.\r\n";

}  // namespace

HubSetupRun::HubSetupRun(os::System& system) : system_(system), log_(system), helpers_(system, log_, "") {}

int HubSetupRun::wWinMain(const std::wstring& commandLine) {
    log_.vDEBUG_Initial_printf();
    common::Wow64Redirection redirection(system_, log_, kFunction);
    const bool wow64 = helpers_.IsWow64();
    int exitCode = kExitFailed;
    // Without redirection switched off a 32-bit installer would check and install the driver in the
    // wrong system folder, so nothing is done then.
    if (!wow64 || redirection.disable()) {
        exitCode = runPass(commandLine);
    } else if (!system_.wow64RedirectionFunctions().kernel32) {
        return kExitFailed;
    }
    redirection.revert([this](const std::wstring& text, std::uint32_t buttons) {
        system_.ui().messageBox(text, L"Error", buttons | os::kMbIconError);
    });
    return exitCode;
}

int HubSetupRun::runPass(const std::wstring& commandLine) {
    const std::wstring T = system_.files().tempPath();
    const std::wstring modulePath = system_.files().modulePath();

    const InstallerOptions options = ParseInstallerOptions(commandLine);
    bOutputVersionFile_ = options.bOutputVersionFile;
    bSilent_ = options.bSilent;
    bKeepFilterDriver_ = options.bKeepFilterDriver;
    workingCommandLine_ = options.workingCommandLine;
    if (bKeepFilterDriver_) log_.Msg(L"\r\n%S:%d: set do not UnInstall FilterDriver !!!!", kFunction, __LINE__);
    if (options.debugLevel) {
        log_.setLevel(*options.debugLevel);
        log_.Msg(L"\r\n%S:%d: set DEBUG_SET_LEVEL [%d] !!!!", kFunction, __LINE__, *options.debugLevel);
    }
    if (options.createBin) {
        CreateVLM473xFWBin(system_, log_, modulePath, workingCommandLine_);
        log_.Msg(L"\r\n%S:%d: setCreateVLM473xFWBin!!!!", kFunction, __LINE__);
        system_.exitProcess(kExitSuccess);
    }

    // The version file goes to the folder the installer was started in, whatever the driver installation
    // made current meanwhile.
    std::wstring startFolder = system_.files().currentDirectory();
    if (!startFolder.empty() && startFolder.back() == L'\\') startFolder.pop_back();
    const std::wstring W = workingFolder(T);
    if (!bMakeFreshWorkingFolder(W)) return kExitFailed;
    // Not verified here: the installation unpacks again and fails on its own errors.
    nLoadFWUpdateLib(T);
    if (!ensureDriverInstalled(T)) {
        // What was unpacked is of no use to anybody now.
        cleanUp(W);
        return kExitFailed;
    }

    int exitCode = runHubFlash(T);
    const bool success = exitCode == 0;
    if (bOutputVersionFile_ && exitCode == 0) {
        const std::wstring source = W + L"\\" + kVersionFileName;
        const std::wstring target = startFolder + L"\\" + kVersionFileName;
        exitCode = system_.files().copyFile(source, target, false) ? kExitSuccess : kExitDeclined;
        system_.files().deleteFile(source);
    }
    cleanUp(W);

    if (installedFilterDriver_ && !bKeepFilterDriver_ && nRemoveInstalledDriver(T) != 0) {
        log_.Err(L"\r\n%S:%d: UnInstallFilterDriver failed", kFunction, __LINE__);
        system_.exitProcess(kExitFailed);
    }
    if (success && !bSilent_) offerRestart();
    return exitCode;
}

bool HubSetupRun::bMakeFreshWorkingFolder(const std::wstring& W) {
    // Created anew by this run, so that nothing of a folder that was there, or that somebody made in its
    // place meanwhile, comes along.
    if (RemoveFolderTree(system_, W) && system_.files().createDirectory(W)) return true;
    log_.Err(L"\r\n%S:%d: the working folder [%ls] cannot be made anew, dwErrorCode %d", kFunction, __LINE__, W,
             system_.lastError());
    if (!bSilent_) {
        system_.ui().messageBox(common::FormatWide(kWorkingFolderNotFresh, W), kCaption, os::kMbOk | os::kMbIconError);
    }
    return false;
}

int HubSetupRun::nRemoveInstalledDriver(const std::wstring& T) {
    log_.Msg(L"\r\n%S:%d: UnInstall FilterDriver !!!!", kFunction, __LINE__);
    const int removed = UnInstallFilterDriver(T);
    // Unpacked only for the removal; nothing of the run stays in the temporary folder.
    const std::wstring W = workingFolder(T);
    for (const Payload* payload : kUninstallPayloads) system_.files().deleteFile(W + payload->path);
    system_.files().removeDirectory(W + kDriverFolder);
    system_.files().removeDirectory(W);
    return removed;
}

bool HubSetupRun::ask(const std::wstring& text, std::uint32_t buttons, int declined) {
    if (bSilent_) return true;
    return system_.ui().messageBox(text, kCaption, buttons | os::kMbIconWarning) != declined;
}

bool HubSetupRun::ensureDriverInstalled(const std::wstring& T) {
    const auto install = [&] {
        if (InstallFilterDriver(T) != 0) {
            log_.Err(L"\r\n%S:%d: InstallFilterDriver failed", kFunction, __LINE__);
            return false;
        }
        return bFilterDriverStarts(T);
    };
    if (!helpers_.bIsInstallVlmrFilterDriverFromRegistry()) {
        if (!ask(kUpdateQuestion, os::kMbYesNo, os::kIdNo)) system_.exitProcess(kExitDeclined);
        if (!ask(kRemoveDevicesQuestion, os::kMbYesNo, os::kIdNo)) system_.exitProcess(kExitDeclined);
        if (!install()) return false;
    }
    if (installedDriverVersion() != kDriverVersion) {
        if (!ask(kDriverTooOld, os::kMbOkCancel, os::kIdCancel)) system_.exitProcess(kExitDeclined);
        if (!install()) return false;
    }
    return true;
}

std::wstring HubSetupRun::installedDriverVersion() {
    const std::wstring relative = std::wstring(L"\\drivers\\") + kDriverFileName;
    std::vector<std::wstring> candidates{system_.files().systemDirectory() + relative};
    if (helpers_.IsWow64()) candidates.push_back(L"C:\\Windows\\SysWOW64" + relative);
    for (const std::wstring& path : candidates) {
        if (system_.files().access(path, os::kAccessExists, nullptr) == 0 &&
            system_.files().access(path, os::kAccessReadWrite, nullptr) == 0) {
            return helpers_.vGetFileVersionInfo(path);
        }
    }
    return {};
}

int HubSetupRun::runHubFlash(const std::wstring& T) {
    // The program path is quoted: the temporary folder lies under the user's folder, and with a blank
    // in the user name Windows would otherwise try "C:\Users\First.exe" first. HubFlash skips a quoted
    // program name.
    const std::wstring command = L"\"" + workingFolder(T) + L"\\HubFlash.exe\" " + workingCommandLine_;
    auto child = system_.processes().start(command, T);
    log_.Msg(L"\r\n%S:%d: CreateProcess[%ls],dwError=%d", kFunction, __LINE__, command, system_.lastError());
    if (!child) return kExitHubFlashNotStarted;
    const int exitCode = waitWithinLimit(*child, kHubFlashRunLimitMs, kExitHubFlashUnfinished, L"HubFlash", kFunction)
                             ? static_cast<int>(child->exitCode())
                             : kExitHubFlashUnfinished;
    log_.Msg(L"\r\n%S:%d: GetExitCodeProcess[%ls],dwError=%d", kFunction, __LINE__, command, exitCode);
    return exitCode;
}

bool HubSetupRun::waitWithinLimit(os::ChildProcess& child, std::uint32_t limitMs, std::uint32_t endCode,
                                  const wchar_t* program, const char* operation) {
    const common::ChildWait wait = common::WaitWithinLimit(system_, child, limitMs, endCode);
    if (wait == common::ChildWait::Ended) return true;
    // Ended or not, the run goes on without it: a child that could not be ended is left to the user.
    log_.Err(L"\r\n%S:%d: %ls did not end within %u s, %ls, dwErrorCode %d", operation, __LINE__, program,
             limitMs / 1000, common::OverrunText(wait), system_.lastError());
    return false;
}

void HubSetupRun::cleanUp(const std::wstring& W) {
    os::FileSystem& files = system_.files();
    files.deleteFile(W + kHubFlashPayload.path);
    files.deleteFile(W + kFirmwarePayload.path);
    const std::wstring leftImage = common::FindFileWithExactExtension(files, W + L"\\*.bin");
    if (!leftImage.empty()) files.deleteFile(W + L"\\" + leftImage);
    for (const Payload* payload : {&kInstallInfPayload, &kRundllPayload, &kSupportLibraryPayload,
                                   &kRuntimeLibraryPayload, &kDriverX86Payload, &kDriverX64Payload}) {
        files.deleteFile(W + payload->path);
    }
    const std::wstring F = W + kDriverFolder;
    files.removeDirectory(F + L"\\i386");
    files.removeDirectory(F + L"\\amd64");
    files.removeDirectory(F);
    if (helpers_.IsWow64()) files.deleteFile(W + kDeviceConsolePayload.path);
    // What HubFlash writes into its own folder: the settings file of every start and its working image.
    // Export files that the caller asked HubFlash for are kept, and with them their folder and W.
    files.deleteFile(W + L"\\" + hubflash::kSettingsFileName);
    files.deleteFile(hubflash::TempBinDataFilePath(W));
    files.removeDirectory(W + L"\\" + hubflash::kTempFolderName);
    files.removeDirectory(W);
}

void HubSetupRun::offerRestart() {
    if (system_.ui().messageBox(kRestartOffer, kCaption, os::kMbOkCancel | os::kMbIconWarning) == os::kIdCancel) return;
    if (system_.enableShutdownPrivilege()) system_.restartSystem();
}

}  // namespace hubsetup
