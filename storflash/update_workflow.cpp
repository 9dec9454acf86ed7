// The START handler of CStorFlashDlg: the bridge update. It finds the firmware file beside the program,
// decides whether an update is needed, refuses a file the bridge could not boot, picks the first listed
// bridge that passes the checks, judges the file against that bridge's chip, writes the bridge's
// configuration EEPROM and its firmware EEPROM, resets it and waits until it answers with the file's
// version. Each failed step ends the update with its box (silent: its exit code).
#include <algorithm>

#include "common/file_search.h"
#include "common/wide_text.h"
#include "common/wformat.h"
#include "os/devices.h"
#include "os/files.h"
#include "os/threads.h"
#include "resources/storflash_ids.h"
#include "storflash/app.h"
#include "storflash/bridge_contract.h"
#include "storflash/customized_check.h"
#include "storflash/exit_codes.h"
#include "storflash/firmware_file.h"
#include "storflash/storflash_dlg.h"

namespace storflash {
namespace {

constexpr char kFunction[] = "CStorFlashDlg::OnBnClickedStartButton";
const os::Colour kFailedBarColour = os::Rgb(255, 50, 50);
const os::Colour kPassedBarColour = os::Rgb(0, 255, 0);
constexpr wchar_t kFailed[] = L" Failed ";
constexpr wchar_t kConfigurationFailed[] = L"Can not Update Configuration Table !";
constexpr wchar_t kFirmwareFailed[] = L"Can not update Firmware !";
constexpr wchar_t kResetFailed[] = L"Reset fail !";

// Progress of a normal run.
constexpr int kProgressStart = 10;
constexpr int kProgressVersionsChecked = 20;
constexpr int kProgressChecks = 30;
constexpr int kProgressWriting = 40;
constexpr int kProgressWritten = 50;
constexpr int kProgressReset = 70;
constexpr int kProgressRegistry = 80;
constexpr int kProgressDone = 100;

// After the relink's reset the bridge is given this long before it is looked for.
constexpr std::uint32_t kRelinkSettleMs = 15000;
// After the update's reset: the pause before each look at the bridge, and how long it may stay away.
constexpr std::uint32_t kVersionPollMs = 1000;
constexpr std::uint32_t kVersionWaitLimitMs = 60000;

constexpr wchar_t kChipTypeD[] = L"D";

}  // namespace

void CStorFlashDlg::vSetProgress(int position) { dialog_->setProgressPos(IDC_STORFLASH_PROGRESS, position); }

void CStorFlashDlg::vFailUpdate(int code, const std::wstring& box) {
    if (m_bSilent) vExit(code);
    dialog_->setProgressColour(IDC_STORFLASH_PROGRESS, kFailedBarColour);
    vSetProgress(kProgressDone);
    vErrorBox(box);
    dialog_->setText(IDC_STORFLASH_STATUS, kFailed);
}

bool CStorFlashDlg::bFindFirmwareFile(std::wstring& name) {
    const std::wstring pattern = utility_.m_szCurDir + L"\\*.bin";
    log_.Msg(L"\r\n%S:%d: OnBnClickedStartButton00:: szFileName(in): [%s],", kFunction, __LINE__, pattern);
    if (common::SearchFile(system_, log_, pattern, name)) return true;
    // Only when no name ends in ".bin" exactly is one ending in ".BIN" taken.
    const std::wstring upper = utility_.m_szCurDir + L"\\*.BIN";
    log_.Msg(L"\r\n%S:%d: OnBnClickedStartButtonAA:: SearchFile: [%s], szCfgFileName: [%s]", kFunction, __LINE__,
             upper, name);
    return common::SearchFile(system_, log_, upper, name);
}

void CStorFlashDlg::OnBnClickedStartButton() {
    DEV_LIST& list = *utility_.m_pDevList;
    dialog_->setText(IDC_STORFLASH_STATUS, L" On going ");
    dialog_->setProgressRange(IDC_STORFLASH_PROGRESS, 0, 100);
    dialog_->setProgressStep(IDC_STORFLASH_PROGRESS, 1);
    vSetProgress(kProgressStart);

    std::wstring name;
    if (!bFindFirmwareFile(name)) {
        name.clear();
        vErrorBox(L"Can not find Firmware file1");
    }
    m_bConfigFile = IsCombinedFirmwareFile(name) ? 1 : 0;
    const std::wstring fileVersion = FirmwareVersionOfName(name);

    // A file without a version says nothing about the bridge's: only a version can be the latest.
    const DEV_ENTRY& first = list.Devs[0];
    if (!fileVersion.empty() && common::EqualsNoCase(fileVersion, first.m_strFWVersion)) {
        if (m_bSilent) vExit(kExitSuccess);
        vSetProgress(kProgressDone);
        vResultBox(L"The FW is already latest.");
        dialog_->setText(IDC_STORFLASH_STATUS, L"Do not need to update.");
        return;
    }

    vSetProgress(kProgressVersionsChecked);
    if (name.empty()) return vFailUpdate(kExitNoFirmwareFile, L"Can't Find Firmware file2");
    utility_.m_strFWBinFilePath = utility_.m_szCurDir + L"\\" + name;
    utility_.m_ucConfigBlock.fill(0xFF);
    std::copy(m_ucConfigRecord.begin(), m_ucConfigRecord.end(), utility_.m_ucConfigBlock.begin());
    // Files the bridge could not boot, or whose success could not be seen, are refused before the bridge
    // is touched.
    if (!m_bConfigFile && !bPlainFileFramable()) return vFailUpdate(kExitNoFirmwareFile, kFirmwareFailed);
    if (utility_.m_Settings.bEnableRelinkAfterFWUpg && !IsWholeFirmwareVersion(fileVersion)) {
        log_.Err(L"\r\n%S:%d: [%s] names no version [%s] the bridge could be seen to run", kFunction, __LINE__, name,
                 fileVersion);
        return vFailUpdate(kExitNoFirmwareFile, kFirmwareFailed);
    }

    vSetProgress(kProgressChecks);
    const int picked = iPickTarget();
    if (picked < 0) return vFailUpdate(kExitCheckFailed, m_strErrMsg);
    const std::uint8_t target = static_cast<std::uint8_t>(picked);
    DEV_ENTRY& entry = list.Devs[target];

    // Everything that depends on the chip is judged on the bridge that is updated.
    if (common::EqualsNoCase(entry.m_strChipType, kChipTypeD) && entry.m_ucConfigFlags != 0xFF &&
        !FirmwareFitsChipD(fileVersion, entry.m_ucConfigFlags)) {
        if (m_bSilent) vExit(kExitFirmwareMismatch);
        vSetProgress(kProgressDone);
        vResultBox(L"The FW mismatch.");
        dialog_->setText(IDC_STORFLASH_STATUS, kFailed);
        return;
    }
    utility_.m_strFWAndChipType = entry.fwAndChipType;
    if (!m_bConfigFile && !utility_.vCreateConfigRomFile(name)) return vFailUpdate(kExitWriteFailed, kFirmwareFailed);
    // A combined file is judged whole before the bridge is touched, so that a truncated one or one for
    // another chip cannot leave the bridge half updated or unable to boot.
    os::Bytes combinedFile;
    if (m_bConfigFile && !bReadCombinedFile(combinedFile)) return vFailUpdate(kExitNoFirmwareFile, kConfigurationFailed);

    if (utility_.m_Settings.bEnableRelinkToRomCode && !bRelinkToRomCode(target)) {
        return vFailUpdate(kExitResetFailed, kFirmwareFailed);
    }
    entry.m_ucConfigWritten = bWriteConfiguration(target, combinedFile) ? 1 : 0;
    if (!entry.m_ucConfigWritten) return vFailUpdate(kExitWriteFailed, kConfigurationFailed);

    vSetProgress(kProgressWriting);
    if (!utility_.vUpdateFirmware(target)) return vFailUpdate(kExitWriteFailed, kFirmwareFailed);
    entry.m_ucFWWritten = 1;
    vSetProgress(kProgressWritten);

    if (utility_.m_Settings.bEnableRelinkAfterFWUpg) {
        if (!utility_.vCPURST(target, static_cast<std::uint8_t>(target + 1))) {
            return vFailUpdate(kExitResetFailed, kResetFailed);
        }
        vSetProgress(kProgressReset);
        const std::optional<std::wstring> running = versionAfterReset(target);
        entry.m_ucVersionRead = running ? 1 : 0;
        if (!running) return vFailUpdate(kExitResetFailed, kResetFailed);
        // The bridge's ROM code, or the old firmware kept by a boot ROM that refused the image, is no update.
        if (!common::EqualsNoCase(*running, fileVersion)) {
            log_.Err(L"\r\n%S:%d: the bridge runs [%s] after its reset, not [%s]", kFunction, __LINE__, *running,
                     fileVersion);
            return vFailUpdate(kExitResetFailed, kResetFailed);
        }
    }
    if (utility_.m_Settings.bRegEditEnable) vRegTarvikPatchSync();

    vSetProgress(kProgressRegistry);
    utility_.vDeleteTempFile(name);
    vSetProgress(kProgressDone);
    dialog_->setProgressColour(IDC_STORFLASH_PROGRESS, kPassedBarColour);
    if (m_bSilent) vExit(kExitSuccess);
    dialog_->setText(IDC_STORFLASH_STATUS, L"Success! Please Relink the USB Device!");
}

int CStorFlashDlg::iPickTarget() {
    const DEV_LIST& list = *utility_.m_pDevList;
    for (std::size_t i = 0; i < kMaxBridges; ++i) {
        if (list.Devs[i].m_bFound == 1 && bCustomizedCheck(static_cast<std::uint8_t>(i))) return static_cast<int>(i);
    }
    return -1;
}

bool CStorFlashDlg::bCustomizedCheck(std::uint8_t index) {
    return CustomizedCheck(utility_.m_pDevList->Devs[index], utility_.m_Settings, m_strErrMsg, log_);
}

bool CStorFlashDlg::bRelinkToRomCode(std::uint8_t target) {
    ConfigEeprom buffer;
    buffer.fill(0xFF);
    if (!utility_.vWrRdConfiguration(target, kDirectionRead, buffer)) return false;
    if (!utility_.vWrRdConfiguration(target, kDirectionWrite, buffer)) return false;
    const bool reset = utility_.vCPURST(target, static_cast<std::uint8_t>(target + 1));
    system_.threads().sleep(kRelinkSettleMs);
    return reset && utility_.bDetectTargetPhyUSBDevice(utility_.m_pDevList->Devs[target].m_ucPhysicalAddress);
}

bool CStorFlashDlg::bPlainFileFramable() {
    os::Bytes firmware;
    // One that cannot be read is left to the making of the working image, which fails on it.
    if (!system_.files().readFile(utility_.m_strFWBinFilePath, firmware)) return true;
    if (FramableFirmwareSize(firmware.size())) return true;
    log_.Err(L"\r\n%S:%d: [%s] has %u bytes, but a working image frames 1 to %u", kFunction, __LINE__,
             utility_.m_strFWBinFilePath, firmware.size(), kMaxFramedFirmware);
    return false;
}

bool CStorFlashDlg::bReadCombinedFile(os::Bytes& file) {
    constexpr char kReadFunction[] = "CStorFlashDlg::bReadCombinedFile";
    if (!system_.files().readFile(utility_.m_strFWBinFilePath, file)) {
        log_.Err(L"\r\n%S:%d: combined file [%s] cannot be read", kReadFunction, __LINE__, utility_.m_strFWBinFilePath);
        return false;
    }
    if (file.size() < CONFIG_BIN_SIZE) {
        log_.Err(L"\r\n%S:%d: combined file [%s] has %u bytes, fewer than its configuration", kReadFunction, __LINE__,
                 utility_.m_strFWBinFilePath, file.size());
        return false;
    }
    return utility_.workingImageFits(os::Bytes(file.begin() + CONFIG_BIN_SIZE, file.end()));
}

bool CStorFlashDlg::bWriteConfiguration(std::uint8_t target, const os::Bytes& combinedFile) {
    ConfigEeprom buffer;
    buffer.fill(0xFF);
    if (!m_bConfigFile) {
        // The bridge keeps its own configuration: read it and write the same bytes back.
        return utility_.vWrRdConfiguration(target, kDirectionRead, buffer) &&
               utility_.vWrRdConfiguration(target, kDirectionWrite, buffer);
    }
    std::copy_n(combinedFile.begin(), CONFIG_BIN_SIZE, buffer.begin());
    const os::Bytes image(combinedFile.begin() + CONFIG_BIN_SIZE, combinedFile.end());
    os::FileSystem& files = system_.files();
    files.createDirectory(utility_.strWorkFolder());
    if (!files.deleteFile(utility_.strTempBinDataFilePath())) {
        log_.Msg(L"\r\n%S:%d: vCreateTempBinDataFile: No strTempBinDataFilePath[%s] to Delete  ", kFunction, __LINE__,
                 utility_.strTempBinDataFilePath());
    }
    if (!files.writeFile(utility_.strTempBinDataFilePath(), image)) return false;
    return utility_.vWrRdConfiguration(target, kDirectionWrite, buffer);
}

std::optional<std::wstring> CStorFlashDlg::versionAfterReset(std::uint8_t target) {
    const DEV_ENTRY& entry = utility_.m_pDevList->Devs[target];
    os::Threads& threads = system_.threads();
    const std::uint32_t resetAt = threads.tickCount();
    for (;;) {
        threads.sleep(kVersionPollMs);
        {
            os::ScopedDevice device =
                os::ScopedDevice::open(system_.devices(), utility_.strDevicePath(entry), kBridgeOpenMode);
            std::uint8_t version[kFwVersionReadLength] = {};
            if (device.valid() && utility_.SCSI9631_AccessRegister(device.get(), kDirectionRead, REG_FW_VERSION, version,
                                                                   kFwVersionReadLength) == kCommandOk) {
                const std::wstring strFw = common::FormatWide(L"%02x%02x%02x%02x%02x%02x", version[0], version[1],
                                                              version[2], version[3], version[4], version[5]);
                log_.Msg(L"\r\n%S:%d: strFw %s", kFunction, __LINE__, strFw);
                return strFw;
            }
        }
        if (threads.tickCount() - resetAt > kVersionWaitLimitMs) return std::nullopt;
    }
}

}  // namespace storflash
