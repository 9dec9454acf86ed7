#include "hubflash/registry_file_import.h"

#include "common/wide_text.h"
#include "common/wformat.h"

namespace hubflash {

std::unique_ptr<os::ChildProcess> ImportRegistryFile(os::System& system, const std::wstring& folder,
                                                     const std::wstring& name) {
    constexpr std::wstring_view kExtension = L".REG";
    if (name.size() < kExtension.size() ||
        common::UpperCase(std::wstring_view(name).substr(name.size() - kExtension.size())) != kExtension) {
        return nullptr;
    }
    const std::wstring path = name.find(L":\\") != std::wstring::npos ? name : common::FormatWide(L"%s\\%s", folder, name);
    return system.processes().start(common::FormatWide(L"regedit.exe /s \"%s\"", path));
}

}  // namespace hubflash
