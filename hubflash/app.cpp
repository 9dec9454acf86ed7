/*
 * Runs the dialog program from start to exit code. InitInstance passes the dialog its initial
 * command, runs it and returns its m_iRet; vExitProcess ends the process directly. Both call
 * pUtility.vTeardown first. While the dialog exists, pFWUpdateDlg routes pUtility's message boxes
 * to it.
 */
#include "hubflash/app.h"

#include <cstdlib>

#include "hubflash/hubflash_dlg.h"
#include "os/ui.h"
#include "resources/hubflash_ids.h"

namespace hubflash {

// Gives the last non-empty piece between tabs and line feeds, or an empty text; blanks do not
// separate.
std::wstring InitCommandOf(const std::wstring& commandLine) {
    std::wstring last;
    std::size_t from = 0;
    while (from <= commandLine.size()) {
        std::size_t end = commandLine.find_first_of(L"\t\n", from);
        if (end == std::wstring::npos) end = commandLine.size();
        if (end > from) last = commandLine.substr(from, end - from);
        from = end + 1;
    }
    return last;
}

CMyHubFlashApp::CMyHubFlashApp(os::System& system)
    : m_System(system),
      m_Log(system),
      VLMRFILTER0(system, m_Log),
      VLMRFILTER1(system, m_Log),
      pUtility(system, m_Log, VLMRFILTER0, VLMRFILTER1),
      exitLock_(system.threads().createLock(0x80000400u)) {
    pUtility.setMessageBox([this](const std::wstring& text, std::uint32_t flags, int type) {
        if (pFWUpdateDlg != nullptr) return pFWUpdateDlg->MessageBox(text, flags, type);
        return m_System.ui().messageBox(text, L"", flags);
    });
}

int CMyHubFlashApp::InitInstance(const std::wstring& commandLine) {
    CMyHubFlashDlg dlg(*this);
    pFWUpdateDlg = &dlg;
    dlg.g_strInitCmd = InitCommandOf(commandLine);
    m_System.ui().runDialog(IDD_HUBFLASH_DIALOG, dlg);
    const int code = dlg.m_iRet;
    pUtility.vTeardown();
    // Cleared only after the teardown, whose message boxes can thus still reach the dialog, and
    // before dlg is destroyed.
    pFWUpdateDlg = nullptr;
    return code;
}

void CMyHubFlashApp::vExitProcess(int code) {
    if (exitLock_) exitLock_->enter();  // held until the process is gone
    pUtility.vTeardown();
    m_System.exitProcess(code);
    std::abort();  // exitProcess does not return; some compilers cannot tell through the virtual call
}

}  // namespace hubflash
