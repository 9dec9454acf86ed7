// The start of the update in CMyHubFlashDlg: the Start handler, which has the run learn what it can of the
// firmware file, shows the version and starts the update thread; and the timer that animates the overall
// bar while the thread runs.
#include "hubflash/app.h"
#include "hubflash/exit_codes.h"
#include "hubflash/hubflash_dlg.h"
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

}  // namespace

void CMyHubFlashDlg::OnBnClickedButtonStart() {
    constexpr char kFunction[] = "CMyHubFlashDlg::OnBnClickedButtonStart";
    // The hidden Start button is pressed once, by the initialisation; an update that runs is never doubled.
    if (m_pMainThread && !m_pMainThread->finished()) {
        app_.m_Log.Wrn(L"\r\n%S:%d: the update thread runs already", kFunction, __LINE__);
        return;
    }
    dialog_->setTimer(kProgressTimer, kProgressTimerPeriodMs);

    if (!m_Run.bLearnFirmwareFile()) {
        vFailStart();
        return;
    }
    const bool packaged = m_Run.firmwareFile().isPackagedImage();
    const RunOptions& options = m_Run.options();
    if (!packaged && options.m_bCheckFWVersion) dialog_->setText(IDC_UPDATE_VERSION, options.m_strChkCurFileFWVer);
    if (packaged || options.m_bAssignFWFile) dialog_->setText(IDC_UPDATE_VERSION, m_Run.m_strUpdateFWVersion);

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
