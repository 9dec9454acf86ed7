// HubFlash's per-run program object: what the program keeps for the whole process lives here, so that
// every run (on Windows, or many in one simulated PC) starts from a fresh state.
#pragma once

#include "common/debug_log.h"
#include "hubflash/vlmrfilter.h"
#include "os/system.h"

namespace hubflash {

struct CMyHubFlashApp {
    CMyHubFlashApp(os::System& system, common::DebugLog& log) : VLMRFILTER0(system, log), VLMRFILTER1(system, log) {}

    // Its command set selects the current or legacy form of every firmware, configuration, register and
    // reset operation on the listed hubs.
    CVLMRFILTER0 VLMRFILTER0;
    // Used by the connection test only, which therefore leaves VLMRFILTER0's command set as it is.
    CVLMRFILTER0 VLMRFILTER1;
};

}  // namespace hubflash
