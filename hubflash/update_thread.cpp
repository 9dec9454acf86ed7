// The update thread of CMyHubFlashDlg, started by the Start handler with the parameter block.
//
// PLACEHOLDER, to be filled by the update work: the scan for hubs, the modes (/O, /I, /C, /E, the
// update), the version questions, the working image, the workers, their supervision and the judgement
// belong here and need the hub device object. Until they are here no hub is ever written, so a run ends
// as failed: never with 0 or "Pass!!".
#include "hubflash/app.h"
#include "hubflash/exit_codes.h"
#include "hubflash/hubflash_dlg.h"
#include "resources/hubflash_ids.h"

namespace hubflash {

std::uint32_t CMyHubFlashDlg::MainThreadFun(UpdateThreadBlock& block) {
    block.dialog->setProgressPos(IDC_PROGRESS_OVERALL, 0);
    vShowUpddateResult(L"Processing!!", kStatusBlue, kFinalStatusHeight);
    app_.m_Log.Err(L"\r\n%S:%d: the update itself is not built yet: no hub is written", "CMyHubFlashDlg::MainThreadFun",
                   __LINE__);
    vFinishUpdate(false, kExitHubNotUpdated, false);
    return 1;
}

}  // namespace hubflash
