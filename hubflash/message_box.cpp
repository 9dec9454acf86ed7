// The message-box function, the usage box and SetExitcode of CMyHubFlashDlg.
#include "common/wformat.h"
#include "hubflash/app.h"
#include "hubflash/hubflash_dlg.h"
#include "hubflash/message_box_types.h"
#include "os/ui.h"

namespace hubflash {

// The type picks the caption and icon and doubles as the rank that is compared with
// m_ucMsgBoxLevel. The caller's flags supply the buttons, and the icon bits are added to them
// here. An unlisted type gets an empty caption and no icon.
int CMyHubFlashDlg::MessageBox(const std::wstring& text, std::uint32_t flags, int type) {
    std::wstring caption;
    std::uint32_t icon = 0;
    switch (type) {
    case kBoxError:
        caption = L"Error";
        icon = os::kMbIconError;
        break;
    case kBoxTimeOut:
        caption = L"TimeOut";
        icon = os::kMbIconError;
        break;
    case kBoxWarning:
        caption = L"Warning";
        icon = os::kMbIconWarning;
        break;
    case kBoxInformation:
        caption = L"Information";
        icon = os::kMbIconInformation;
        break;
    case kBoxQuestion:
        caption = L"Question";
        icon = os::kMbIconQuestion;
        break;
    default:
        break;
    }
    // A box ranked below the level is not shown, and -1 tells the caller that nobody answered it.
    // With level 3, errors (1) and timeouts (2) are dropped while warnings (3) and questions (5)
    // still appear.
    if (type < m_ucMsgBoxLevel) return -1;
    return system_.ui().messageBox(text, caption, flags | icon);
}

void CMyHubFlashDlg::vShowUsage(int code) {
    constexpr wchar_t kProgram[] = L"HubFlash.exe";
    std::wstring text;
    text += kProgram;
    text += L" Ver 1.4.0.1\r\n";
    text += L"Your Input: ";
    text += g_strInitCmd + L"\r\n";
    text += L"Usage: ";
    text += kProgram;
    text += L"  [/? | | /S  | /M | /A | /O | /V VID | /U file | /C version |/P3 PID | /P2 PID | /N |/DBG ] \r\n";
    text += L"OPTIONS\r\n";
    text += L" /?\tDisplay help message.\r\n";
    text += L" /S\tSilent Install -- do not show any message and button operaions\r\n";
    text += L" /M\tMP Version -- do not check firmware \r\n";
    text += L" /A\tAuto Mode--  do not Need to press confirm \"OK\" button \r\n";
    text += L" /O\tOutput version text file \r\n";
    text += L" /V\t [VID]\tassign target VID Hubs \r\n";
    text += L" /F\t [Manufactory String ]\tassign target Manufactory String  Hubs \r\n";
    text += L" /C\t [FW version]Check Firmware Version\r\n";
    text += L" /E\t [Target Number]\tExport SPI-ROM in VLM473xFW.bin file\r\n";
    text += L" /U [file]\tupdate FW \r\n";
    text += L" /P3 [U3 PID]\tassign target USB 3.0 PID Hubs  \r\n";
    text += L" /P2 [U2 PID]\tassign target USB 2.0 PID Hubs  \r\n";
    text += L" /N [No.]\tSet Hubs Humber \r\n";
    text += L" /DBG \tSet Message Level \r\n";
    // Question is the highest listed type, so the usage text is still shown at message levels up
    // to 5.
    MessageBox(text, os::kMbOk, kBoxQuestion);
    // Must be set before SetExitcode, which then ends the process even when neither silent nor
    // auto mode is on.
    m_bShowHelp = 1;
    SetExitcode(code);
    app_.vExitProcess(code);  // not reached: showing help ends the process in SetExitcode
}

// Records the code in every run but leaves the process only in silent, auto or help mode.
// Otherwise it returns, and the caller's next statements still run.
void CMyHubFlashDlg::SetExitcode(int code) {
    m_iRet = code;
    app_.m_Log.Msg(L"\r\n%S:%d:  iExitcode[ %d]", "CMyHubFlashDlg::SetExitcode", __LINE__, code);
    if (m_bSilent || m_bAutoMode || m_bShowHelp) app_.vExitProcess(code);
}

}  // namespace hubflash
