/*
 * Finds a file by pattern and then compares extensions itself, because the system's listing is
 * looser than the pattern. SearchFile lists once to see whether there is anything at all, and
 * again through FindFileWithExactExtension to choose the file.
 */
#include "common/file_search.h"

namespace common {
namespace {

constexpr char kSearchFunction[] = "Utility::SearchFile";

// The dot belongs to the extension, and a name without one has an empty extension, so a pattern
// without a dot matches only names without a dot.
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

// `pattern` and `name` must be different strings, since `name` is emptied before the pattern is
// used.
bool SearchFile(os::System& system, common::DebugLog& log, const std::wstring& pattern, std::wstring& name) {
    log.Msg(L"\r\n%S:%d: SearchFile: *pExtName=[%s], *pFileName=[%s]", kSearchFunction, __LINE__, pattern, name);
    name.clear();
    const std::vector<os::FileEntry> listed = system.files().list(pattern);
    if (listed.empty()) return false;
    log.Msg(L"\r\n%S:%d: SearchFile 001: [%s]", kSearchFunction, __LINE__, listed.front().name);

    const std::wstring file = FindFileWithExactExtension(system.files(), pattern);
    if (file.empty()) return false;
    log.Msg(L"\r\n%S:%d: SearchFile 002: [%s]", kSearchFunction, __LINE__, file);
    os::Bytes contents;
    // The contents are read only to prove that the file opens and are then dropped; `name` stays
    // empty if this fails.
    if (!system.files().readFile(file, contents)) return false;
    log.Msg(L"\r\n%S:%d: SearchFile 003: [%s]", kSearchFunction, __LINE__, file);
    name = file;
    return true;
}

}  // namespace common
