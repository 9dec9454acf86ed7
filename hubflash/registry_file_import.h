// The import of a registry file with Windows' registry editor, as ""<Windows folder>\regedit.exe" /s "path"".
#pragma once

#include <memory>
#include <string>

#include "os/processes.h"
#include "os/system.h"

namespace hubflash {

// Starts the registry editor on `name` when it ends in ".reg" (any letter case) and hands back the
// started process, which the caller waits for; nullptr when the name is no registry file or the editor
// could not be started (lastError() tells). A name without ":\" lies in `folder`. The editor is the one
// in the Windows folder, the parent of the system folder.
std::unique_ptr<os::ChildProcess> ImportRegistryFile(os::System& system, const std::wstring& folder,
                                                     const std::wstring& name);

}  // namespace hubflash
