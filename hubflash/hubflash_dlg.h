// CMyHubFlashDlg: HubFlash's main dialog (resource 102). The whole program is driven from its
// initialisation: settings, options, start-up checks, and at the end the Start command it sends itself.
// It also holds the run's mode flags and exit code, the message-box function through which every box of
// the program goes, and SetExitcode, through which every outcome leaves the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "os/system.h"

namespace hubflash {

class CMyHubFlashApp;
class Utility;

// Status-line colour indexes (vShowUpddateResult).
enum StatusColour : int { kStatusRed = 0, kStatusGreen = 1, kStatusOrange = 2, kStatusBlue = 3 };
// Text height of the "Failed!!" status with which a start-up failure ends.
constexpr int kFailedStatusHeight = 40;

class CMyHubFlashDlg : public os::DialogEvents {
public:
    explicit CMyHubFlashDlg(CMyHubFlashApp& app);

    // --- dialog events ---
    void onInitDialog() override { OnInitDialog(); }
    void onCommand(int id) override;
    void onTimer(int id) override {}
    void onSysCommand(int id) override;
    // A silent run's window never becomes visible.
    bool keepHidden() override { return m_bSilent != 0; }

    void OnInitDialog();
    void OnBnClickedButtonStart();
    void OnBnClickedButtonOk();

    // Steps of the initialisation, in order. Each answers whether the start-up goes on.
    bool bLoadSettings();
    bool bApplyCommandLine();
    bool bStartupChecks();

    // --- outcome ---
    // Box of a type (caption and icon, kBox...) with the caller's button flags; -1 without showing anything
    // when the type is below m_ucMsgBoxLevel (every box while silent).
    int MessageBox(const std::wstring& text, std::uint32_t flags, int type);
    // Shows the usage box, then ends the process with `code` (the usage display counts as help).
    [[noreturn]] void vShowUsage(int code);
    // Records the exit code; ends the process at once when silent, automatic or showing help.
    void SetExitcode(int code);

    // --- working image (before the workers start) ---
    // Splits a configuration file: its table into the Utility's shared buffer, the framed image after it
    // into the working image. False for a file shorter than the table or whose image the hubs could not boot.
    bool bConfig_File2TempBinFile(const std::wstring& source);
    // Turns m_strFWBinFilePath into the working image: a configuration file is split, a packaged image is
    // taken apart by its trailer (m_strUpdateFWVersion and control 1005 from it; m_bConfigFile and m_bA2Image
    // as the Start handler set them), anything else is framed as a plain body. False on any failure, which
    // ends the run with "insufficient memory available" and -1.
    bool bPrepareWorkingImage();

    // --- status display ---
    void vShowUpddateResult(const std::wstring& text, int colour, int height);
    void vShowHubInfo(int ucHubNum);

    // --- state of the run ---
    std::wstring g_strInitCmd;
    std::uint8_t m_bShowHelp = 0;
    std::uint8_t m_bMPMode = 0;
    std::atomic<std::uint8_t> m_bSilent{0};
    std::uint8_t m_bAutoMode = 0;
    std::uint8_t m_bOutputVersionFile = 0;
    std::uint8_t m_bCompareSerialNumber = 0;
    std::uint8_t m_bExportFW = 0;
    std::uint8_t m_bCheckFWVersion = 0;
    std::wstring m_strChkCurFileFWVer;
    std::uint8_t m_bAssignFWFile = 0;
    std::atomic<std::uint8_t> m_ucMsgBoxLevel{0};
    std::atomic<int> m_iRet{0};
    // What the Start handler learns of the firmware file.
    std::uint8_t m_bConfigFile = 0;
    std::uint16_t m_usImageVID = 0;
    std::uint16_t m_usImagePID30 = 0;
    std::uint16_t m_usImagePID20 = 0;
    std::wstring m_strUpdateFWVersion;
    std::uint8_t m_bA2Image = 0;
    // Set while the update runs (OK disabled): closing the window is ignored then.
    std::atomic<bool> m_bUpdating{false};

private:
    // A fatal start-up failure: the box, "Failed!!" in red, and the run made silent so that it ends now.
    void vFailStartup(const std::wstring& text, int boxType, int code, bool hideHubRows);
    void vSetUpControls();
    void vEndOtherInstance();
    bool bCheckFilterDriver();
    bool bFindFirmwareFile();
    bool bUnpackPackagedImage();

    CMyHubFlashApp& app_;
    os::System& system_;
    Utility& utility_;
    os::Dialog* dialog_;
};

}  // namespace hubflash
