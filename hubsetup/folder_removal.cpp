/*
 * Empties a tree depth first by recursion; the first failure stops every level, leaving what was
 * already deleted gone.
 */
#include "hubsetup/folder_removal.h"

#include <vector>

#include "os/errors.h"
#include "os/files.h"

namespace hubsetup {

bool RemoveFolderTree(os::System& system, const std::wstring& path) {
    os::FileSystem& files = system.files();
    const std::vector<os::FileEntry> self = files.list(path);
    if (self.empty()) {
        const std::uint32_t error = system.lastError();
        // An absent path counts as removed; other listing errors fail.
        return error == os::kErrorFileNotFound || error == os::kErrorPathNotFound;
    }
    if (!self.front().directory) {
        if (self.front().readOnly) files.setReadOnly(path, false);
        return files.deleteFile(path);
    }
    if (files.removeDirectory(path)) return true;
    // Read before another call can replace the error; only a non-empty folder is worth entering.
    if (system.lastError() != os::kErrorDirNotEmpty) return false;
    for (const os::FileEntry& entry : files.list(path + L"\\*")) {
        if (!RemoveFolderTree(system, path + L"\\" + entry.name)) return false;
    }
    return files.removeDirectory(path);
}

}  // namespace hubsetup
