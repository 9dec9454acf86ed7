// Message boxes and the program's dialog, addressed by control id as in the dialog resource.
#pragma once

#include <cstdint>
#include <string>

#include "os/guid.h"
#include "os/types.h"

namespace os {

// MessageBoxW flags and answers, with their Windows values.
enum : std::uint32_t {
    kMbOk = 0x0,
    kMbOkCancel = 0x1,
    kMbYesNoCancel = 0x3,
    kMbYesNo = 0x4,
    kMbIconError = 0x10,
    kMbIconQuestion = 0x20,
    kMbIconWarning = 0x30,
    kMbIconInformation = 0x40,
    kMbTopMost = 0x40000,
};
// The window's layer for Dialog::setWindowPos (HWND_TOPMOST, HWND_NOTOPMOST).
enum class WindowLayer { topmost, notTopmost };

// SetWindowPos flags (SWP_...), with their Windows values.
enum : std::uint32_t {
    kSwpNoSize = 0x0001,
    kSwpNoMove = 0x0002,
    kSwpNoZOrder = 0x0004,  // the layer passed is ignored
    kSwpNoActivate = 0x0010,
    kSwpShowWindow = 0x0040,
    kSwpHideWindow = 0x0080,
};

enum : int { kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7 };

// WM_DEVICECHANGE events (DBT_...) and the broadcast type of a device interface.
enum : std::uint32_t {
    kDbtDevNodesChanged = 0x0007,
    kDbtDeviceArrival = 0x8000,
    kDbtDeviceRemoveComplete = 0x8004,
    kDbtDevTypDeviceInterface = 5,
};

// One WM_DEVICECHANGE message. For an interface broadcast (arrival, removal) `deviceType` is
// kDbtDevTypDeviceInterface and the class and name (dbcc_name, the interface path) are filled; for
// kDbtDevNodesChanged, which reaches every top-level window unasked, there is no broadcast.
struct DeviceChange {
    std::uint32_t event = 0;
    std::uint32_t deviceType = 0;
    Guid interfaceClass;
    std::wstring name;
};

// What a program's dialog reacts to. The handlers run on the dialog's thread.
class DialogEvents {
public:
    virtual ~DialogEvents() = default;
    virtual void onInitDialog() = 0;
    virtual void onCommand(int id) = 0;
    virtual void onTimer(int id) = 0;
    virtual void onSysCommand(int /*id*/) {}
    virtual void onDeviceChange(const DeviceChange& /*change*/) {}
    // While this answers true the window is kept from ever becoming visible.
    virtual bool keepHidden() { return false; }
};

// The controls of the running dialog. Calls from other threads are allowed, as with Win32 windows.
class Dialog {
public:
    virtual ~Dialog() = default;
    virtual void setTitle(const std::wstring& text) = 0;
    virtual void setText(int id, const std::wstring& text) = 0;
    virtual std::wstring text(int id) = 0;
    virtual void setTextColour(int id, Colour colour) = 0;
    virtual void setFont(int id, const std::wstring& face, int height, bool bold) = 0;
    virtual void show(int id, bool visible) = 0;
    virtual void enable(int id, bool enabled) = 0;
    virtual void showWindow(bool visible) = 0;
    // SetWindowPos of the dialog window with position and size 0: moves it into `layer` unless `flags` holds
    // kSwpNoZOrder, and shows or hides it as kSwpShowWindow or kSwpHideWindow say.
    virtual void setWindowPos(WindowLayer layer, std::uint32_t flags) = 0;
    virtual void setProgressRange(int id, int low, int high) = 0;
    virtual void setProgressStep(int id, int step) = 0;
    virtual void setProgressPos(int id, int pos) = 0;
    virtual int progressPos(int id) = 0;
    virtual void stepProgress(int id) = 0;  // advances by the step, wrapping past the range's end
    virtual void setProgressColour(int id, Colour colour) = 0;
    virtual void setProgressTextShown(int id, bool shown) = 0;
    virtual void setTimer(int id, std::uint32_t periodMs) = 0;
    virtual void killTimer(int id) = 0;
    // Delivers a command to onCommand on the dialog's thread, as SendMessage(WM_COMMAND) from it.
    virtual void sendCommand(int id) = 0;
    virtual void addAboutMenuEntry(const std::wstring& text, int command) = 0;
    // RegisterDeviceNotificationW for the dialog window with a device-interface filter of one class: the
    // arrival and removal of that class's interfaces reach onDeviceChange until the dialog ends. False
    // with the system's last error when the registration fails.
    virtual bool registerDeviceNotification(const Guid& interfaceClass) = 0;
    // Runs another dialog resource (such as the about box) modally.
    virtual void showAbout(int resourceId) = 0;
};

class Ui {
public:
    virtual ~Ui() = default;
    // Shows a modal box and returns the answer (kIdOk ...).
    virtual int messageBox(const std::wstring& text, const std::wstring& caption, std::uint32_t flags) = 0;
    // Runs dialog resource `resourceId` modally, delivering its events, until the process ends.
    virtual void runDialog(int resourceId, DialogEvents& events) = 0;
    // The running dialog; valid once runDialog has begun.
    virtual Dialog& dialog() = 0;
};

}  // namespace os
