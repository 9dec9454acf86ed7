// The preparation of the working image by the update (UpdateRun) before the workers start: a configuration file
// is split into the shared table and the working image, a packaged image is taken apart by its trailer,
// and a plain firmware file is framed.
#include <new>

#include "common/packaged_image.h"
#include "hubflash/app.h"
#include "hubflash/update_run.h"
#include "os/files.h"

namespace hubflash {

bool UpdateRun::bConfig_File2TempBinFile(FirmwareFile& source) {
    constexpr char kFunction[] = "CMyHubFlashDlg::bConfig_File2TempBinFile";
    common::DebugLog& log = app_.m_Log;
    ConfigTable erased;
    erased.fill(0xFF);
    utility_.vSetConfigTableBuffer(erased);
    try {
        std::uint32_t error = 0;
        const os::Bytes* file = source.bytes(system_, error);
        if (!file) {
            log.Err(L"\r\n%S:%d: bConfig_File2TempBinFile: strFWBinFilePath[%s] not read, dwErrorCode %d", kFunction,
                    __LINE__, source.path(), error);
            return false;
        }
        const std::optional<ConfigFileParts> parts = SplitConfigFile(*file);
        if (!parts) {
            log.Err(L"\r\n%S:%d:  mallco Fail !!! ", kFunction, __LINE__);
            return false;
        }
        // What follows the table goes into both flash images as it is: it must be an image the hubs boot.
        const FrameProblem problem = CheckFramedImage(parts->image.data(), parts->image.size());
        if (problem != FrameProblem::None) {
            log.Err(L"\r\n%S:%d: bConfig_File2TempBinFile: strFWBinFilePath[%s] holds no valid framed image[%s]",
                    kFunction, __LINE__, source.path(), FrameProblemText(problem));
            return false;
        }
        utility_.vSetConfigTableBuffer(parts->table);
        const std::wstring target = utility_.strTempBinDataFilePath();
        if (!utility_.bDeleteTempBinDataFile()) {
            log.Wrn(L"\r\n%S:%d:  No strTempBinDataFilePath[%s] to Delete  ", kFunction, __LINE__, target);
        }
        if (!system_.files().writeFile(target, parts->image)) {
            log.Err(L"\r\n%S:%d: bConfig_File2TempBinFile: strTempBinDataFilePath[%s] not written, dwErrorCode %d",
                    kFunction, __LINE__, target, system_.lastError());
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        log.Err(L"\r\n%S:%d:  mallco Fail !!! ", kFunction, __LINE__);
        return false;
    }
}

bool UpdateRun::bPrepareWorkingImage() {
    constexpr char kFunction[] = "CMyHubFlashDlg::bPrepareWorkingImage";
    if (m_FirmwareFile.isConfigFile()) {
        if (bConfig_File2TempBinFile(m_FirmwareFile)) return true;
        app_.m_Log.Err(L"\r\n%S:%d:   bConfig_File2TempBinFile Fail !!! ", kFunction, __LINE__);
        return false;
    }
    if (m_FirmwareFile.isPackagedImage()) return bUnpackPackagedImage();
    if (utility_.vCreateTempBinDataFile(m_FirmwareFile, m_bA2Image != 0)) return true;
    app_.m_Log.Err(L"\r\n%S:%d:  vCreateTempBinDataFile Fail  ", kFunction, __LINE__);
    return false;
}

bool UpdateRun::bUnpackPackagedImage() {
    constexpr char kFunction[] = "CMyHubFlashDlg::bPrepareWorkingImage";
    common::DebugLog& log = app_.m_Log;
    const std::wstring& packagePath = m_FirmwareFile.path();
    std::optional<common::PackagedImage> package;
    try {
        std::uint32_t error = 0;
        const os::Bytes* file = m_FirmwareFile.bytes(system_, error);
        if (!file) {
            log.Err(L"\r\n%S:%d: m_strFWBinFilePath[%s] not read, dwErrorCode %d", kFunction, __LINE__, packagePath,
                    error);
            return false;
        }
        package = common::SplitPackagedImage(*file);
        if (!package) {
            log.Err(L"\r\n%S:%d: m_strFWBinFilePath[%s] of %d bytes is shorter than its trailer", kFunction, __LINE__,
                    packagePath, file->size());
            return false;
        }
    } catch (const std::bad_alloc&) {
        log.Err(L"\r\n%S:%d:   ucpFWBinDataBuffer mallco Fail !!! ", kFunction, __LINE__);
        return false;
    }

    m_strUpdateFWVersion = package->trailer.versionText();
    display_.vShowUpdateVersion(m_strUpdateFWVersion);
    const bool configFile = m_bConfigFile == 1;
    const std::wstring unpackedPath = UnpackedFilePath(m_strUpdateFWVersion, configFile);
    if (!system_.files().writeFile(unpackedPath, package->content)) {
        log.Err(L"\r\n%S:%d: new fw path[%ls] not written, dwErrorCode %d", kFunction, __LINE__, unpackedPath,
                system_.lastError());
        return false;
    }
    log.Msg(L"\r\n%S:%d: new  fw path=[%ls],", kFunction, __LINE__, unpackedPath);

    // The unpacked content goes on as the file it was written to, without being read back.
    FirmwareFile unpacked(unpackedPath, std::move(package->content));
    bool converted = false;
    if (configFile) {
        converted = bConfig_File2TempBinFile(unpacked);
        if (!converted) log.Err(L"\r\n%S:%d:   bConfig_File2TempBinFile Fail !!! ", kFunction, __LINE__);
    } else {
        converted = utility_.vCreateTempBinDataFile(unpacked, m_bA2Image != 0);
        if (!converted) log.Err(L"\r\n%S:%d:  vCreateTempBinDataFile Fail  ", kFunction, __LINE__);
    }
    // The package goes only once every hub has taken its content (vRemoveUsedPackage), so that a failed run
    // leaves it whole, with the trailer that names the hubs it is meant for, and a second run can mend what
    // the first left.
    if (converted) {
        if (!configFile) system_.files().deleteFile(unpackedPath);
        m_strUsedPackagePath = packagePath;
    } else {
        system_.files().deleteFile(unpackedPath);
    }
    utility_.vRemoveInstallerFiles();
    return converted;
}

void UpdateRun::vRemoveUsedPackage(bool bAllPass) {
    constexpr char kFunction[] = "CMyHubFlashDlg::vRemoveUsedPackage";
    if (m_strUsedPackagePath.empty()) return;
    if (!bAllPass) {
        app_.m_Log.Msg(L"\r\n%S:%d: m_strFWBinFilePath[%s] kept for another run", kFunction, __LINE__,
                       m_strUsedPackagePath);
        return;
    }
    if (!system_.files().deleteFile(m_strUsedPackagePath)) {
        app_.m_Log.Wrn(L"\r\n%S:%d: m_strFWBinFilePath[%s] not deleted, dwErrorCode %d", kFunction, __LINE__,
                       m_strUsedPackagePath, system_.lastError());
    }
}

}  // namespace hubflash
