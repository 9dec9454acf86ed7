// CStorFlashDlg: StorFlash's main dialog (resource 102). Its initialisation runs the program: options,
// settings, the device notifications and the first scan, then either the version check of "/C:" and
// "/E:" or the START command, whose handler updates the bridge. One class split over files by concern:
//   storflash_dlg.cpp    start-up, options, commands, message boxes and the end of a run
//   device_change.cpp    device notifications, the rescan and the bridge state it keeps
//   update_workflow.cpp  the START handler: firmware file, checks, writes, reset, registry value
//   hub_updater.cpp      Excute473: the hub updater HubSetup unpacked and run for "/E:"
//   registry_value.cpp   vRegTarvikPatchSync: the registry value of [regEdit]
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os/system.h"
#include "os/ui.h"
#include "storflash/utility.h"

namespace storflash {

class CStorFlashApp;

// m_USBStatus values.
enum UsbStatus : std::uint8_t { kUsbPresent = 1, kUsbRemovedAfterUpdate = 2, kUsbGone = 3 };

class CStorFlashDlg : public os::DialogEvents {
public:
    explicit CStorFlashDlg(CStorFlashApp& app);

    // --- dialog events ---
    void onInitDialog() override { OnInitDialog(); }
    void onCommand(int id) override;
    void onTimer(int) override {}
    void onSysCommand(int id) override;
    void onDeviceChange(const os::DeviceChange& change) override { OnUSBDeviceChange(change); }
    // A silent run's window never becomes visible.
    bool keepHidden() override { return m_bSilent != 0; }

    void OnInitDialog();
    void OnBnClickedStartButton();
    void OnUSBDeviceChange(const os::DeviceChange& change);

    // --- device state ---
    void vRegisterDeviceNotification();
    // A full scan; true when a bridge was found. Keeps the bridge state current.
    bool vScanUSBPort();
    bool USBGetCfgInfo();

    // --- update steps used from start-up ---
    bool bCustomizedCheck(std::uint8_t index);
    // True when the hub updater ran to its end and updated the hubs (or found none of the maker's).
    bool Excute473();
    void vRegTarvikPatchSync();

    // --- state of the run ---
    std::wstring m_strCmdLine;
    std::uint8_t m_bSilent = 0;
    std::uint8_t m_bCheckFW = 0;
    std::uint8_t m_bEnableHub = 0;
    std::uint8_t m_bHubUpdateFailed = 0;
    std::wstring m_strChkFWVersion;
    std::uint8_t m_USBStatus = 0;
    std::uint32_t m_Connection = 0;
    std::uint32_t m_PortStatus = 0;
    std::wstring m_csVID, m_csPID;
    std::uint8_t m_bConfigFile = 0;
    std::wstring m_strErrMsg;
    ConfigRecord m_ucConfigRecord{};

private:
    // Boxes: none at all while silent.
    void vErrorBox(const std::wstring& text);
    void vResultBox(const std::wstring& text);
    void vPlainBox(const std::wstring& text);
    // Closing the dialog ends the program; nothing sets an exit code of its own then.
    [[noreturn]] void vCloseDialog();
    [[noreturn]] void vExit(int code);
    bool bReadSettings();
    void vSetUpControls();
    void vCheckVersion();

    // --- the update (update_workflow.cpp) ---
    // A failed step: silent, the process ends with `code`; otherwise the box, a red full bar and " Failed ".
    void vFailUpdate(int code, const std::wstring& box);
    bool bFindFirmwareFile(std::wstring& name);
    // Whether the plain firmware file's length is one a working image can frame; false, with an error
    // line, for an empty file or one longer than a frame holds.
    bool bPlainFileFramable();
    int iPickTarget();
    bool bRelinkToRomCode(std::uint8_t target);
    // The combined file whole, once its working image has passed utility_.workingImageFits; false, with an
    // error line, for a file that cannot be read or is not whole.
    bool bReadCombinedFile(os::Bytes& file);
    // Writes the configuration EEPROM: the bridge's own bytes back, or the first 128 of `combinedFile`,
    // whose rest becomes the working image.
    bool bWriteConfiguration(std::uint8_t target, const os::Bytes& combinedFile);
    // After the reset: the version the bridge answers with once it is back, or nothing when it did not
    // answer within the wait.
    std::optional<std::wstring> versionAfterReset(std::uint8_t target);
    void vSetProgress(int position);

    CStorFlashApp& app_;
    os::System& system_;
    CUtility& utility_;
    common::DebugLog& log_;
    os::Dialog* dialog_;
};

}  // namespace storflash
