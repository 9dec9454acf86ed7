// The version text file: its lines, and the update's writer of it.
#include "hubflash/version_file.h"

#include "common/wide_text.h"
#include "common/wformat.h"
#include "hubflash/app.h"
#include "hubflash/update_run.h"
#include "os/files.h"

namespace hubflash {

std::string VersionFileLine(int index, const std::string& version) {
    // In the Windows meaning of a wide format %S takes 8-bit text, so the version's bytes pass unchanged
    // and come back as characters below 256.
    const std::wstring line = common::FormatWide(L"%d:%012S\r\n", index, version);
    return common::ToLatin1(line.substr(0, kVersionFileLineBuffer - 1));
}

bool UpdateRun::bWriteVersionFile() {
    constexpr char kFunction[] = "CMyHubFlashDlg::bWriteVersionFile";
    const HubList& list = utility_.m_HubList;
    std::string text;
    for (std::uint32_t i = 0; i < list.dwHubCount && i < list.entries.size(); ++i) {
        std::string version;
        const std::wstring trimmed = common::Trim(list.entries[i].m_strFWVersion);
        if (!system_.toSystemCodePage(trimmed, version)) version = common::ToLatin1(trimmed);
        text += VersionFileLine(static_cast<int>(i), version);
    }
    system_.files().deleteFile(kVersionFileName);
    // A calling program reads the file as the versions of the hubs: a file that could not be written must
    // not pass for a written one.
    if (!system_.files().writeFile(kVersionFileName, os::Bytes(text.begin(), text.end()))) {
        app_.m_Log.Err(L"\r\n%S:%d: %s not written, dwErrorCode %d", kFunction, __LINE__, kVersionFileName,
                       system_.lastError());
        return false;
    }
    return true;
}

}  // namespace hubflash
