/*
 * Three checks run in turn, and passing each leaves a log line: the listing must not be empty, a
 * name with the exact extension must be found, and that file must be readable. The name is handed
 * out after the last check, so it stays empty on failure.
 */
#include "common/search_file.h"

#include "common/file_search.h"

namespace common {
namespace {

constexpr char kFunction[] = "Utility::SearchFile";

}  // namespace

bool SearchFile(os::System& system, common::DebugLog& log, const std::wstring& pattern, std::wstring& name) {
    log.Msg(L"\r\n%S:%d: SearchFile: *pExtName=[%s], *pFileName=[%s]", kFunction, __LINE__, pattern, name);
    // `pattern` must not be the same string as `name`, or this would empty it before the listing.
    name.clear();
    const std::vector<os::FileEntry> listed = system.files().list(pattern);
    if (listed.empty()) return false;
    log.Msg(L"\r\n%S:%d: SearchFile 001: [%s]", kFunction, __LINE__, listed.front().name);

    const std::wstring file = common::FindFileWithExactExtension(system.files(), pattern);
    if (file.empty()) return false;
    log.Msg(L"\r\n%S:%d: SearchFile 002: [%s]", kFunction, __LINE__, file);
    os::Bytes contents;
    if (!system.files().readFile(file, contents)) return false;
    log.Msg(L"\r\n%S:%d: SearchFile 003: [%s]", kFunction, __LINE__, file);
    name = file;
    return true;
}

}  // namespace common
