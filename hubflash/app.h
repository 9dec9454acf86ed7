// CMyHubFlashApp: the state of one HubFlash run. It owns what the program keeps process-wide: the log
// (whose level is g_iMessageLevel), the Utility object pUtility, the dialog pFWUpdateDlg while it runs,
// and the two filter-driver command objects.
#pragma once

#include <memory>
#include <string>

#include "common/debug_log.h"
#include "hubflash/utility.h"
#include "hubflash/vlmrfilter.h"
#include "os/system.h"
#include "os/threads.h"

namespace hubflash {

class CMyHubFlashDlg;

// The command line as the dialog keeps it: split at tab and newline characters, each part in turn taking
// the place of the one before, so that the last non-empty part remains.
std::wstring InitCommandOf(const std::wstring& commandLine);

class CMyHubFlashApp {
public:
    explicit CMyHubFlashApp(os::System& system);
    CMyHubFlashApp(const CMyHubFlashApp&) = delete;
    CMyHubFlashApp& operator=(const CMyHubFlashApp&) = delete;

    // Runs the dialog; returns the exit code should the dialog ever end without ending the process.
    int InitInstance(const std::wstring& commandLine);

    // Ends the process with `code` after the Utility teardown, as the runtime's exit() does with static
    // objects. Safe from any thread; a second caller waits for the first to end the process.
    [[noreturn]] void vExitProcess(int code);

    os::System& m_System;
    common::DebugLog m_Log;  // its level is g_iMessageLevel
    // Its command set selects the current or legacy form of every firmware, configuration, register and
    // reset operation on the listed hubs.
    CVLMRFILTER0 VLMRFILTER0;
    // Used by the connection test and the identity marks, which therefore leave VLMRFILTER0's command set
    // as it is.
    CVLMRFILTER0 VLMRFILTER1;
    Utility pUtility;
    CMyHubFlashDlg* pFWUpdateDlg = nullptr;

private:
    std::unique_ptr<os::Lock> exitLock_;
};

}  // namespace hubflash
