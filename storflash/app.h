// CStorFlashApp: the state of one StorFlash run. It owns what the program keeps process-wide: the log, the
// CUtility object g_Utility and the dialog while it runs.
#pragma once

#include <string>

#include "common/debug_log.h"
#include "os/system.h"
#include "storflash/utility.h"

namespace storflash {

class CStorFlashDlg;

class CStorFlashApp {
public:
    explicit CStorFlashApp(os::System& system);
    CStorFlashApp(const CStorFlashApp&) = delete;
    CStorFlashApp& operator=(const CStorFlashApp&) = delete;

    // Runs the dialog; the run ends inside it through vExitProcess.
    int InitInstance(const std::wstring& commandLine);
    // Ends the process with `code` at once, as the runtime's exit() does.
    [[noreturn]] void vExitProcess(int code);

    os::System& m_System;
    common::DebugLog m_Log;  // level 0: no option raises it
    CUtility g_Utility;
    CStorFlashDlg* m_pStorFlashDlg = nullptr;
};

}  // namespace storflash
