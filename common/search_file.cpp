#include "common/search_file.h"

namespace common {
namespace {

constexpr char kFunction[] = "Utility::SearchFile";

std::wstring ExtensionOf(const std::wstring& name) {
    const std::size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

}  // namespace

bool SearchFile(os::System& system, common::DebugLog& log, const std::wstring& pattern, std::wstring& name) {
    log.Msg(L"\r\n%S:%d: SearchFile: *pExtName=[%s], *pFileName=[%s]", kFunction, __LINE__, pattern, name);
    name.clear();
    const std::vector<os::FileEntry> found = system.files().list(pattern);
    if (found.empty()) return false;
    log.Msg(L"\r\n%S:%d: SearchFile 001: [%s]", kFunction, __LINE__, found.front().name);

    const std::wstring extension = ExtensionOf(pattern);
    for (const os::FileEntry& entry : found) {
        if (entry.directory || ExtensionOf(entry.name) != extension) continue;
        log.Msg(L"\r\n%S:%d: SearchFile 002: [%s]", kFunction, __LINE__, entry.name);
        os::Bytes contents;
        if (!system.files().readFile(entry.name, contents)) return false;
        log.Msg(L"\r\n%S:%d: SearchFile 003: [%s]", kFunction, __LINE__, entry.name);
        name = entry.name;
        return true;
    }
    return false;
}

}  // namespace common
