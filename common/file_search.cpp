#include "common/file_search.h"

namespace common {
namespace {

std::wstring ExtensionOf(const std::wstring& name) {
    const std::size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

}  // namespace

std::wstring FindFileWithExactExtension(os::FileSystem& files, const std::wstring& pattern) {
    const std::wstring extension = ExtensionOf(pattern);
    for (const os::FileEntry& entry : files.list(pattern)) {
        if (!entry.directory && ExtensionOf(entry.name) == extension) return entry.name;
    }
    return {};
}

}  // namespace common
