// The file search that HubFlash and HubSetup share: a wildcard listing in which the extension must match
// exactly.
#pragma once

#include <string>

#include "os/files.h"

namespace common {

// The bare name of the first file that `pattern` lists whose extension (from its last ".") equals the
// pattern's own, letter case included, so that "*.bin" takes neither "FW.BIN" nor "data.binx" (which
// Windows lists through its short name). Folders are passed over. Empty when there is none.
std::wstring FindFileWithExactExtension(os::FileSystem& files, const std::wstring& pattern);

}  // namespace common
