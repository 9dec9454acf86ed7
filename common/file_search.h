// The search for a file by wildcard pattern in which the extension must match exactly: how HubFlash and
// StorFlash find their firmware file, and how HubSetup finds the firmware image it packages and one that
// a run left behind.
#pragma once

#include <string>
#include <vector>

#include "common/debug_log.h"
#include "os/files.h"
#include "os/system.h"

namespace common {

// The bare name of the first file that `pattern` lists whose extension (from its last ".") equals the
// pattern's own, letter case included, so that "*.bin" takes neither "FW.BIN" nor "data.binx" (which
// Windows lists through its short name). Folders are passed over. Empty when there is none.
std::wstring FindFileWithExactExtension(os::FileSystem& files, const std::wstring& pattern);

// The same search, logged, that also asks the file found to open for reading (relative to the current
// folder); then its bare name goes to `name` and the result is true. `name` is emptied first.
bool SearchFile(os::System& system, common::DebugLog& log, const std::wstring& pattern, std::wstring& name);

}  // namespace common
