// Message boxes and the modal program dialog on Windows.
#pragma once

#include <windows.h>

#include "os/ui.h"
#include "os/win32/win32_dialog.h"

namespace os::win32 {

// Runs a modal dialog: runDialog stores the events and passes this object to dialogProc, which
// finds it again in the window's DWLP_USER slot and lets handle turn messages into event calls.
class Win32Ui final : public Ui {
public:
    int messageBox(const std::wstring& text, const std::wstring& caption, std::uint32_t flags) override;
    void runDialog(int resourceId, DialogEvents& events) override;
    Dialog& dialog() override { return dialog_; }

private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void setIcons(HWND window);

    Win32Dialog dialog_;
    // Null outside runDialog; dialogProc then leaves messages to the default.
    DialogEvents* events_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
};

}  // namespace os::win32
