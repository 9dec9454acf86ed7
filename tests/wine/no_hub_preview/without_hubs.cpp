// HubFlashWithoutHubs.exe: HubFlash as a person sees it on a PC without hubs. It is the real program (its
// start-up checks, Start handler, timer, status line and exit code) with one change: its update thread
// takes the way the update takes when the scan finds no hub, whatever Wine's device layer answers the
// real scan, so that the end can be shown and photographed the same way every time. tests/wine/screenshot.sh
// and tests/wine/run.sh run it.
#include <windows.h>

#include <commctrl.h>

#include "hubflash/app.h"
#include "hubflash/hubflash_dlg.h"
#include "os/win32/command_line.h"
#include "os/win32/win32_system.h"
#include "resources/hubflash_ids.h"

namespace {

// A scan that finds nothing tries three times, a second apart.
constexpr std::uint32_t kFruitlessScanMs = 3000;

class WithoutHubsDlg : public hubflash::CMyHubFlashDlg {
public:
    explicit WithoutHubsDlg(hubflash::CMyHubFlashApp& app) : CMyHubFlashDlg(app), system_(app.m_System) {}

    std::uint32_t MainThreadFun(hubflash::UpdateThreadBlock& block) override {
        block.dialog->setProgressPos(IDC_PROGRESS_OVERALL, 0);
        vShowUpddateResult(L"Processing!!", hubflash::kStatusBlue, hubflash::kFinalStatusHeight);
        system_.threads().sleep(kFruitlessScanMs);
        vFinishWithoutHubs();
        return 1;
    }

private:
    os::System& system_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);

    auto* system = new os::win32::Win32System;
    hubflash::CMyHubFlashApp app(*system);
    WithoutHubsDlg dlg(app);
    app.pFWUpdateDlg = &dlg;
    dlg.g_strInitCmd = hubflash::InitCommandOf(os::win32::argumentsOf(GetCommandLineW()));
    system->ui().runDialog(IDD_HUBFLASH_DIALOG, dlg);
    app.pUtility.vTeardown();
    return dlg.m_iRet;
}
