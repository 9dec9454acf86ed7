// The customisation checks: whether a listed bridge is the product that a firmware package is made for,
// judged by the expectations of "fwupgrade.ini".
#pragma once

#include <string>

#include "common/debug_log.h"
#include "common/ini_settings.h"
#include "storflash/device_list.h"

namespace storflash {

// Runs the checks whose flags are on, in their order; the first that fails ends the run and leaves its
// text in `strErrMsg`. True when all pass (with every flag off, every bridge passes).
bool CustomizedCheck(const DEV_ENTRY& entry, const common::UpdateSettings& settings, std::wstring& strErrMsg,
                     common::DebugLog& log);

}  // namespace storflash
