#include "hubflash/hubflash_dlg.h"

#include "common/wide_text.h"
#include "common/wformat.h"
#include "hubflash/app.h"
#include "hubflash/exit_codes.h"
#include "hubflash/message_box_types.h"
#include "hubflash/options.h"
#include "hubflash/settings_template.h"
#include "os/resources.h"
#include "resources/hubflash_ids.h"

namespace hubflash {
namespace {

constexpr char kOnInitDialog[] = "CMyHubFlashDlg::OnInitDialog";
constexpr wchar_t kTitle[] = L"Velmora USB 3.0 Firmware Update Tool";
constexpr wchar_t kVersion[] = L"Ver 1.4.0.1";
constexpr std::uint8_t kSilentBoxLevel = 255;
// IDCANCEL: the close box and the Escape key.
constexpr int kCancelCommand = 2;

}  // namespace

CMyHubFlashDlg::CMyHubFlashDlg(CMyHubFlashApp& app)
    : app_(app),
      system_(app.m_System),
      utility_(app.pUtility),
      dialog_(&app.m_System.ui().dialog()),
      m_Run(app, *this) {}

void CMyHubFlashDlg::OnInitDialog() {
    dialog_->addAboutMenuEntry(system_.resources().string(IDS_ABOUTBOX), IDM_ABOUTBOX);

    if (!bLoadSettings()) return;
    if (!bApplyCommandLine()) return;
    if (!bStartupChecks()) return;
    app_.m_Log.Msg(L"\r\n%S:%d: OnBnClickedStartButton:: fw path=[%ls],", kOnInitDialog, __LINE__,
                   m_Run.firmwareFile().path());
    dialog_->sendCommand(IDC_BUTTON_START);
}

bool CMyHubFlashDlg::bLoadSettings() {
    // The options are applied after the settings, yet a failure here must already know whether a person
    // watches: a silent or automatic run is a calling program's, and an installer waits for it without a
    // time limit. The trace level is wanted for this step too.
    const CommandLineOptions options = ParseCommandLineOptions(g_strInitCmd);
    const bool unattended = options.bSilent || options.bAutoMode;
    if (options.iMessageLevel) app_.m_Log.setLevel(*options.iMessageLevel);

    nExtractINILib(system_, app_.m_Log, utility_.m_szCurDir);
    const std::wstring path = utility_.m_szCurDir + L"\\" + kSettingsFileName;
    const bool loaded = common::vLoadINIFile(system_, app_.m_Log, path, utility_.m_Settings,
                                             [this, unattended](const std::wstring& text, std::uint32_t flags) {
                                                 if (!unattended) MessageBox(text, flags, kBoxPlain);
                                             });
    if (!loaded) {
        app_.m_Log.Err(L"\r\n%S:%d: vLoadINIFile Failed(%s]", kOnInitDialog, __LINE__, path);
        if (unattended) {
            m_bSilent = 1;  // SetExitcode ends the process at once, before the window could show
        } else {
            // A person sees what failed; the dialog then stays idle and OK ends the run with the code.
            MessageBox(common::FormatWide(L"Can not load settings file %s", path), os::kMbOk, kBoxError);
            vShowUpddateResult(L"Failed!!", kStatusRed, kFinalStatusHeight);
        }
        SetExitcode(kExitSettingsNotLoaded);
        return false;
    }
    if (utility_.m_Settings.bCheckManufactureString == 1) {
        utility_.m_bCheckManuString = 1;
        utility_.strManuString_Indetify = utility_.m_Settings.strManufactureString;
    }
    return true;
}

bool CMyHubFlashDlg::bApplyCommandLine() {
    common::DebugLog& log = app_.m_Log;
    m_Run.m_bConfigFile = 0;
    m_Run.m_strUpdateFWVersion.clear();
    utility_.strVID_Indetify = kDefaultTargetVID;
    utility_.strPID30_Indetify.clear();
    utility_.strPID20_Indetify.clear();
    log.setLevel(0);
    m_ucMsgBoxLevel = 0;
    g_strInitCmd = common::UpperCase(g_strInitCmd);

    const CommandLineOptions options = ParseCommandLineOptions(g_strInitCmd);
    // What chooses the run's mode goes to the run once the whole command line has been taken.
    RunOptions runOptions;
    // The whole command line is read before anything is reported, so /DBG governs every line of it
    // wherever it stands.
    if (options.iMessageLevel) log.setLevel(*options.iMessageLevel);

    if (options.bShowHelp) {
        m_bShowHelp = 1;
        vShowUsage(kExitSuccess);
    }
    if (options.bMPMode) runOptions.m_bMPMode = 1;
    if (options.bSilent) {
        dialog_->showWindow(false);
        m_bSilent = 1;
        m_ucMsgBoxLevel = kSilentBoxLevel;
    }
    if (options.bAutoMode) m_bAutoMode = 1;
    if (options.bOutputVersionFile) runOptions.m_bOutputVersionFile = 1;
    if (options.strVID) {
        utility_.strVID_Indetify = *options.strVID;
        log.Msg(L"\r\n%S:%d:  Assign Target VID Hubs!!, pUtility.strVID_Indetify=[%s]", kOnInitDialog, __LINE__,
                utility_.strVID_Indetify);
    }
    if (options.strPID30) {
        utility_.strPID30_Indetify = *options.strPID30;
        log.Msg(L"\r\n%S:%d:  Assign Target USB 3.0 PID Hubs!!, pUtility.strPID30_Indetify=[%s]", kOnInitDialog,
                __LINE__, utility_.strPID30_Indetify);
    }
    if (options.strPID20) {
        utility_.strPID20_Indetify = *options.strPID20;
        log.Msg(L"\r\n%S:%d:  Assign Target USB 2.0 PID Hubs!!, pUtility.strPID30_Indetify=[%s]", kOnInitDialog,
                __LINE__, utility_.strPID20_Indetify);
    }
    if (options.strManuString) {
        utility_.m_bCheckManuString = 1;
        utility_.strManuString_Indetify = *options.strManuString;
    }
    if (options.ucHubNumber) {
        utility_.m_bAssignHubNumber = 1;
        utility_.m_ucAssignHubNumber = *options.ucHubNumber;
    }
    if (options.bCompareSerialNumber) {
        runOptions.m_bCompareSerialNumber = 1;
        dialog_->setText(IDC_UPDATE_VERSION_LABEL, L"Compare Serial Number:");
    }
    if (options.bExportFW) runOptions.m_bExportFW = 1;
    if (options.bCheckFWVersion) {
        runOptions.m_bCheckFWVersion = 1;
        dialog_->setText(IDC_UPDATE_VERSION_LABEL, L"Check FW Version:");
        if (options.strChkCurFileFWVer.empty()) {
            MessageBox(L"Please Input FW Version!!! ", os::kMbOk, kBoxError);
            vShowUsage(kExitBadInput);
        }
        runOptions.m_strChkCurFileFWVer = options.strChkCurFileFWVer;
    }
    if (options.bAssignFWFile) {
        if (runOptions.m_bExportFW) {
            MessageBox(L"Export FW  and Update FW can not be enabled at the same time!!", os::kMbOk, kBoxError);
            // Without /S or /A the exit code waits for OK; nothing else may start meanwhile.
            SetExitcode(kExitBadInput);
            return false;
        }
        runOptions.m_bAssignFWFile = 1;
        if (options.strFWFile.empty()) {
            MessageBox(L"Please Input FW File!!! ", os::kMbOk, kBoxError);
            vShowUsage(kExitBadInput);
        }
        if (options.strFWFile.find(L':') != std::wstring::npos) {
            m_Run.vNameFirmwareFile(options.strFWFile);
        } else {
            const std::wstring path = utility_.m_szCurDir + L"\\" + options.strFWFile;
            if (!utility_.vCheckFilePathExists(1, path)) {
                SetExitcode(kExitNoFirmwareFile);
                app_.vExitProcess(kExitNoFirmwareFile);
            }
            m_Run.vNameFirmwareFile(path);
        }
    }

    m_Run.vSetOptions(runOptions);
    log.Msg(L"\r\n%S:%d: pFWUpdateDlg->g_strInitCmd=[%s]", kOnInitDialog, __LINE__, g_strInitCmd);
    dialog_->setTitle(common::FormatWide(L"%s %s", kTitle, kVersion));
    return true;
}

void CMyHubFlashDlg::onCommand(int id) {
    switch (id) {
    case IDC_BUTTON_START:
        OnBnClickedButtonStart();
        break;
    case IDC_BUTTON_OK:
    case kCancelCommand:
        // OK and the close box end the program, but never while an update runs: OK is disabled then, and
        // a command that still arrives (the Enter key, the close box) must not cut a flash write short.
        if (!m_bUpdating) OnBnClickedButtonOk();
        break;
    default:
        break;
    }
}

void CMyHubFlashDlg::onSysCommand(int id) {
    if (id == IDM_ABOUTBOX) dialog_->showAbout(IDD_ABOUTBOX);
}

void CMyHubFlashDlg::OnBnClickedButtonOk() {
    app_.m_Log.Msg(L"\r\n%S:%d:  m_iRet[ %d]", "CMyHubFlashDlg::OnBnClickedButtonOk", __LINE__, m_iRet.load());
    app_.vExitProcess(m_iRet);
}

}  // namespace hubflash
