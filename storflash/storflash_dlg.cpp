/*
 * Runs the dialog from start-up to exit. OnInitDialog parses the command line, applies silent and
 * check modes, reads the settings, prepares the controls and scans for a bridge; it then either
 * compares firmware versions and exits, or triggers the start command, which onCommand passes to
 * the upgrade. The mode flags set early steer everything later: the message boxes stay quiet in
 * silent mode, and outcomes are then told by exit code.
 */
#include "storflash/storflash_dlg.h"

#include "common/ini_settings.h"
#include "common/wide_text.h"
#include "common/wformat.h"
#include "os/files.h"
#include "os/resources.h"
#include "resources/storflash_ids.h"
#include "storflash/app.h"
#include "storflash/exit_codes.h"
#include "storflash/options.h"

namespace storflash {
namespace {

constexpr char kOnInitDialog[] = "CStorFlashDlg::OnInitDialog";
constexpr wchar_t kTitle[] = L"Velmora USB Mass Storage Firmware Upgrade Tool 1.2.2.0";
constexpr wchar_t kProgramName[] = L"StorFlash";
constexpr wchar_t kSettingsFileName[] = L"fwupgrade.ini";
// The status texts' font: a zeroed LOGFONT with this height.
constexpr int kStatusFontHeight = 6;
const os::Colour kRunningBarColour = os::Rgb(0, 150, 75);
// The window changes layer where it is, without taking the focus.
constexpr std::uint32_t kLayerOnlyFlags = os::kSwpNoMove | os::kSwpNoSize | os::kSwpNoActivate;

std::wstring UsageText() {
    std::wstring text;
    for (const wchar_t* line :
         {L"Velmora USB Mass Storage Firmware Upgrade Tool 1.2.2.0",
          L"Usage: StorFlash.exe [ /? | /S | /C:YYMMDDAABBCC ] | /E:YYMMDDAABBCC ]", L"OPTIONS:",
          L" /?\tDisplay this help message.", L" /S\tSilent Mode.",
          L" /C\tCheck Velmora usb mass storage Firmware Version and then RETURN IMMEDIATELY.",
          L" /E\tEnable Velmora usb hub, check VELMORA usb mass storage Firmware Version and then RETURN IMMEDIATELY."}) {
        text += line;
        text += L"\r\n";
    }
    return text;
}

}  // namespace

// Keeps references into the application object, which therefore has to outlive the dialog.
CStorFlashDlg::CStorFlashDlg(CStorFlashApp& app)
    : app_(app), system_(app.m_System), utility_(app.g_Utility), log_(app.m_Log), dialog_(&app.m_System.ui().dialog()) {
    m_ucConfigRecord.fill(0xFF);
}

// The order matters: options come first because the silent flag decides whether later steps may
// show a box, and settings and controls are ready before the scan. The steps after an exit call
// rely on that call not returning.
void CStorFlashDlg::OnInitDialog() {
    dialog_->addAboutMenuEntry(system_.resources().string(IDS_STORFLASH_ABOUTBOX), IDM_STORFLASH_ABOUTBOX);

    // Switches are thus parsed in upper case, and the version given with them is folded as well,
    // which is why vCheckVersion compares without regard to case.
    m_strCmdLine = common::UpperCase(m_strCmdLine);
    const StorFlashOptions options = ParseStorFlashOptions(m_strCmdLine);
    if (options.bShowHelp) {
        vPlainBox(UsageText());
        vCloseDialog();
    }
    m_strCmdLine = options.strRemaining;
    if (options.bSilent) {
        dialog_->showWindow(false);
        m_bSilent = 1;
    }
    if (options.bCheckFW) {
        m_bCheckFW = 1;
        m_bEnableHub = options.bEnableHub ? 1 : 0;
        m_strChkFWVersion = options.strChkFWVersion;
        log_.Msg(m_bEnableHub ? L"\r\n%S:%d: EE: Checked Firmware: %s" : L"\r\n%S:%d: AA: Checked Firmware: %s",
                 kOnInitDialog, __LINE__, m_strChkFWVersion);
        if (m_strChkFWVersion.empty()) {
            // Silent mode needs its own way out: the box below would not appear, and vCloseDialog
            // would report success.
            if (m_bSilent) vExit(kExitNoVersion);
            vErrorBox(L"Please Input FW Version!!!");
            vCloseDialog();
        }
        // A failed hub step does not stop the check; it is remembered and reported by
        // vCheckVersion once the version has matched.
        if (m_bEnableHub && !Excute473()) m_bHubUpdateFailed = 1;
    }
    // Hidden until the start-up has returned; the dialog framework shows it then.
    dialog_->setWindowPos(os::WindowLayer::notTopmost, kLayerOnlyFlags | os::kSwpHideWindow);

    bReadSettings();
    system_.files().setCurrentDirectory(utility_.m_szCurDir);
    vSetUpControls();
    vRegisterDeviceNotification();
    dialog_->setWindowPos(os::WindowLayer::topmost, kLayerOnlyFlags);

    if (vScanUSBPort()) {
        // Both outcomes of the check end in an exit code, so the start command below serves runs
        // without a version check.
        if (m_bCheckFW) vCheckVersion();
        // Starts the upgrade without a click, through the same command id as the button.
        dialog_->sendCommand(IDC_STORFLASH_START);
        return;
    }
    // As with the missing version, only the silent run reports this failure by exit code;
    // otherwise the user sees the box and the program ends with kExitSuccess.
    if (m_bSilent) vExit(kExitNoBridge);
    vErrorBox(L"Can not find Velmora usb mass storage!");
    vCloseDialog();
}

bool CStorFlashDlg::bReadSettings() {
    // Without the file every flag stays 0: no checks, no relink, no registry value.
    const std::wstring path = common::FormatWide(L"%s\\%s", utility_.m_szCurDir, kSettingsFileName);
    // The loader's messages go through vPlainBox, so silent mode suppresses them too.
    return common::vLoadINIFile(system_, log_, path, utility_.m_Settings,
                                [this](const std::wstring& text, std::uint32_t) { vPlainBox(text); });
}

void CStorFlashDlg::vSetUpControls() {
    dialog_->setTitle(kTitle);
    dialog_->setText(IDC_STORFLASH_STATUS, L" ");
    dialog_->setFont(IDC_STORFLASH_STATUS, L"", kStatusFontHeight, false);
    dialog_->setFont(IDC_STORFLASH_STATUS_LABEL, L"", kStatusFontHeight, false);
    dialog_->setProgressRange(IDC_STORFLASH_PROGRESS, 0, 100);
    dialog_->setProgressStep(IDC_STORFLASH_PROGRESS, 1);
    dialog_->setProgressPos(IDC_STORFLASH_PROGRESS, 0);
    dialog_->setProgressColour(IDC_STORFLASH_PROGRESS, kRunningBarColour);
    m_ucConfigRecord.fill(0xFF);
}

// Reads the first record of the device list, so it may run only after a scan that found a bridge.
// Further bridges are not compared.
void CStorFlashDlg::vCheckVersion() {
    const std::wstring& running = utility_.m_pDevList->Devs[0].m_strFWVersion;
    log_.Msg(L"\r\n%S:%d: BB: Checked Firmware: %s", kOnInitDialog, __LINE__, m_strChkFWVersion);
    // A version mismatch takes precedence over a failed hub step, and the registry step below is
    // meant for a match only.
    if (!common::EqualsNoCase(m_strChkFWVersion, running)) vExit(kExitCheckFailed);
    vRegTarvikPatchSync();
    // Reached with the right version, so the hub result alone decides between the two codes.
    vExit(m_bHubUpdateFailed ? kExitHubUpdateFailed : kExitSuccess);
}

void CStorFlashDlg::onCommand(int id) {
    switch (id) {
    case IDC_STORFLASH_START:
        OnBnClickedStartButton();
        break;
    case IDC_STORFLASH_OK:
    case IDC_STORFLASH_CANCEL:
        // Runs on into default, which only leaves the switch.
        vCloseDialog();
    default:
        break;
    }
}

void CStorFlashDlg::onSysCommand(int id) {
    if (id == IDM_STORFLASH_ABOUTBOX) dialog_->showAbout(IDD_STORFLASH_ABOUTBOX);
}

// In silent mode this and the two boxes below return at once and the text is not logged, so a
// caller that needs a trace or a failure code has to provide it separately.
void CStorFlashDlg::vErrorBox(const std::wstring& text) {
    if (!m_bSilent) system_.ui().messageBox(text, L"Error", os::kMbOk | os::kMbIconError);
}

void CStorFlashDlg::vResultBox(const std::wstring& text) {
    if (!m_bSilent) system_.ui().messageBox(text, L"Result", os::kMbOk);
}

void CStorFlashDlg::vPlainBox(const std::wstring& text) {
    if (!m_bSilent) system_.ui().messageBox(text, kProgramName, os::kMbOk);
}

// Reports kExitSuccess whatever happened before; a path that must signal failure calls vExit with
// its code instead.
void CStorFlashDlg::vCloseDialog() { app_.vExitProcess(kExitSuccess); }

void CStorFlashDlg::vExit(int code) { app_.vExitProcess(code); }

}  // namespace storflash
