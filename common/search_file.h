// The search for a file by wildcard pattern in which the extension must match exactly: how HubFlash and
// StorFlash find their firmware file.
#pragma once

#include <string>

#include "common/debug_log.h"
#include "os/system.h"

namespace common {

// Finds the first file that `pattern` lists and whose extension (from its last ".") equals the
// pattern's own, letter case included, so that "*.bin" does not take "FW.BIN" (nor "data.binx" that
// Windows lists through its short name). Folders are passed over. The file found must open for reading
// (relative to the current folder); then its bare name goes to `name` and the result is true. `name` is
// emptied first.
bool SearchFile(os::System& system, common::DebugLog& log, const std::wstring& pattern, std::wstring& name);

}  // namespace common
