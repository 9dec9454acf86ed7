// The checks of the update (UpdateRun) between the preparation of the working image and the first write to a
// hub: the image must be one that every listed hub boots and whose read-back can verify it. A file that
// fails them is refused whole, as the other unusable firmware files are, before any hub is written: a hub
// given an image it cannot boot restarts into its ROM code, and one it cannot verify is written blind.
#include "common/byte_order.h"
#include "common/wformat.h"
#include "hubflash/app.h"
#include "hubflash/update_run.h"
#include "hubflash/message_box_types.h"
#include "os/files.h"
#include "os/ui.h"

namespace hubflash {

bool UpdateRun::bWritesFirmware() const {
    return !options_.m_bExportFW && (!options_.m_bCheckFWVersion || options_.m_bAssignFWFile);
}

bool UpdateRun::bHubsTakeWorkingImage(int hubs, std::wstring& why) {
    os::Bytes image;
    if (!system_.files().readFile(utility_.strTempBinDataFilePath(), image) || image.size() < kFrameLengthFieldSize) {
        why = common::FormatWide(L"its working image cannot be read, dwErrorCode %d", system_.lastError());
        return false;
    }
    const std::size_t body = common::GetLe16(image.data());
    if (body < kShortestVerifiableBody) {
        why = common::FormatWide(L"its firmware body of %d bytes is shorter than the %d bytes that a hub's flash "
                                 L"read-back verifies",
                                 body, kShortestVerifiableBody);
        return false;
    }
    const std::size_t marker = kFrameLengthFieldSize + body;
    if (marker >= image.size()) {
        why = common::FormatWide(L"its frame of %d bytes is cut short", image.size());
        return false;
    }
    const bool a2Frame = image[marker] == kImageMarkerA2;
    CVlmrUSBDev2K& device = *utility_.pCVlmrUSBLib.m_USBDev;
    for (int h = 0; h < hubs; ++h) {
        std::uint8_t revision = 0;
        // A hub whose chip cannot be read, or whose chip refuses the version, is failed by its worker
        // before anything is written to it; the other hubs may still take the file.
        if (device.VLM473xRegisterAccess(static_cast<std::uint8_t>(h), &revision, REG_CHIP_REVISION, false) != 0 ||
            ChipTakesVersion(ChipText(revision)) != ChipVersionFit::Takes) {
            continue;
        }
        if (!ChipBootsFrame(revision, a2Frame)) {
            why = common::FormatWide(L"it is framed for another chip: hub %d is a %s chip, which does not boot %s "
                                     L"frames",
                                     h, ChipText(revision), a2Frame ? L"A2" : L"plain");
            return false;
        }
    }
    return true;
}

void UpdateRun::vRefuseFirmwareFile(const std::wstring& why) {
    app_.m_Log.Err(L"\r\n%S:%d: m_strFWBinFilePath[%s] refused, no hub written: %s", "CMyHubFlashDlg::MainThreadFun",
                   __LINE__, m_FirmwareFile.path(), why);
    display_.MessageBox(L"The firmware file cannot be written: " + why, os::kMbOk, kBoxError);
}

}  // namespace hubflash
