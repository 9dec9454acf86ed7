/*
 * Replaces the settings file in a folder with the template built into the program. The path length
 * and the embedded data are checked first, so a failure there leaves an existing file untouched.
 * Only then is the old file removed and the new one written.
 */
#include "hubflash/settings_template.h"

#include "os/files.h"
#include "os/resources.h"
#include "resources/hubflash_ids.h"

namespace hubflash {
namespace {

constexpr char kFunction[] = "Utility::nExtractINILib";
constexpr std::size_t kMaxPath = 255;
constexpr int kFailed = 255;

}  // namespace

int nExtractINILib(os::System& system, common::DebugLog& log, const std::wstring& folder) {
    const std::wstring strPath = folder + L"\\" + kSettingsFileName;
    // The length counts folder, backslash and file name together: 255 characters pass, 256 fail.
    if (strPath.size() > kMaxPath) {
        log.Err(L"\r\n%S:%d:  settings path too long, strPath[%s]", kFunction, __LINE__, strPath);
        return kFailed;
    }

    os::Bytes data;
    if (!system.resources().find(L"INI", IDR_INI_TEMPLATE, data)) {
        log.Err(L"\r\n%S:%d:  FindResource INI[%d] Failed, Erroe=%d", kFunction, __LINE__, IDR_INI_TEMPLATE,
                system.lastError());
        return kFailed;
    }

    os::FileSystem& files = system.files();
    int accessError = 0;
    // access answers 0 for a file that exists; a missing one skips the deletion, so a first start
    // is no failure.
    if (files.access(strPath, os::kAccessExists, &accessError) == 0 && !files.deleteFile(strPath)) {
        log.Err(L"\r\n%S:%d:  DeleteFile strPath[%s] Failed, Erroe=%d", kFunction, __LINE__, strPath,
                system.lastError());
        return kFailed;
    }
    if (!files.writeFile(strPath, data)) {
        log.Err(L"\r\n%S:%d:  Load bin file WriteFile Failed, Erroe=%d", kFunction, __LINE__, system.lastError());
        return kFailed;
    }
    return 0;
}

}  // namespace hubflash
