#include "os/win32/win32_ui.h"

#include <dbt.h>

#include <cstddef>
#include <cwchar>

#include "os/win32/win32_guid.h"
#include "os/win32/win32_text_progress.h"

namespace os::win32 {
namespace {

// Every program keeps its main icon under this id.
constexpr int kMainIcon = 128;

// Every flag but SWP_SHOWWINDOW: a window whose position changes carry these never becomes visible.
constexpr UINT kNeverShowFlags = 0xFFFFFFBF;

// Menu commands that the program added to the system menu lie below the system's own (SC_SIZE and up);
// the low four bits of a system command belong to Windows.
constexpr WPARAM kFirstSystemCommand = 0xF000;
constexpr WPARAM kSystemCommandMask = 0xFFF0;

// The WM_DEVICECHANGE events whose lParam points to a broadcast that starts with a DEV_BROADCAST_HDR;
// every other event's lParam is no pointer to read.
bool carriesBroadcast(WPARAM event) {
    switch (event) {
    case DBT_DEVICEARRIVAL:
    case DBT_DEVICEQUERYREMOVE:
    case DBT_DEVICEQUERYREMOVEFAILED:
    case DBT_DEVICEREMOVEPENDING:
    case DBT_DEVICEREMOVECOMPLETE:
    case DBT_DEVICETYPESPECIFIC:
    case DBT_CUSTOMEVENT:
        return true;
    }
    return false;
}

// One WM_DEVICECHANGE message as the seam describes it. A broadcast is read no further than its own size
// says, and an interface name that fills it without a terminator ends there.
DeviceChange deviceChange(WPARAM wParam, LPARAM lParam) {
    DeviceChange change;
    change.event = static_cast<std::uint32_t>(wParam);
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header == nullptr || !carriesBroadcast(wParam) || header->dbch_size < sizeof(DEV_BROADCAST_HDR)) return change;
    change.deviceType = header->dbch_devicetype;
    constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header->dbch_size < kNameOffset) return change;
    const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    change.interfaceClass = fromGuid(broadcast->dbcc_classguid);
    const std::size_t room = (header->dbch_size - kNameOffset) / sizeof(wchar_t);
    change.name.assign(broadcast->dbcc_name, wcsnlen(broadcast->dbcc_name, room));
    return change;
}

}  // namespace

int Win32Ui::messageBox(const std::wstring& text, const std::wstring& caption, std::uint32_t flags) {
    return MessageBoxW(dialog_.window(), text.c_str(), caption.c_str(), flags);
}

void Win32Ui::runDialog(int resourceId, DialogEvents& events) {
    events_ = &events;
    // A dialog that names the text progress bar does not open without its class.
    RegisterTextProgressBar();
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId), nullptr, dialogProc,
                    reinterpret_cast<LPARAM>(this));
    dialog_.detach();
    events_ = nullptr;
    for (HICON* icon : {&bigIcon_, &smallIcon_}) {
        if (*icon != nullptr) DestroyIcon(*icon);
        *icon = nullptr;
    }
}

INT_PTR CALLBACK Win32Ui::dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
    auto* self = reinterpret_cast<Win32Ui*>(GetWindowLongPtrW(window, DWLP_USER));
    // Messages that arrive while the window is being created, before WM_INITDIALOG, get the default.
    if (self == nullptr || self->events_ == nullptr) return FALSE;
    return self->handle(window, message, wParam, lParam);
}

INT_PTR Win32Ui::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (Win32Dialog::isRunRequest(message)) {
        Win32Dialog::runRequest(lParam);
        return TRUE;
    }
    switch (message) {
    case WM_INITDIALOG:
        dialog_.attach(window);
        setIcons(window);
        events_->onInitDialog();
        return TRUE;
    case WM_COMMAND:
        // Buttons and menus; notifications of other kinds are not commands.
        if (HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == 1) {
            events_->onCommand(LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case WM_TIMER:
        events_->onTimer(static_cast<int>(wParam));
        return TRUE;
    case WM_SYSCOMMAND:
        if ((wParam & kSystemCommandMask) < kFirstSystemCommand) {
            events_->onSysCommand(static_cast<int>(wParam & kSystemCommandMask));
            return TRUE;
        }
        return FALSE;
    case WM_WINDOWPOSCHANGING:
        if (events_->keepHidden()) reinterpret_cast<WINDOWPOS*>(lParam)->flags = kNeverShowFlags;
        return FALSE;
    case WM_CTLCOLORSTATIC:
        return reinterpret_cast<INT_PTR>(
            dialog_.colourStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
    case WM_DEVICECHANGE:
        events_->onDeviceChange(deviceChange(wParam, lParam));
        // TRUE grants what a query event asks; the other events ignore the answer.
        SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(bigIcon_);
    }
    return FALSE;
}

void Win32Ui::setIcons(HWND window) {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    bigIcon_ = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kMainIcon), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kMainIcon), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
}

}  // namespace os::win32
