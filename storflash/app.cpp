/*
 * Builds the log and the utility object on one os::System, then shows the dialog with the joined
 * command line.
 */
#include "storflash/app.h"

#include <cstdlib>

#include "os/ui.h"
#include "resources/storflash_ids.h"
#include "storflash/exit_codes.h"
#include "storflash/options.h"
#include "storflash/storflash_dlg.h"

namespace storflash {

// g_Utility is handed m_Log, so the class must keep m_Log declared before it.
CStorFlashApp::CStorFlashApp(os::System& system) : m_System(system), m_Log(system), g_Utility(system, m_Log) {}

int CStorFlashApp::InitInstance(const std::wstring& commandLine) {
    CStorFlashDlg dlg(*this);
    m_pStorFlashDlg = &dlg;
    dlg.m_strCmdLine = JoinCommandLine(commandLine);
    m_System.ui().runDialog(IDD_STORFLASH_DIALOG, dlg);
    // dlg dies on return, so the pointer must not outlast it.
    m_pStorFlashDlg = nullptr;
    return kExitSuccess;
}

void CStorFlashApp::vExitProcess(int code) {
    m_System.exitProcess(code);
    std::abort();  // exitProcess does not return; some compilers cannot tell through the virtual call
}

}  // namespace storflash
