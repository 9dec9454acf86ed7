// How an update of CMyHubFlashDlg ends: the result handed to the timer, the final status line, OK
// enabled again and the exit code.
#include "hubflash/app.h"
#include "hubflash/exit_codes.h"
#include "hubflash/hubflash_dlg.h"
#include "os/threads.h"
#include "resources/hubflash_ids.h"

namespace hubflash {
namespace {

constexpr int kNoHubStatusHeight = 20;
// The final status stays on the screen a moment before OK may end the program.
constexpr std::uint32_t kFinalStatusSettleMs = 500;

}  // namespace

void CMyHubFlashDlg::vMarkUpdateFinished(bool bAllPass) {
    m_UpdateThreadBlock.bAllPass = bAllPass ? 1 : 0;
    m_UpdateThreadBlock.state = kUpdateFinished;
}

void CMyHubFlashDlg::vFinishWithoutHubs() {
    vShowHubInfo(0);
    vShowUpddateResult(L"Can't Find VLM473x Hub Controller in current platform", kStatusRed, kNoHubStatusHeight);
    dialog_->enable(IDC_BUTTON_START, false);
    vMarkUpdateFinished(false);
    dialog_->enable(IDC_BUTTON_OK, true);
    m_bUpdating = false;
    SetExitcode(kExitNoHub);
}

void CMyHubFlashDlg::vFinishUpdate(bool bAllPass, int exitCode, bool timedOut) {
    vMarkUpdateFinished(bAllPass);
    if (timedOut) {
        vShowUpddateResult(L"TimeOut!!", kStatusRed, kFinalStatusHeight);
    } else if (bAllPass) {
        vShowUpddateResult(L"Pass!!", kStatusGreen, kFinalStatusHeight);
    } else {
        vShowUpddateResult(L"Failed!!", kStatusRed, kFinalStatusHeight);
    }
    system_.threads().sleep(kFinalStatusSettleMs);
    dialog_->enable(IDC_BUTTON_OK, true);
    m_bUpdating = false;
    SetExitcode(exitCode);
}

}  // namespace hubflash
