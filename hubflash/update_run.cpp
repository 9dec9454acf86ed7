// The run itself and what it learns of the firmware file before the update thread starts: the version, the
// configuration-file flag and, from a packaged image's trailer, the hubs to select.
#include "hubflash/update_run.h"

#include <new>

#include "common/packaged_image.h"
#include "common/wide_text.h"
#include "common/wformat.h"
#include "hubflash/app.h"

namespace hubflash {
namespace {

// A product or vendor id of the trailer as the hub selection compares it: 4 upper-case hexadecimal digits.
std::wstring IdText(std::uint16_t id) { return common::UpperCase(common::FormatWide(L"%04x", id)); }

}  // namespace

UpdateRun::UpdateRun(CMyHubFlashApp& app, RunDisplay& display)
    : app_(app), system_(app.m_System), utility_(app.pUtility), display_(display) {}

bool UpdateRun::bLearnFirmwareFile() {
    m_bA2Image = 0;
    const bool packaged = m_FirmwareFile.isPackagedImage();
    if (packaged) {
        if (!bReadPackagedImageTrailer()) return false;
    } else if (options_.m_bAssignFWFile) {
        if (m_FirmwareFile.isConfigFile()) m_bConfigFile = 1;
        m_strUpdateFWVersion = VersionFromFileName(m_FirmwareFile.path());
    }
    if (packaged || options_.m_bAssignFWFile) m_bA2Image = IsA2Version(m_strUpdateFWVersion) ? 1 : 0;
    return true;
}

bool UpdateRun::bReadPackagedImageTrailer() {
    constexpr char kFunction[] = "CMyHubFlashDlg::OnBnClickedButtonStart";
    common::DebugLog& log = app_.m_Log;
    std::optional<common::PackagedImage> package;
    try {
        std::uint32_t error = 0;
        const os::Bytes* file = m_FirmwareFile.bytes(system_, error);
        if (!file) {
            log.Err(L"\r\n%S:%d: m_strFWBinFilePath[%s] not read, dwErrorCode %d", kFunction, __LINE__,
                    m_FirmwareFile.path(), error);
            return false;
        }
        package = common::SplitPackagedImage(*file);
        if (!package) {
            log.Err(L"\r\n%S:%d: m_strFWBinFilePath[%s] of %d bytes is shorter than its trailer", kFunction, __LINE__,
                    m_FirmwareFile.path(), file->size());
            return false;
        }
    } catch (const std::bad_alloc&) {
        log.Err(L"\r\n%S:%d:  mallco Fail !!! ", kFunction, __LINE__);
        return false;
    }

    const common::PackageTrailer& trailer = package->trailer;
    m_strUpdateFWVersion = trailer.versionText();
    // Only a flag of 1 makes the preparation split a configuration file; the workers must then take the
    // file's table, and never the erased table buffer of a file that was framed as a plain body.
    m_bConfigFile = trailer.bConfigFile() ? 1 : 0;
    if (trailer.vendorId != 0) utility_.strVID_Indetify = IdText(trailer.vendorId);
    if (trailer.productId30 != 0) utility_.strPID30_Indetify = IdText(trailer.productId30);
    if (trailer.productId20 != 0) utility_.strPID20_Indetify = IdText(trailer.productId20);
    std::wstring manufacturer;
    if (!system_.fromSystemCodePage(trailer.manufacturer, manufacturer)) {
        manufacturer = common::FromLatin1(trailer.manufacturer);
    }
    manufacturer = common::Trim(manufacturer);
    // An empty field selects any maker's hubs: it keeps a selection made by /F or the settings file rather
    // than turning it into a search for hubs without a manufacturer text.
    if (!manufacturer.empty()) {
        utility_.strManuString_Indetify = manufacturer;
        utility_.m_bCheckManuString = 1;
    }
    return true;
}

}  // namespace hubflash
