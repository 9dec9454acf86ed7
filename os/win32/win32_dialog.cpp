/*
 * Turns calls from whichever thread into work on the dialog's own thread. Most methods wrap their
 * Win32 calls in a lambda for onDialogThread, which sends it to the window as kRunMessage and
 * returns once the message is handled, so the lambdas may refer to the caller's locals. A window
 * must be attached first: until then requests do nothing and queries return their starting value.
 * Fonts, text colours and device notifications are kept here and given up in detach.
 */
#include "os/win32/win32_dialog.h"

#include <commctrl.h>
#include <dbt.h>

#include "os/win32/win32_guid.h"
#include "os/win32/win32_proc.h"
#include "os/win32/win32_text_progress.h"

namespace os::win32 {
namespace {

// setWindowPos hands the seam's flags to Windows untranslated, so the values have to be equal.
static_assert(kSwpNoSize == SWP_NOSIZE && kSwpNoMove == SWP_NOMOVE && kSwpNoZOrder == SWP_NOZORDER &&
              kSwpNoActivate == SWP_NOACTIVATE && kSwpShowWindow == SWP_SHOWWINDOW &&
              kSwpHideWindow == SWP_HIDEWINDOW);

// TRUE for WM_INITDIALOG leaves the first focus to Windows. IDCANCEL also arrives for Esc and the
// close box, so those end the box too.
INT_PTR CALLBACK aboutProc(HWND window, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(window, LOWORD(wParam));
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace

Win32Dialog::~Win32Dialog() {
    detach();
    if (uxtheme_ != nullptr) FreeLibrary(uxtheme_);
}

void Win32Dialog::attach(HWND window) { window_.store(window); }

// The window goes first, so that later calls are turned away before the objects are released. A
// second call finds nothing left to release, which lets the destructor call this again.
void Win32Dialog::detach() {
    window_.store(nullptr);
    deviceNotifications_.clear();
    for (auto& [id, font] : fonts_) DeleteObject(font);
    fonts_.clear();
    textColours_.clear();
}

// SendMessageW blocks until the dialog's thread has handled the message, which keeps `request`, a
// local passed by address, alive long enough. The dialog's thread must therefore not wait for a
// thread that may be calling in here, or both would hang. On the dialog's own thread the window
// procedure is called directly.
void Win32Dialog::onDialogThread(const std::function<void(HWND)>& action) {
    const HWND window = window_.load();
    if (window == nullptr) return;
    std::function<void()> request = [&] { action(window); };
    SendMessageW(window, kRunMessage, 0, reinterpret_cast<LPARAM>(&request));
}

// Null means that no colour was set for this control. The brush returned belongs to the system and
// must not be deleted; the transparent mode lets it show behind the text.
HBRUSH Win32Dialog::colourStatic(HDC dc, HWND control) {
    const auto colour = textColours_.find(GetDlgCtrlID(control));
    if (colour == textColours_.end()) return nullptr;
    SetTextColor(dc, colour->second);
    SetBkMode(dc, TRANSPARENT);
    return GetSysColorBrush(COLOR_BTNFACE);
}

void Win32Dialog::setTitle(const std::wstring& text) {
    onDialogThread([&](HWND window) { SetWindowTextW(window, text.c_str()); });
}

void Win32Dialog::setText(int id, const std::wstring& text) {
    onDialogThread([&](HWND window) { SetDlgItemTextW(window, id, text.c_str()); });
}

std::wstring Win32Dialog::text(int id) {
    std::wstring text;
    onDialogThread([&](HWND window) {
        const HWND control = GetDlgItem(window, id);
        if (control == nullptr) return;
        // One more than the length leaves room for the terminator; the second resize cuts to what
        // was copied. "Ready" gives 6, then 5.
        text.resize(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1);
        text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    });
    return text;
}

void Win32Dialog::setTextColour(int id, Colour colour) {
    onDialogThread([&](HWND window) {
        textColours_[id] = colour;
        // The new colour shows only when the control is painted again, so a repaint is asked for.
        InvalidateRect(GetDlgItem(window, id), nullptr, TRUE);
    });
}

void Win32Dialog::setFont(int id, const std::wstring& face, int height, bool bold) {
    onDialogThread([&](HWND window) {
        const HFONT font = CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                       DEFAULT_PITCH | FF_DONTCARE, face.c_str());
        // On failure the control keeps its present font, and the entry in fonts_ still matches it.
        if (font == nullptr) return;
        SendDlgItemMessageW(window, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        // The control no longer uses the font it had, so that one can go now.
        const auto previous = fonts_.find(id);
        if (previous != fonts_.end()) DeleteObject(previous->second);
        fonts_[id] = font;
    });
}

void Win32Dialog::show(int id, bool visible) {
    onDialogThread([&](HWND window) { ShowWindow(GetDlgItem(window, id), visible ? SW_SHOW : SW_HIDE); });
}

void Win32Dialog::enable(int id, bool enabled) {
    onDialogThread([&](HWND window) { EnableWindow(GetDlgItem(window, id), enabled ? TRUE : FALSE); });
}

void Win32Dialog::showWindow(bool visible) {
    onDialogThread([&](HWND window) { ShowWindow(window, visible ? SW_SHOW : SW_HIDE); });
}

// Position and size are passed as zeros, so `flags` needs kSwpNoMove and kSwpNoSize unless the
// window is really to go to the corner and shrink.
void Win32Dialog::setWindowPos(WindowLayer layer, std::uint32_t flags) {
    const HWND insertAfter = layer == WindowLayer::topmost ? HWND_TOPMOST : HWND_NOTOPMOST;
    onDialogThread([&](HWND window) { SetWindowPos(window, insertAfter, 0, 0, 0, 0, flags); });
}

void Win32Dialog::setProgressRange(int id, int low, int high) {
    // PBM_SETRANGE32 takes each limit as a full 32-bit value, where PBM_SETRANGE would cut both to
    // 16 bits.
    onDialogThread([&](HWND window) { SendDlgItemMessageW(window, id, PBM_SETRANGE32, low, high); });
}

void Win32Dialog::setProgressStep(int id, int step) {
    onDialogThread([&](HWND window) { SendDlgItemMessageW(window, id, PBM_SETSTEP, step, 0); });
}

void Win32Dialog::setProgressPos(int id, int pos) {
    onDialogThread([&](HWND window) { SendDlgItemMessageW(window, id, PBM_SETPOS, pos, 0); });
}

int Win32Dialog::progressPos(int id) {
    int pos = 0;
    onDialogThread([&](HWND window) { pos = static_cast<int>(SendDlgItemMessageW(window, id, PBM_GETPOS, 0, 0)); });
    return pos;
}

void Win32Dialog::stepProgress(int id) {
    onDialogThread([&](HWND window) { SendDlgItemMessageW(window, id, PBM_STEPIT, 0, 0); });
}

void Win32Dialog::setProgressColour(int id, Colour colour) {
    onDialogThread([&](HWND window) {
        const HWND bar = GetDlgItem(window, id);
        if (bar == nullptr) return;
        // A themed bar ignores the colour; the classic bar honours it.
        turnOffVisualTheme(bar);
        SendMessageW(bar, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(colour));
    });
}

void Win32Dialog::turnOffVisualTheme(HWND control) {
    using SetWindowThemeFn = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
    // uxtheme is looked up at run time: on a system without it every bar is classic anyway.
    if (!uxthemeLoaded_) {
        uxtheme_ = LoadLibraryW(L"uxtheme.dll");
        // Set even when the load failed, so that the library is looked for only once.
        uxthemeLoaded_ = true;
    }
    if (const auto setWindowTheme = procAddress<SetWindowThemeFn>(uxtheme_, "SetWindowTheme")) {
        // Windows reads empty names as "no theme". Wine refuses them, but a name that matches no theme
        // class leaves the control unthemed there too.
        if (FAILED(setWindowTheme(control, L"", L""))) setWindowTheme(control, L" ", L" ");
        // The classic bar has a frame of its own; have it drawn now rather than at the next resize.
        SetWindowPos(control, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void Win32Dialog::setProgressTextShown(int id, bool shown) {
    onDialogThread([&](HWND window) { SendDlgItemMessageW(window, id, kTextProgressShowText, shown ? 1 : 0, 0); });
}

bool Win32Dialog::progressTextShown(int id) {
    bool shown = false;
    onDialogThread([&](HWND window) { shown = SendDlgItemMessageW(window, id, kTextProgressTextShown, 0, 0) != 0; });
    return shown;
}

void Win32Dialog::setTimer(int id, std::uint32_t periodMs) {
    // Without a callback the ticks arrive as WM_TIMER messages. Setting an id that is already
    // running replaces that timer with the new period.
    onDialogThread([&](HWND window) { SetTimer(window, static_cast<UINT_PTR>(id), periodMs, nullptr); });
}

void Win32Dialog::killTimer(int id) {
    onDialogThread([&](HWND window) { KillTimer(window, static_cast<UINT_PTR>(id)); });
}

// Needs no onDialogThread, since SendMessageW itself crosses to the window's thread. The message
// looks like a click on the control, and the call returns only when the command has been handled.
void Win32Dialog::sendCommand(int id) {
    const HWND window = window_.load();
    if (window == nullptr) return;
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
}

void Win32Dialog::addAboutMenuEntry(const std::wstring& text, int command) {
    onDialogThread([&](HWND window) {
        // FALSE asks for the window's own copy of the system menu, which may be changed; TRUE
        // would put the standard menu back. Its choices arrive as WM_SYSCOMMAND, where Windows
        // uses the low four bits itself, so `command` should be a multiple of 16 below 0xF000,
        // such as 0x10.
        const HMENU menu = GetSystemMenu(window, FALSE);
        if (menu == nullptr) return;
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(command), text.c_str());
    });
}

void Win32Dialog::showAbout(int resourceId) {
    onDialogThread([&](HWND window) {
        // The box runs its modal loop inside the sent request, so the calling thread stays blocked
        // until the user closes it.
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId), window, aboutProc, 0);
    });
}

void Win32Dialog::DeviceNotificationCloser::operator()(HDEVNOTIFY notification) const {
    UnregisterDeviceNotification(notification);
}

bool Win32Dialog::registerDeviceNotification(const Guid& interfaceClass) {
    bool registered = false;
    // The dialog thread's last error does not reach a caller on another thread, so it is carried over.
    DWORD error = ERROR_INVALID_HANDLE;  // stands when there is no dialog window yet
    onDialogThread([&](HWND window) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = toGuid(interfaceClass);
        DeviceNotification notification(RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
        // Read at once, before another call on this thread can overwrite it.
        error = GetLastError();
        if (!notification) return;
        // Keeping the handle keeps the registration: it lasts until detach clears the list.
        deviceNotifications_.push_back(std::move(notification));
        registered = true;
    });
    // Set after the request has returned, on the caller's thread, where lastError is read.
    SetLastError(registered ? ERROR_SUCCESS : error);
    return registered;
}

}  // namespace os::win32
