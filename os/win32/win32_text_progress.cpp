/*
 * Builds the text bar's window class from the common progress bar's class data and puts its own
 * window procedure in front. Painting runs from Paint through Render, which lets the common
 * procedure draw and then adds the text with DrawPercentage. Whether the text shows is kept as a
 * property on each window, so one bar's switch does not touch another's. RegisterTextProgressBar
 * has to succeed before a dialog using the class opens.
 */
#include "os/win32/win32_text_progress.h"

#include <commctrl.h>

#include <string>

namespace os::win32 {
namespace {

// Present on a bar whose percentage text is switched off.
constexpr wchar_t kTextOffProperty[] = L"TextProgressBar.TextOff";

// The common progress bar's window procedure, which the text bar hands everything else to.
WNDPROC BaseProcedure() {
    // The first answer is kept, a null one included, so the first call must come after the common
    // class is registered, as RegisterTextProgressBar arranges.
    static const WNDPROC base = [] {
        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        return GetClassInfoExW(nullptr, PROGRESS_CLASSW, &info) ? info.lpfnWndProc : nullptr;
    }();
    return base;
}

bool TextShown(HWND bar) { return GetPropW(bar, kTextOffProperty) == nullptr; }

void DrawPercentage(HWND bar, HDC dc, RECT area) {
    const int low = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
    const int high = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    const int pos = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    // Whole percent, fraction dropped: position 50 in a range of 0 to 200 gives 25, and 1 of 3
    // gives 33. An empty range shows 0 instead of dividing by zero.
    const int percent = high > low ? (pos - low) * 100 / (high - low) : 0;
    const std::wstring text = std::to_wstring(percent) + L"%";
    const HGDIOBJ font = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(GetParent(bar), WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    DrawTextW(dc, text.c_str(), -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, font);
}

// The whole bar into `dc`: the common bar's picture, then the text over it.
void Render(HWND bar, HDC dc) {
    CallWindowProcW(BaseProcedure(), bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
    RECT area;
    GetClientRect(bar, &area);
    if (TextShown(bar)) DrawPercentage(bar, dc, area);
}

void Paint(HWND bar) {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(bar, &paint);
    RECT area;
    GetClientRect(bar, &area);
    const HDC memory = CreateCompatibleDC(dc);
    const HBITMAP picture = CreateCompatibleBitmap(dc, area.right, area.bottom);
    if (memory != nullptr && picture != nullptr) {
        const HGDIOBJ previous = SelectObject(memory, picture);
        Render(bar, memory);
        BitBlt(dc, 0, 0, area.right, area.bottom, memory, 0, 0, SRCCOPY);
        // A bitmap cannot be deleted while a device context holds it, so the previous one goes
        // back first.
        SelectObject(memory, previous);
    } else {
        Render(bar, dc);  // drawn straight onto the screen, flicker and all
    }
    if (picture != nullptr) DeleteObject(picture);
    if (memory != nullptr) DeleteDC(memory);
    EndPaint(bar, &paint);
}

LRESULT CALLBACK TextProgressProcedure(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kTextProgressShowText:
        if (wParam != 0) {
            RemovePropW(bar, kTextOffProperty);
        } else {
            // Any non-null value would do, since only the property's presence counts.
            SetPropW(bar, kTextOffProperty, reinterpret_cast<HANDLE>(1));
        }
        InvalidateRect(bar, nullptr, FALSE);
        return 0;
    case kTextProgressTextShown:
        return TextShown(bar) ? 1 : 0;
    case WM_ERASEBKGND:
        return TRUE;  // the off-screen picture covers the whole bar
    case WM_PAINT:
        Paint(bar);
        return 0;
    case WM_PRINTCLIENT:
        Render(bar, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_NCDESTROY:
        // Windows wants a window's properties removed before it is gone; the break then lets the
        // common procedure clean up too.
        RemovePropW(bar, kTextOffProperty);
        break;
    }
    return CallWindowProcW(BaseProcedure(), bar, message, wParam, lParam);
}

}  // namespace

bool RegisterTextProgressBar() {
    static const bool registered = [] {
        INITCOMMONCONTROLSEX controls{};
        controls.dwSize = sizeof(controls);
        controls.dwICC = ICC_PROGRESS_CLASS;
        InitCommonControlsEx(&controls);
        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        if (!GetClassInfoExW(nullptr, PROGRESS_CLASSW, &info) || BaseProcedure() == nullptr) return false;
        info.lpfnWndProc = TextProgressProcedure;
        info.hInstance = GetModuleHandleW(nullptr);
        info.lpszClassName = kTextProgressClass;
        // Without this flag the class belongs to this module alone.
        info.style &= ~CS_GLOBALCLASS;
        return RegisterClassExW(&info) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

}  // namespace os::win32
