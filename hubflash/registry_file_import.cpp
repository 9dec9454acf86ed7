#include "hubflash/registry_file_import.h"

#include "common/wide_text.h"
#include "common/wformat.h"
#include "os/files.h"
#include "os/processes.h"

namespace hubflash {

std::unique_ptr<os::ChildProcess> ImportRegistryFile(os::System& system, const std::wstring& folder,
                                                     const std::wstring& name) {
    constexpr std::wstring_view kExtension = L".REG";
    if (name.size() < kExtension.size() ||
        common::UpperCase(std::wstring_view(name).substr(name.size() - kExtension.size())) != kExtension) {
        return nullptr;
    }
    const std::wstring path = name.find(L":\\") != std::wstring::npos ? name : common::FormatWide(L"%s\\%s", folder, name);
    // The editor runs elevated: it is Windows' own, started by its full path, never whichever
    // regedit.exe the search would find first (the program's folder and the current folder come before
    // the Windows folder, and the installer's working folder is writable by the user). The system
    // folder always lies directly in the Windows folder.
    const std::wstring systemFolder = system.files().systemDirectory();
    const std::size_t slash = systemFolder.rfind(L'\\');
    if (slash == std::wstring::npos) {
        system.setLastError(os::kErrorPathNotFound);
        return nullptr;
    }
    return system.processes().start(
        common::FormatWide(L"\"%s\\regedit.exe\" /s \"%s\"", systemFolder.substr(0, slash), path));
}

}  // namespace hubflash
