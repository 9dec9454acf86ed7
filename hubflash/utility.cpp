/*
 * Sets up the state that the update threads share, and settles it again at the end of the run.
 * Construction creates the locks and the stop event, clears the settings, derives the program
 * folder from the module path and only then turns WOW64 redirection off. During the run, paths of
 * registry files are collected and the configuration table is exchanged as whole copies, both
 * under locks. The teardown imports the collected files one after another, turns redirection back
 * on and clears the settings.
 */
#include "hubflash/utility.h"

#include "hubflash/message_box_types.h"
#include "common/child_wait.h"
#include "common/optional_lock_guard.h"
#include "hubflash/registry_file_import.h"
#include "os/files.h"
#include "os/processes.h"
#include "os/threads.h"
#include "os/ui.h"

namespace hubflash {
namespace {

constexpr char kConstructor[] = "Utility::Utility";
constexpr char kTeardown[] = "Utility::vTeardown";
constexpr std::uint32_t kLockSpinCount = 0x80000400u;
// GetModuleFileNameW was always given room for this many characters.
constexpr std::size_t kModulePathChars = 255;
// "regedit /s" imports a file of a few values in well under a second; one still running after a minute
// waits for something that will not come (a prompt on a desktop nobody sees) and would keep the program
// from ending.
constexpr std::uint32_t kRegistryEditorLimitMs = 60 * 1000;
constexpr std::uint32_t kEditorEndCode = 1;

}  // namespace

// Members are built in the order the class declares them, not the order written here. The download
// lock must be declared before m_FirmwareDownloads, which takes its raw pointer. pCVlmrUSBLib is
// built before system_ and log_, so it is given the constructor's parameters rather than those
// members.
Utility::Utility(os::System& system, common::DebugLog& log, CVLMRFILTER0& VLMRFILTER0, CVLMRFILTER0& VLMRFILTER1)
    : ProcessHelpers(system, log, kProgramFileName, "Utility"),
      SystemHelpers(system, log, "Utility"),
      m_UpdateFirmwareCriticalSection(system.threads().createLock(kLockSpinCount)),
      m_FirmwareDownloads(system.threads(), m_UpdateFirmwareCriticalSection.get()),
      pCVlmrUSBLib(*this, system, log, VLMRFILTER0),
      system_(system),
      log_(log),
      usbWalk_(system, log, *this, "Utility", common::UsbWalkForm{},
               common::UsbWalkEvents{[this](const common::UsbHubOnPort& hub) { return bHubOnPort(hub); },
                                     [this] { bScanForHardwaeChanges(); }, {}}),
      m_Wow64Redirection(system, log, kConstructor),
      VLMRFILTER0_(VLMRFILTER0),
      VLMRFILTER1_(VLMRFILTER1) {
    log_.vDEBUG_Initial_printf();
    // A lock that could not be created is logged and stays null; construction goes on.
    if (!m_UpdateFirmwareCriticalSection) {
        log_.Err(L"\r\n%S:%d: Utility: InitializeCriticalSectionAndSpinCount m_UpdateFirmwareCriticalSection Fail, "
                 L"ErrorCode %d ",
                 kConstructor, __LINE__, system_.lastError());
    }
    m_EnumCriticalSection = system_.threads().createLock(kLockSpinCount);
    if (!m_EnumCriticalSection) {
        log_.Err(L"\r\n%S:%d: Utility: InitializeCriticalSectionAndSpinCount m_EnumCriticalSection Fail, ErrorCode %d ",
                 kConstructor, __LINE__, system_.lastError());
    }
    m_VerifyFWCriticalSection = system_.threads().createLock(kLockSpinCount);
    if (!m_VerifyFWCriticalSection) {
        log_.Err(L"\r\n%S:%d: Utility: InitializeCriticalSectionAndSpinCount m_VerifyFWCriticalSection Fail, ErrorCode %d ",
                 kConstructor, __LINE__, system_.lastError());
    }
    // Manual reset, initially unset: one set ends the waits of all workers, and waits begun later
    // see it too.
    m_hStopEvent = system_.threads().createEvent(true, false);
    registryFilesLock_ = system_.threads().createLock(kLockSpinCount);
    configTableLock_ = system_.threads().createLock(kLockSpinCount);
    // Must follow the creation of configTableLock_, which it takes.
    vClearSettings();

    const std::wstring modulePath = system_.files().modulePath().substr(0, kModulePathChars);
    const std::size_t slash = modulePath.rfind(L'\\');
    // Keeps the folder without its trailing backslash: "C:\Tools\HubFlash.exe" gives "C:\Tools". A
    // path with no backslash is kept whole.
    m_szCurDir = slash == std::wstring::npos ? modulePath : modulePath.substr(0, slash);
    m_llPerformanceFrequency = system_.threads().performanceFrequency();

    // From here on the system folder is the native one, where the 64-bit driver files live.
    m_Wow64Redirection.disable();
    // The lambda looks up the box at each call, so one set later through setMessageBox is used as
    // well.
    setPlainMessageBox([this](const std::wstring& text, std::uint32_t flags) { box(text, flags, kBoxPlain); });
}

// Does not call vTeardown: whoever ends the run must do so, or the noted registry files are not
// imported.
Utility::~Utility() = default;

void Utility::setMessageBox(MessageBoxByType box) { messageBox_ = std::move(box); }

int Utility::box(const std::wstring& text, std::uint32_t flags, int type) {
    if (messageBox_) return messageBox_(text, flags, type);
    // Used until a box has been set; the type is dropped here, as the system box has no use for
    // it.
    return system_.ui().messageBox(text, L"", flags);
}

void Utility::vClearSettings() {
    {
        // The lock covers just the selector and the two tables. The texts and flags below are
        // written without it, so no worker may be using them during this call.
        common::OptionalLockGuard guard(configTableLock_.get());
        m_ucSelectConfigType = 1;
        m_ucDefaultConfigTable.fill(0);
        m_ucConfigTableBuffer.fill(0);
    }
    strVID_Indetify.clear();
    strPID30_Indetify.clear();
    strPID20_Indetify.clear();
    strManuString_Indetify.clear();
    m_Settings = common::UpdateSettings{};
    m_bCheckManuString = 0;
    m_bAssignHubNumber = 0;
    m_ucAssignHubNumber = 0;
}

void Utility::vNoteRegistryFileWritten(const std::wstring& path) {
    common::OptionalLockGuard guard(registryFilesLock_.get());
    // Duplicates are kept. At teardown the second entry is skipped if the first import already
    // deleted the file.
    m_RegistryFilesWritten.push_back(path);
}

std::vector<std::wstring> Utility::registryFilesWritten() const {
    common::OptionalLockGuard guard(registryFilesLock_.get());
    return m_RegistryFilesWritten;
}

ConfigTable Utility::ConfigTableBuffer() const {
    common::OptionalLockGuard guard(configTableLock_.get());
    // The copy is made before the guard releases the lock, so a worker gets one complete table
    // even if another is being stored.
    return m_ucConfigTableBuffer;
}

void Utility::vSetConfigTableBuffer(const ConfigTable& table) {
    common::OptionalLockGuard guard(configTableLock_.get());
    m_ucConfigTableBuffer = table;
}

void Utility::vTeardown() {
    if (tornDown_) return;
    // Set before the work starts, so a repeated call returns at once, even after an import failed.
    tornDown_ = true;

    // Works on a copy, so the list's lock is not held while the editors are waited for.
    std::vector<std::wstring> files = registryFilesWritten();
    for (const std::wstring& path : files) {
        int err = 0;
        if (system_.files().access(path, os::kAccessExists, &err) != 0) continue;
        std::unique_ptr<os::ChildProcess> editor = ImportRegistryFile(system_, m_szCurDir, path);
        if (!editor) {
            // The file stays, so that what it holds can still be imported by hand.
            log_.Err(L"\r\n%S:%d: regedit.exe not started, strRegFile[%s], dwErrorCode %d", kTeardown, __LINE__, path,
                     system_.lastError());
            continue;
        }
        // The limit applies to each file separately: three stuck editors can hold up the program's
        // end for about three minutes.
        const common::ChildWait wait = common::WaitWithinLimit(system_, *editor, kRegistryEditorLimitMs, kEditorEndCode);
        if (wait != common::ChildWait::Ended) {
            // What the editor made of the file is unknown: it stays, to be imported by hand.
            log_.Err(L"\r\n%S:%d: regedit.exe did not end within %u s, %ls, strRegFile[%s] kept, dwErrorCode %d",
                     kTeardown, __LINE__, kRegistryEditorLimitMs / 1000, common::OverrunText(wait), path,
                     system_.lastError());
            continue;
        }
        // Reached only when the editor ended by itself within the limit. A failed deletion is
        // logged and the loop goes on to the next file.
        if (!system_.files().deleteFile(path)) {
            log_.Err(L"\r\n%S:%d: DeleteFile strRegFile[%s] Failed, dwErrorCode %d", kTeardown, __LINE__, path,
                     system_.lastError());
        }
    }
    // Comes after the loop, so the editors are started before redirection is switched back.
    m_Wow64Redirection.revert(
        [this](const std::wstring& text, std::uint32_t flags) { box(text, flags, kBoxError); });
    vClearSettings();
}

}  // namespace hubflash
