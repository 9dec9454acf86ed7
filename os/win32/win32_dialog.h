// The controls of the running dialog on Windows. Every call is carried out on the dialog's own thread
// (by a message sent to it), so the calls are safe from any thread and the dialog's state needs no lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "os/ui.h"

namespace os::win32 {

class Win32Dialog final : public Dialog {
public:
    ~Win32Dialog() override;

    // The dialog window's life: attach at WM_INITDIALOG, detach once the dialog has ended.
    void attach(HWND window);
    void detach();
    HWND window() const { return window_.load(); }

    // Message handlers that the dialog procedure hands on.
    static bool isRunRequest(UINT message) { return message == kRunMessage; }
    static void runRequest(LPARAM request) { (*reinterpret_cast<std::function<void()>*>(request))(); }
    // The brush for a static control's background, or nullptr when the control has no colour of its own.
    HBRUSH colourStatic(HDC dc, HWND control);

    void setTitle(const std::wstring& text) override;
    void setText(int id, const std::wstring& text) override;
    std::wstring text(int id) override;
    void setTextColour(int id, Colour colour) override;
    void setFont(int id, const std::wstring& face, int height, bool bold) override;
    void show(int id, bool visible) override;
    void enable(int id, bool enabled) override;
    void showWindow(bool visible) override;
    void setWindowPos(WindowLayer layer, std::uint32_t flags) override;
    void setProgressRange(int id, int low, int high) override;
    void setProgressStep(int id, int step) override;
    void setProgressPos(int id, int pos) override;
    int progressPos(int id) override;
    void stepProgress(int id) override;
    void setProgressColour(int id, Colour colour) override;
    void setProgressTextShown(int id, bool shown) override;
    void setTimer(int id, std::uint32_t periodMs) override;
    void killTimer(int id) override;
    void sendCommand(int id) override;
    void addAboutMenuEntry(const std::wstring& text, int command) override;
    bool registerDeviceNotification(const Guid& interfaceClass) override;
    void showAbout(int resourceId) override;

    // Whether a progress bar draws its percentage text: a text progress bar until it is switched off, a
    // plain progress bar never.
    bool progressTextShown(int id);

private:
    static constexpr UINT kRunMessage = WM_APP + 1;

    // Runs `action` on the dialog's thread with the dialog window; does nothing before the dialog exists.
    void onDialogThread(const std::function<void(HWND)>& action);
    void turnOffVisualTheme(HWND control);

    std::atomic<HWND> window_{nullptr};
    std::map<int, Colour> textColours_;
    std::map<int, HFONT> fonts_;
    // The dialog window's device-notification registrations, withdrawn when the dialog ends.
    struct DeviceNotificationCloser {
        void operator()(HDEVNOTIFY notification) const;
    };
    using DeviceNotification = std::unique_ptr<std::remove_pointer_t<HDEVNOTIFY>, DeviceNotificationCloser>;
    std::vector<DeviceNotification> deviceNotifications_;
    HMODULE uxtheme_ = nullptr;
    bool uxthemeLoaded_ = false;
};

}  // namespace os::win32
