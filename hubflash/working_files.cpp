// The files the Utility writes and removes around an update: the working image built from a plain
// firmware file, the export file of a hub, and what the installer unpacked for the driver installation.
#include <new>

#include "hubflash/utility.h"
#include "os/files.h"

namespace hubflash {
namespace {

// These pieces carry their own leading backslash because the paths are built by plain
// concatenation: the installer's temporary folder plus \FilterDriver plus \amd64 plus
// \vlmrufdriver.sys gives the 64-bit binary. A new entry without the backslash would run into the
// name before it.
constexpr wchar_t kDevconFile[] = L"\\devconAMD64.exe ";
constexpr wchar_t kFilterDriverFolder[] = L"\\FilterDriver";
constexpr const wchar_t* kFilterDriverFiles[] = {L"\\vlmrufdriver.inf", L"\\rundll32.exe", L"\\k9371937.DLL",
                                                 L"\\msvcrtd.dll"};
// bInstallerDriverUnpacked looks at the first entry alone, so changing the order changes which
// folder it tests for.
constexpr const wchar_t* kDriverBinaryFolders[] = {L"\\i386", L"\\amd64"};
constexpr wchar_t kDriverBinary[] = L"\\vlmrufdriver.sys";

}  // namespace

// Besides deleting the old working image, this makes sure that its folder exists, which the
// callers rely on when they write the new one straight afterwards. False also covers the ordinary
// case that there was no file to delete, so callers log a warning and carry on.
bool Utility::bDeleteTempBinDataFile() {
    // An existing folder is what a second run finds; its creation failing then is expected.
    system_.files().createDirectory(m_szCurDir + L"\\" + kTempFolderName);
    return system_.files().deleteFile(strTempBinDataFilePath());
}

// The old image is deleted before the source is read, so that once the delete has succeeded, a
// later failure leaves no working image of an earlier run to be taken for the new one.
bool Utility::vCreateTempBinDataFile(FirmwareFile& firmware, bool a2) {
    constexpr char kFunction[] = "Utility::vCreateTempBinDataFile";
    const std::wstring target = strTempBinDataFilePath();
    const std::wstring& strFWBinFilePath = firmware.path();
    // Returns false so that a failing step can log and leave in one statement. The error code is
    // an argument, so it is fetched before the logging starts and logging cannot overwrite it.
    auto fail = [&](std::uint32_t error) {
        log_.Err(L"\r\n%S:%d: vCreateTempBinDataFile: m_strFWBinFilePath : %s , dwErrorCode %d", kFunction, __LINE__,
                 strFWBinFilePath, error);
        return false;
    };
    try {
        if (!bDeleteTempBinDataFile()) {
            log_.Wrn(L"\r\n%S:%d: vCreateTempBinDataFile: No strTempBinDataFilePath[%s] to Delete  ", kFunction,
                     __LINE__, target);
        }
        std::uint32_t error = 0;
        const os::Bytes* body = firmware.bytes(system_, error);
        if (!body) return fail(error);
        // The checksum covers the body before framing, so it matches the source's bytes and not
        // the working image on disk.
        log_.Msg(L"\r\n%S:%d: DBG: [%08x]", kFunction, __LINE__, Crc32(body->data(), body->size()));
        // A frame the hubs could not boot, or the read-back could not verify, is never written into them.
        const std::optional<os::Bytes> frame = FrameFirmwareBody(*body, a2);
        if (!frame) {
            log_.Err(L"\r\n%S:%d: vCreateTempBinDataFile: FW[%s] body size[%d] cannot be framed, at most %d bytes "
                     L"with the frame",
                     kFunction, __LINE__, strFWBinFilePath, body->size(), kMaxWorkingImageSize);
            return false;
        }
        if (!system_.files().writeFile(target, *frame)) return fail(system_.lastError());
        return true;
    } catch (const std::bad_alloc&) {
        // A failed C++ allocation comes as an exception, not as a system error, so the code is
        // given here instead of being asked from lastError.
        return fail(os::kErrorNotEnoughMemory);
    }
}

// The content is put together before the disk is touched: when the flash bytes hold no framed
// image, an export file from an earlier run stays as it was.
bool Utility::bWriteExportFile(int hub, const ConfigTable& table, const std::uint8_t* flashImage, std::size_t size) {
    constexpr char kFunction[] = "Utility::bWriteExportFile";
    const std::wstring path = ExportFilePath(m_szCurDir, hub);
    const std::optional<os::Bytes> content = ExportFileContent(table, flashImage, size);
    if (!content) {
        log_.Err(L"\r\n%S:%d: ucTargetNumber[%d], no framed image within the %d bytes read, strExportFile[%s]",
                 kFunction, __LINE__, hub, size, path);
        return false;
    }
    // The result is ignored because creation also fails when the folder is already there; a folder
    // that is really missing shows up as a failed write below.
    system_.files().createDirectory(m_szCurDir + L"\\" + kTempFolderName);
    if (!system_.files().writeFile(path, *content)) {
        log_.Err(L"\r\n%S:%d: ucTargetNumber[%d], strExportFile[%s] not written, dwErrorCode %d", kFunction, __LINE__,
                 hub, path, system_.lastError());
        return false;
    }
    return true;
}

// Tests for the folder, not for the binary inside it. access gives 0 when the path exists, and the
// answer turns false once vRemoveInstallerFiles has removed that folder.
bool Utility::bInstallerDriverUnpacked() {
    int err = 0;
    const std::wstring folder = system_.files().tempPath() + kVLM473xFWName + kFilterDriverFolder + kDriverBinaryFolders[0];
    return system_.files().access(folder, os::kAccessExists, &err) == 0;
}

// Works from the inside out, files first, then the binary folders, then the driver folder, because
// Windows removes a directory only when it is empty. A failed step is logged and the next one
// still runs; the caller gets no result.
void Utility::vRemoveInstallerFiles() {
    constexpr char kFunction[] = "Utility::vRemoveInstallerFiles";
    auto removed = [&](bool done, const std::wstring& path) {
        if (!done) {
            log_.Msg(L"\r\n%S:%d: strPath[%s] not removed, dwErrorCode %d", kFunction, __LINE__, path,
                     system_.lastError());
        }
    };
    const std::wstring folder = system_.files().tempPath() + kVLM473xFWName;
    if (IsWow64()) removed(system_.files().deleteFile(folder + kDevconFile), folder + kDevconFile);

    const std::wstring driverFolder = folder + kFilterDriverFolder;
    int err = 0;
    // Without the driver folder the steps below would log nine failures for nothing: four files,
    // two binaries, two subfolders and the folder itself.
    if (system_.files().access(driverFolder, os::kAccessExists, &err) != 0) return;
    for (const wchar_t* name : kFilterDriverFiles) {
        removed(system_.files().deleteFile(driverFolder + name), driverFolder + name);
    }
    for (const wchar_t* sub : kDriverBinaryFolders) {
        const std::wstring binary = driverFolder + sub + kDriverBinary;
        removed(system_.files().deleteFile(binary), binary);
    }
    for (const wchar_t* sub : kDriverBinaryFolders) {
        removed(system_.files().removeDirectory(driverFolder + sub), driverFolder + sub);
    }
    removed(system_.files().removeDirectory(driverFolder), driverFolder);
}

}  // namespace hubflash
