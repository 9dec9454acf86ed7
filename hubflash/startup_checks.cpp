// The start-up checks of CMyHubFlashDlg that follow the options: controls, a single running copy, the
// filter driver's registration and file version, and the firmware file.
#include "common/wide_text.h"
#include "common/wformat.h"
#include "hubflash/app.h"
#include "hubflash/exit_codes.h"
#include "hubflash/hubflash_dlg.h"
#include "hubflash/message_box_types.h"
#include "common/file_search.h"
#include "os/files.h"
#include "os/ui.h"
#include "resources/hubflash_ids.h"

namespace hubflash {
namespace {

constexpr char kOnInitDialog[] = "CMyHubFlashDlg::OnInitDialog";
constexpr wchar_t kDriverFolder[] = L"drivers";
constexpr wchar_t kDriverFile[] = L"vlmrufdriver.sys";
// Where a 64-bit Windows keeps the 32-bit system files; an installer may have put the driver there.
constexpr wchar_t kSysWow64Folder[] = L"C:\\Windows\\SysWOW64";
constexpr wchar_t kExpectedDriverVersion[] = L"1.0.5.0";
// "Arial Bold" at 14 points on the standard 96 dots per inch.
constexpr int kDeviceNumberFontHeight = -19;
constexpr int kProgressBars[] = {IDC_PROGRESS_OVERALL, IDC_HUB1_PROGRESS, IDC_HUB2_PROGRESS,
                                 IDC_HUB3_PROGRESS,    IDC_HUB4_PROGRESS, IDC_HUB5_PROGRESS};

}  // namespace

// Runs the checks in order and stops at the first that fails. The failing step has by then shown
// its message and set the exit code, so the caller needs nothing but the false result.
bool CMyHubFlashDlg::bStartupChecks() {
    vShowHubInfo(0);
    vSetUpControls();
    vEndOtherInstance();
    // From here on, relative file names resolve against m_szCurDir, wherever the program was
    // started from.
    system_.files().setCurrentDirectory(utility_.m_szCurDir);
    for (int bar : kProgressBars) {
        dialog_->setProgressRange(bar, 0, 100);
        dialog_->setProgressStep(bar, 1);
        dialog_->setProgressColour(bar, os::Rgb(50, 250, 50));
    }
    dialog_->setProgressTextShown(IDC_PROGRESS_OVERALL, false);

    // The registry is asked only when a firmware file was assigned; the driver file itself is
    // checked below in both cases.
    if (m_Run.options().m_bAssignFWFile && !utility_.bIsInstallVlmrFilterDriverFromRegistry()) {
        vFailStartup(L"Please install Velmora Filter Driver !!", kBoxError, kExitNoDriver, false);
        return false;
    }
    if (!bCheckFilterDriver()) return false;
    // An assigned file makes the folder search needless, and the search would replace its name in
    // m_Run.
    if (!m_Run.options().m_bAssignFWFile && !bFindFirmwareFile()) return false;
    return true;
}

void CMyHubFlashDlg::vSetUpControls() {
    dialog_->setFont(IDC_DEVICE_NUMBER, L"Arial Bold", kDeviceNumberFontHeight, true);
    dialog_->show(IDC_ATTENTION, false);
}

// Keeps a single copy running by ending the other one, not this one. It runs before the driver and
// firmware checks.
void CMyHubFlashDlg::vEndOtherInstance() {
    const int iProcessCount = utility_.DetectProcess();
    // The count includes this process, so 1 means that no other copy runs.
    if (iProcessCount < 2) return;
    // The lookup never answers this process itself, so a second start ends the older copy.
    const std::uint32_t dwProcessID = utility_.GetProcessID();
    // An id of 0 means that the lookup found no other process, so there is nothing to end.
    if (dwProcessID != 0) utility_.KillProcess(dwProcessID);
    app_.m_Log.Msg(L"\r\n%S:%d: iProcessCount: %d , dwProcessID : %d dwErrorCode %d", kOnInitDialog, __LINE__,
                   iProcessCount, dwProcessID, system_.lastError());
}

// Finds the driver file, then compares its version. A missing file and a wrong version end with
// different exit codes, kExitNoDriver and kExitWrongDriver.
bool CMyHubFlashDlg::bCheckFilterDriver() {
    const std::wstring relative = common::FormatWide(L"\\%s\\%s", kDriverFolder, kDriverFile);
    const std::wstring pathA = system_.files().systemDirectory() + relative;
    const bool wow64 = utility_.IsWow64();
    std::wstring version;
    // The first file found decides: a wrong version in the system folder is not followed by a look
    // into SysWOW64. That second folder counts only for a 32-bit process on 64-bit Windows.
    if (utility_.vCheckFilePathExists(0, pathA)) {
        version = utility_.vGetFileVersionInfo(pathA);
    } else if (wow64 && utility_.vCheckFilePathExists(0, kSysWow64Folder + relative)) {
        version = utility_.vGetFileVersionInfo(kSysWow64Folder + relative);
    } else {
        vFailStartup(L"Can not find Velmora Filter Driver !!", kBoxWarning, kExitNoDriver, true);
        return false;
    }
    if (version.empty() || !common::EqualsNoCase(version, kExpectedDriverVersion)) {
        vFailStartup(common::FormatWide(L"Filter driver is incorrect(%s). The latest version should be 1.0.5.0", version),
                     kBoxError, kExitWrongDriver, true);
        return false;
    }
    return true;
}

// Looks in m_szCurDir for a firmware file when none was assigned, and gives the run its full path.
bool CMyHubFlashDlg::bFindFirmwareFile() {
    common::DebugLog& log = app_.m_Log;
    log.Msg(L"\r\n%S:%d: pUtility.m_szCurDir: [%s]", kOnInitDialog, __LINE__, utility_.m_szCurDir);
    std::wstring pattern = utility_.m_szCurDir + L"\\*.bin";
    std::wstring name;
    if (!common::SearchFile(system_, log, pattern, name)) {
        log.Wrn(L"\r\n%S:%d: Not found  wszFileName(in): [%ls],", kOnInitDialog, __LINE__, pattern);
        pattern = utility_.m_szCurDir + L"\\*.BIN";
        if (!common::SearchFile(system_, log, pattern, name)) {
            log.Err(L"\r\n%S:%d: Can not find firmware file, wszFileName(in): [%ls],", kOnInitDialog, __LINE__,
                    pattern);
            MessageBox(L"Can not find firmware file", os::kMbOk, kBoxError);
            vShowUpddateResult(L"Failed!!", kStatusRed, kFinalStatusHeight);
            dialog_->setProgressColour(IDC_PROGRESS_OVERALL, os::Rgb(255, 50, 50));
            dialog_->setProgressPos(IDC_PROGRESS_OVERALL, 100);
            // Forces SetExitcode to end the process even in an interactive run. The box, status
            // text and full red bar come first because nothing after that exit would be seen.
            m_bSilent = 1;
            SetExitcode(kExitNoFirmwareFile);
            return false;
        }
    }
    // The search answers a bare file name, so the folder is put in front again.
    m_Run.vNameFirmwareFile(utility_.m_szCurDir + L"\\" + name);
    return true;
}

// Common end of the driver checks: message, red status line, then the exit code. The message level
// may suppress the box, but the status line is set regardless.
void CMyHubFlashDlg::vFailStartup(const std::wstring& text, int boxType, int code, bool hideHubRows) {
    if (hideHubRows) vShowHubInfo(0);
    MessageBox(text, os::kMbOk, boxType);
    vShowUpddateResult(L"Failed!!", kStatusRed, kFinalStatusHeight);
    // Without this an interactive run would return from SetExitcode and stay open after a failed
    // check.
    m_bSilent = 1;
    SetExitcode(code);
}

}  // namespace hubflash
