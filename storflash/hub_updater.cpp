// Excute473 of CStorFlashDlg: for "/E:", the hub updater HubSetup, carried as resource "EXE" 132, is
// written as the hidden file "473.exe" into the current folder and run, before the bridge's version is
// checked; a hub update that failed fails the run once the bridge's version is found running.
#include "common/child_wait.h"
#include "common/wformat.h"
#include "hubflash/exit_codes.h"
#include "os/files.h"
#include "os/processes.h"
#include "os/resources.h"
#include "os/threads.h"
#include "resources/storflash_ids.h"
#include "storflash/app.h"
#include "storflash/storflash_dlg.h"

namespace storflash {
namespace {

constexpr char kFunction[] = "CStorFlashDlg::Excute473";
constexpr wchar_t kHubUpdaterFile[] = L"473.exe";
constexpr wchar_t kHubUpdaterParameters[] = L" /s 130509_03_45_01";
// Running copies of these are ended first, so that the new run has the hubs to itself.
constexpr const wchar_t* kEndedPrograms[] = {L"HubFlash.exe", kHubUpdaterFile};
constexpr std::uint32_t kEndedExitCode = 0xFFFFFFFFu;
constexpr int kStartAttempts = 3;
// How long one run of the hub updater may take, and the pause after a start that failed.
constexpr std::uint32_t kHubUpdaterRunLimitMs = 12000000;
constexpr std::uint32_t kRestartPauseMs = 500;

}  // namespace

bool CStorFlashDlg::Excute473() {
    for (const wchar_t* program : kEndedPrograms) {
        const int iProcessCount = utility_.DetectProcess(program);
        if (iProcessCount < 1) continue;
        const std::uint32_t dwProcessID = utility_.GetProcessID(program);
        if (dwProcessID != 0) utility_.KillProcess(dwProcessID, kEndedExitCode);
        log_.Msg(L"\r\n%S:%d: OnInitDialog: iProcessCount: %d , dwProcessID : %d dwErrorCode %d", kFunction, __LINE__,
                 iProcessCount, dwProcessID, system_.lastError());
    }

    // The file is started by the full path it was written to, never by a bare name that the shell would
    // look for elsewhere too.
    os::FileSystem& files = system_.files();
    const std::wstring path = common::FormatWide(L"%s\\%s", files.currentDirectory(), kHubUpdaterFile);
    int err = 0;
    if (files.access(path, os::kAccessExists, &err) == 0) files.deleteFile(path);
    os::Bytes hubSetup;
    if (!system_.resources().find(L"EXE", IDR_HUBSETUP_EXE, hubSetup)) {
        vPlainBox(L"Cannot find 473 file!");
        return false;
    }
    if (!files.writeFile(path, hubSetup, true)) {
        log_.Msg(L"\r\n%S:%d: [%s] not written , dwErrorCode %d", kFunction, __LINE__, path, system_.lastError());
        return false;
    }

    bool started = false;
    for (int count = 1; count <= kStartAttempts; ++count) {
        std::unique_ptr<os::ChildProcess> child = system_.processes().shellExecute(path, kHubUpdaterParameters, true);
        started = child != nullptr;
        const std::uint32_t error = started ? 0 : system_.lastError();
        log_.Msg(L"\r\n%S:%d: 473.exe return %d, count %d,  ErrorCode:%d ", kFunction, __LINE__, started ? 1 : 0, count,
                 error);
        if (!started) {
            system_.threads().sleep(kRestartPauseMs);
            continue;
        }
        const common::ChildWait wait = common::WaitWithinLimit(system_, *child, kHubUpdaterRunLimitMs, kEndedExitCode);
        // One run of the hub updater to its end is what "/E:" asks for. It passes on HubFlash's exit code:
        // success, or no hub of the maker to update, is the hubs updated.
        if (wait == common::ChildWait::Ended) {
            const auto code = static_cast<int>(child->exitCode());
            log_.Msg(L"\r\n%S:%d: 473.exe ended with %d", kFunction, __LINE__, code);
            return code == hubflash::kExitSuccess || code == hubflash::kExitNoHub;
        }
        // A copy that overran is ended before another starts: two would update the same hubs at once.
        log_.Msg(L"\r\n%S:%d: 473.exe did not end within %u s, %ls, dwErrorCode %d", kFunction, __LINE__,
                 kHubUpdaterRunLimitMs / 1000, common::OverrunText(wait), system_.lastError());
        if (wait == common::ChildWait::NotEndedAtLimit) return false;
    }
    return false;
}

}  // namespace storflash
