// The removal of a whole folder tree, for the installer's working folder: the installer runs elevated in
// a folder below the user's temporary folder, where anybody who runs as that user may have left anything.
#pragma once

#include <string>

#include "os/system.h"

namespace hubsetup {

// Removes `path` with everything in it (or the file of that name). A folder that goes at once (an empty
// one, or a link to a folder elsewhere, which goes without what it points to) is removed as it is; only a
// folder that still holds something is entered, so that a link planted in the tree never leads the
// removal outside it. Read-only files lose the attribute first. True when nothing of that name is left;
// false, with lastError(), at the first thing that cannot be removed.
bool RemoveFolderTree(os::System& system, const std::wstring& path);

}  // namespace hubsetup
