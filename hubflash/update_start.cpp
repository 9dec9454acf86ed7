// The start of the update in CMyHubFlashDlg: the Start handler, which learns what it can of the firmware
// file and starts the update thread, and the timer that animates the overall bar while the thread runs.
#include <new>

#include "common/packaged_image.h"
#include "common/wide_text.h"
#include "common/wformat.h"
#include "hubflash/app.h"
#include "hubflash/exit_codes.h"
#include "hubflash/hubflash_dlg.h"
#include "os/files.h"
#include "os/threads.h"
#include "resources/hubflash_ids.h"

namespace hubflash {
namespace {

constexpr int kProgressTimer = 1;
constexpr std::uint32_t kProgressTimerPeriodMs = 80;
// While a question box is open the bar stands at its start; the timer looks again a little later.
constexpr std::uint32_t kQuestionOpenPauseMs = 200;
constexpr int kProgressFull = 100;
constexpr int kProgressQuestionOpen = 1;
constexpr os::Colour kProgressPassed = os::Rgb(50, 255, 50);
constexpr os::Colour kProgressFailed = os::Rgb(250, 50, 50);

// A product or vendor id of the trailer as the hub selection compares it: 4 upper-case hexadecimal digits.
std::wstring IdText(std::uint16_t id) { return common::UpperCase(common::FormatWide(L"%04x", id)); }

}  // namespace

void CMyHubFlashDlg::OnBnClickedButtonStart() {
    constexpr char kFunction[] = "CMyHubFlashDlg::OnBnClickedButtonStart";
    // The hidden Start button is pressed once, by the initialisation; an update that runs is never doubled.
    if (m_pMainThread && !m_pMainThread->finished()) {
        app_.m_Log.Wrn(L"\r\n%S:%d: the update thread runs already", kFunction, __LINE__);
        return;
    }
    m_bA2Image = 0;
    dialog_->setTimer(kProgressTimer, kProgressTimerPeriodMs);

    const std::wstring& path = m_FirmwareFile.path();
    const bool packaged = m_FirmwareFile.isPackagedImage();
    if (packaged) {
        if (!bReadPackagedImageTrailer()) {
            vFailStart();
            return;
        }
    } else {
        if (m_bCheckFWVersion) dialog_->setText(IDC_UPDATE_VERSION, m_strChkCurFileFWVer);
        if (m_bAssignFWFile) {
            if (m_FirmwareFile.isConfigFile()) m_bConfigFile = 1;
            m_strUpdateFWVersion = VersionFromFileName(path);
        }
    }
    if (packaged || m_bAssignFWFile) {
        dialog_->setText(IDC_UPDATE_VERSION, m_strUpdateFWVersion);
        m_bA2Image = IsA2Version(m_strUpdateFWVersion) ? 1 : 0;
    }

    dialog_->enable(IDC_BUTTON_OK, false);
    m_bUpdating = true;
    m_UpdateThreadBlock.dialog = dialog_;
    m_UpdateThreadBlock.bAllPass = 0;
    m_UpdateThreadBlock.state = kUpdateRunning;
    m_pMainThread = system_.threads().startThread([this] { return MainThreadFun(m_UpdateThreadBlock); }, true,
                                                  "MainThreadFun");
    if (!m_pMainThread) {
        app_.m_Log.Err(L"\r\n%S:%d: the update thread did not start, dwErrorCode %d", kFunction, __LINE__,
                       system_.lastError());
        vFinishUpdate(false, kExitHubNotUpdated, false);
    }
}

bool CMyHubFlashDlg::bReadPackagedImageTrailer() {
    constexpr char kFunction[] = "CMyHubFlashDlg::OnBnClickedButtonStart";
    common::DebugLog& log = app_.m_Log;
    std::optional<common::PackagedImage> package;
    try {
        std::uint32_t error = 0;
        const os::Bytes* file = m_FirmwareFile.bytes(system_, error);
        if (!file) {
            log.Err(L"\r\n%S:%d: m_strFWBinFilePath[%s] not read, dwErrorCode %d", kFunction, __LINE__,
                    m_FirmwareFile.path(), error);
            return false;
        }
        package = common::SplitPackagedImage(*file);
        if (!package) {
            log.Err(L"\r\n%S:%d: m_strFWBinFilePath[%s] of %d bytes is shorter than its trailer", kFunction, __LINE__,
                    m_FirmwareFile.path(), file->size());
            return false;
        }
    } catch (const std::bad_alloc&) {
        log.Err(L"\r\n%S:%d:  mallco Fail !!! ", kFunction, __LINE__);
        return false;
    }

    const common::PackageTrailer& trailer = package->trailer;
    m_strUpdateFWVersion = trailer.versionText();
    // Only a flag of 1 makes the preparation split a configuration file; the workers must then take the
    // file's table, and never the erased table buffer of a file that was framed as a plain body.
    m_bConfigFile = trailer.bConfigFile() ? 1 : 0;
    if (trailer.vendorId != 0) utility_.strVID_Indetify = IdText(trailer.vendorId);
    if (trailer.productId30 != 0) utility_.strPID30_Indetify = IdText(trailer.productId30);
    if (trailer.productId20 != 0) utility_.strPID20_Indetify = IdText(trailer.productId20);
    std::wstring manufacturer;
    if (!system_.fromSystemCodePage(trailer.manufacturer, manufacturer)) manufacturer = common::FromLatin1(trailer.manufacturer);
    manufacturer = common::Trim(manufacturer);
    // An empty field selects any maker's hubs: it keeps a selection made by /F or the settings file rather
    // than turning it into a search for hubs without a manufacturer text.
    if (!manufacturer.empty()) {
        utility_.strManuString_Indetify = manufacturer;
        utility_.m_bCheckManuString = 1;
    }
    return true;
}

void CMyHubFlashDlg::vFailStart() {
    // A package that cannot be read cannot become the working image either: the run ends as a failed
    // preparation does, rather than leaving a silent caller waiting for a run that never starts.
    vMarkUpdateFinished(false);
    vShowUpddateResult(L"Failed!!", kStatusRed, kFinalStatusHeight);
    SetExitcode(kExitBadInput);
}

void CMyHubFlashDlg::OnTimer(int nIDEvent) {
    if (nIDEvent != kProgressTimer) return;
    switch (m_UpdateThreadBlock.state.load()) {
    case kUpdateFinished:
        app_.m_Log.Msg(L"\r\n%S:%d: main  Finish!!!  ", "CMyHubFlashDlg::OnTimer", __LINE__);
        dialog_->setProgressColour(IDC_PROGRESS_OVERALL,
                                   m_UpdateThreadBlock.bAllPass ? kProgressPassed : kProgressFailed);
        dialog_->killTimer(kProgressTimer);
        dialog_->setProgressPos(IDC_PROGRESS_OVERALL, kProgressFull);
        break;
    case kUpdateQuestionOpen:
        system_.threads().sleep(kQuestionOpenPauseMs);
        dialog_->setProgressPos(IDC_PROGRESS_OVERALL, kProgressQuestionOpen);
        break;
    default:
        dialog_->stepProgress(IDC_PROGRESS_OVERALL);
        break;
    }
}

}  // namespace hubflash
