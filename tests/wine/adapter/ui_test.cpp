// Runs a real modal dialog. Each test's events do their checks inside the dialog's own callbacks and
// end the dialog themselves; a fallback timer ends it if a check never gets its turn.
#include <windows.h>

#include <commctrl.h>
#include <dbt.h>
#include <uxtheme.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapter_test_ids.h"
#include "os/win32/win32_system.h"

namespace {

// The two timers need different ids, because onTimer tells the check from the fallback by id
// alone.
constexpr int kCheckTimer = 5;
constexpr int kFallbackTimer = 6;
// Windows uses the low four bits of a system command itself, so an own id must leave them clear:
// 16 is 0x10.
constexpr int kAboutCommand = 16;

// Turns the dialog's callbacks into hooks and records. A test sets initDialog, which usually
// starts kCheckTimer; when that fires, the timer hook runs and the dialog ends. What the callbacks
// noted is read after runDialog returns.
class Events : public os::DialogEvents {
public:
    explicit Events(os::win32::Win32System& system) : system_(system) {}

    // Both hooks start as empty functions, so a test sets just the ones it needs and the callbacks
    // can call them unchecked.
    std::function<void()> initDialog = [] {};
    std::function<void()> timer = [] {};
    bool hidden = false;
    int lastCommand = 0;
    int lastSysCommand = 0;
    DWORD handlerThread = 0;
    bool endedByFallback = false;
    std::vector<os::DeviceChange> deviceChanges;

    void onInitDialog() override {
        handlerThread = GetCurrentThreadId();
        // Set before the hook runs, so that a failed ASSERT, which merely returns from the hook,
        // still leaves something to end the dialog after ten seconds.
        dialog().setTimer(kFallbackTimer, 10000);
        initDialog();
    }
    void onCommand(int id) override {
        // Commands must arrive on the dialog's own thread, even when a worker asked for them
        // through sendCommand.
        EXPECT_EQ(GetCurrentThreadId(), handlerThread);
        lastCommand = id;
    }
    void onTimer(int id) override {
        if (id == kFallbackTimer) {
            endedByFallback = true;
            end();
            return;
        }
        // A window timer repeats until killed. The hook may run a message loop of its own, for a
        // box or a worker, and a timer still alive would enter the hook again from there.
        dialog().killTimer(id);
        timer();
        end();
    }
    void onSysCommand(int id) override { lastSysCommand = id; }
    void onDeviceChange(const os::DeviceChange& change) override { deviceChanges.push_back(change); }
    bool keepHidden() override { return hidden; }

    os::Dialog& dialog() { return system_.ui().dialog(); }
    HWND window() { return static_cast<os::win32::Win32Dialog&>(dialog()).window(); }
    // EndDialog just marks the dialog for closing; the running callback finishes first, so code
    // after end() still runs.
    void end() { EndDialog(window(), 0); }

private:
    os::win32::Win32System& system_;
};

std::wstring windowText(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

// Answers the next dialog box (message box or dialog) with this caption by pressing `button`, and
// notes the box's owner.
class BoxAnswerer {
public:
    // Looks every 10 ms, up to 500 times, so it gives up after about five seconds. Create it
    // before the call that opens the box, since that call blocks its thread until the box is
    // closed.
    BoxAnswerer(const wchar_t* caption, int button)
        : worker_([this, caption, button] {
              for (int tries = 0; tries < 500; ++tries) {
                  if (HWND box = FindWindowW(L"#32770", caption)) {
                      // The owner has to be read before the button is pressed, because afterwards
                      // the box is gone.
                      owner_ = GetWindow(box, GW_OWNER);
                      // Posted rather than sent, so the worker does not wait for the box to handle
                      // its own closing.
                      PostMessageW(box, WM_COMMAND, button, 0);
                      return;
                  }
                  Sleep(10);
              }
          }) {}
    ~BoxAnswerer() {
        // Destroying a std::thread that was not joined ends the process, so the worker is joined
        // here if owner() was never asked.
        if (worker_.joinable()) worker_.join();
    }
    // Joining first means the worker has finished writing owner_ before it is read. The result is
    // null both for a box without an owner and when no box was found.
    HWND owner() {
        if (worker_.joinable()) worker_.join();
        return owner_;
    }

private:
    // Must stay declared before worker_: members are initialised in declaration order, and the
    // thread writes owner_ as soon as it starts.
    HWND owner_ = nullptr;
    std::thread worker_;
};

class UiTest : public testing::Test {
protected:
    // Declared before events_, which keeps a reference to it.
    os::win32::Win32System system_;
    Events events_{system_};

    // Blocks until the dialog has ended, so a test sets its hooks first and reads the results
    // afterwards.
    void run() { system_.ui().runDialog(IDD_TEST_DIALOG, events_); }
};

TEST_F(UiTest, ControlsFollowTheCalls) {
    events_.initDialog = [&] {
        os::Dialog& dialog = events_.dialog();
        const HWND window = events_.window();
        // Inside a lambda an ASSERT leaves only the lambda; the dialog then stays open until the
        // fallback timer ends it.
        ASSERT_NE(window, nullptr);

        dialog.setTitle(L"Adapter title");
        EXPECT_EQ(windowText(window), L"Adapter title");
        dialog.setText(IDC_TEST_TEXT, L"Update Status");
        EXPECT_EQ(dialog.text(IDC_TEST_TEXT), L"Update Status");
        EXPECT_EQ(windowText(GetDlgItem(window, IDC_TEST_TEXT)), L"Update Status");

        dialog.show(IDC_TEST_BUTTON, false);
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, IDC_TEST_BUTTON)));
        dialog.enable(IDC_TEST_BUTTON, false);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_TEST_BUTTON)));
        dialog.enable(IDC_TEST_BUTTON, true);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, IDC_TEST_BUTTON)));

        // The next line reads the result at once, so sendCommand must not return before onCommand
        // has run.
        dialog.sendCommand(IDC_TEST_BUTTON);
        EXPECT_EQ(events_.lastCommand, IDC_TEST_BUTTON);

        // Nothing in the test sets an icon, so both sizes must already be in place when the init
        // callback runs.
        EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0);
        EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);
        dialog.setTimer(kCheckTimer, 30);
    };
    run();
    // False shows that the 30 ms timer set through the adapter reached onTimer, since otherwise
    // the fallback would have ended the dialog.
    EXPECT_FALSE(events_.endedByFallback);
}

TEST_F(UiTest, ProgressBarSteppingWrapsPastTheEnd) {
    events_.initDialog = [&] {
        os::Dialog& dialog = events_.dialog();
        dialog.setProgressRange(IDC_TEST_PROGRESS, 0, 100);
        dialog.setProgressStep(IDC_TEST_PROGRESS, 1);
        dialog.setProgressPos(IDC_TEST_PROGRESS, 41);
        EXPECT_EQ(dialog.progressPos(IDC_TEST_PROGRESS), 41);
        dialog.stepProgress(IDC_TEST_PROGRESS);
        EXPECT_EQ(dialog.progressPos(IDC_TEST_PROGRESS), 42);
        // Starts the bar at its upper limit, so the next step would reach 101. The position has to
        // begin again at the low end; a bar that stops at 100 fails.
        dialog.setProgressPos(IDC_TEST_PROGRESS, 100);
        dialog.stepProgress(IDC_TEST_PROGRESS);
        EXPECT_LE(dialog.progressPos(IDC_TEST_PROGRESS), 1);
        // With FALSE as wParam, PBM_GETRANGE returns the upper limit; TRUE would return the lower
        // one.
        const auto range = SendDlgItemMessageW(events_.window(), IDC_TEST_PROGRESS, PBM_GETRANGE, FALSE, 0);
        EXPECT_EQ(range, 100);

        EXPECT_TRUE(static_cast<os::win32::Win32Dialog&>(dialog).progressTextShown(IDC_TEST_PROGRESS));
        dialog.setProgressTextShown(IDC_TEST_PROGRESS, false);
        EXPECT_FALSE(static_cast<os::win32::Win32Dialog&>(dialog).progressTextShown(IDC_TEST_PROGRESS));
        // The colour shows only on an unthemed bar; setting it leaves the position alone.
        dialog.setProgressColour(IDC_TEST_PROGRESS, os::Rgb(50, 250, 50));
        const HWND bar = GetDlgItem(events_.window(), IDC_TEST_PROGRESS);
        EXPECT_EQ(GetWindowTheme(bar), nullptr);
        EXPECT_EQ(SendMessageW(bar, PBM_GETBARCOLOR, 0, 0), static_cast<LRESULT>(RGB(50, 250, 50)));
        // This is the position the wrapped step left behind, so removing the theme and setting the
        // colour must not have reset the bar.
        EXPECT_EQ(dialog.progressPos(IDC_TEST_PROGRESS), 1);
        events_.end();
    };
    run();
}

// Pixels of the text colour in the bar's client picture.
int TextPixels(HWND bar) {
    RECT area;
    GetClientRect(bar, &area);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = area.right;
    // A negative height asks for a bitmap whose first row is the top one.
    info.bmiHeader.biHeight = -area.bottom;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel the rows need no padding, so the loop below can walk the picture as one
    // array of width times height values.
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const HDC dc = CreateCompatibleDC(nullptr);
    const HBITMAP picture = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(dc, picture);
    // Makes the bar draw into the memory bitmap, so the picture does not depend on the dialog
    // being on screen yet.
    SendMessageW(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    // GDI may queue drawing calls, so they must be finished before the bitmap's memory is read
    // directly.
    GdiFlush();
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const auto* pixel = static_cast<const DWORD*>(bits);
    int count = 0;
    for (int i = 0; i < area.right * area.bottom; ++i) {
        // A DIB keeps blue in the low byte, a COLORREF red.
        const DWORD p = pixel[i] & 0xFFFFFF;
        // Swaps red and blue before comparing. A DIB pixel 0x112233 has red 0x11, which GetBValue
        // picks out because it reads the third byte; the rebuilt COLORREF is 0x332211.
        count += RGB(GetBValue(p), GetGValue(p), GetRValue(p)) == text ? 1 : 0;
    }
    // A bitmap cannot be deleted while it is selected into a DC, so the previous one goes back
    // first.
    SelectObject(dc, previous);
    DeleteObject(picture);
    DeleteDC(dc);
    return count;
}

TEST_F(UiTest, TextProgressBarDrawsItsPercentageUntilSwitchedOff) {
    events_.initDialog = [&] {
        os::Dialog& dialog = events_.dialog();
        auto& win32 = static_cast<os::win32::Win32Dialog&>(dialog);
        // Both bars get the same range, position and colour, so a difference in their text can
        // come only from the kind of bar.
        for (const int id : {IDC_TEST_PROGRESS, IDC_TEST_PLAIN_PROGRESS}) {
            dialog.setProgressRange(id, 0, 100);
            // At position 0 no part of the bar is filled, which leaves the text to be drawn over
            // the empty background.
            dialog.setProgressPos(id, 0);
            dialog.setProgressColour(id, os::Rgb(50, 250, 50));
        }
        const HWND bar = GetDlgItem(events_.window(), IDC_TEST_PROGRESS);
        EXPECT_TRUE(win32.progressTextShown(IDC_TEST_PROGRESS));
        EXPECT_GT(TextPixels(bar), 0) << "\"0%\" over the empty bar";

        dialog.setProgressTextShown(IDC_TEST_PROGRESS, false);
        EXPECT_FALSE(win32.progressTextShown(IDC_TEST_PROGRESS));
        EXPECT_EQ(TextPixels(bar), 0);
        // Switching the text off must not lose the colour set before it.
        EXPECT_EQ(SendMessageW(bar, PBM_GETBARCOLOR, 0, 0), static_cast<LRESULT>(RGB(50, 250, 50)));

        // A plain bar draws no text, whatever it is told.
        EXPECT_FALSE(win32.progressTextShown(IDC_TEST_PLAIN_PROGRESS));
        EXPECT_EQ(TextPixels(GetDlgItem(events_.window(), IDC_TEST_PLAIN_PROGRESS)), 0);
        events_.end();
    };
    run();
}

TEST_F(UiTest, ColouredStaticDrawsItsTextInItsColourOnATransparentBackground) {
    events_.initDialog = [&] {
        const HWND window = events_.window();
        HDC dc = CreateCompatibleDC(nullptr);
        // An unusual colour is put into the DC first, so the check for the default passes only if
        // the dialog really sets it.
        SetTextColor(dc, RGB(1, 2, 3));
        // Sends what a static control sends its parent before drawing: the DC in wParam and the
        // control's window in lParam. The test can then read the DC without painting anything.
        SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_TEST_TEXT)));
        EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT)) << "a control without a colour gets the default";

        events_.dialog().setTextColour(IDC_TEST_TEXT, os::Rgb(255, 165, 0));
        const auto brush = SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                        reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_TEST_TEXT)));
        EXPECT_EQ(GetTextColor(dc), RGB(255, 165, 0));
        EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
        // The brush returned fills the control's background. This one belongs to the system, so
        // nobody has to delete it.
        EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), GetSysColorBrush(COLOR_BTNFACE));
        DeleteDC(dc);
        events_.end();
    };
    run();
}

TEST_F(UiTest, FontIsCreatedAsAskedAndReplaced) {
    events_.initDialog = [&] {
        // The second pass asks for another height on the same control, so an adapter that kept its
        // first font would report 40 instead of 20.
        for (const int height : {40, 20}) {
            events_.dialog().setFont(IDC_TEST_TEXT, L"Arial", height, true);
            const auto font = reinterpret_cast<HFONT>(SendDlgItemMessageW(events_.window(), IDC_TEST_TEXT, WM_GETFONT, 0, 0));
            LOGFONTW info{};
            // GetObjectW returns 0 for a handle that is no valid font, so this also catches a
            // control left without one, or with a deleted one.
            ASSERT_NE(GetObjectW(font, sizeof(info), &info), 0);
            EXPECT_EQ(info.lfHeight, height);
            EXPECT_EQ(info.lfWeight, FW_BOLD);
            EXPECT_EQ(std::wstring(info.lfFaceName), L"Arial");
        }
        events_.end();
    };
    run();
}

TEST_F(UiTest, AboutEntryJoinsTheSystemMenuAndReportsItsCommand) {
    events_.initDialog = [&] {
        // FALSE returns the window's own copy of the menu, which the adapter's change must show up
        // in; TRUE would reset it to the standard menu.
        const HMENU menu = GetSystemMenu(events_.window(), FALSE);
        const int before = GetMenuItemCount(menu);
        events_.dialog().addAboutMenuEntry(L"&About HubFlash...", kAboutCommand);
        // Two items are added and the entry is the last. Positions count from zero: with 7 items
        // before, the new ones are at 7 and 8, and the entry is at before + 1 = 8.
        ASSERT_EQ(GetMenuItemCount(menu), before + 2);
        EXPECT_EQ(GetMenuItemID(menu, before + 1), static_cast<UINT>(kAboutCommand));
        wchar_t text[64] = {};
        GetMenuStringW(menu, before + 1, text, 64, MF_BYPOSITION);
        EXPECT_EQ(std::wstring(text), L"&About HubFlash...");
        // Posted, so it arrives through the dialog's message loop after this hook has returned.
        // The timer leaves 50 ms for that before it ends the dialog.
        PostMessageW(events_.window(), WM_SYSCOMMAND, kAboutCommand, 0);
        events_.dialog().setTimer(kCheckTimer, 50);
    };
    run();
    EXPECT_EQ(events_.lastSysCommand, kAboutCommand);
}

TEST_F(UiTest, CallsFromAnotherThreadReachTheDialog) {
    events_.initDialog = [&] { events_.dialog().setTimer(kCheckTimer, 30); };
    events_.timer = [&] {
        std::wstring seen;
        int pos = -1;
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Everything is captured by reference, so the hook must not return before the worker is
        // joined.
        std::thread worker([&] {
            events_.dialog().setText(IDC_TEST_TEXT, L"from a worker");
            events_.dialog().setProgressPos(IDC_TEST_PROGRESS, 17);
            seen = events_.dialog().text(IDC_TEST_TEXT);
            pos = events_.dialog().progressPos(IDC_TEST_PROGRESS);
            events_.dialog().sendCommand(IDC_TEST_BUTTON);
            SetEvent(done);
        });
        // The dialog thread keeps serving messages while the worker's calls arrive.
        const DWORD start = GetTickCount();
        // Messages sent from another thread are delivered only while the receiving thread looks
        // for messages. Joining the worker straight away could leave both threads waiting for each
        // other. The loop ends once `done` is set or five seconds have passed; the unsigned
        // subtraction stays right when the tick count wraps.
        while (MsgWaitForMultipleObjects(1, &done, FALSE, 5000, QS_ALLINPUT) != WAIT_OBJECT_0 &&
               GetTickCount() - start < 5000) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        }
        // The worker writes seen and pos without a lock, so they may be read only after the join.
        worker.join();
        CloseHandle(done);
        EXPECT_EQ(seen, L"from a worker");
        EXPECT_EQ(pos, 17);
        EXPECT_EQ(events_.lastCommand, IDC_TEST_BUTTON);
    };
    run();
    EXPECT_FALSE(events_.endedByFallback);
}

TEST_F(UiTest, VisibleDialogShowsAndHiddenOneNeverDoes) {
    for (const bool hidden : {false, true}) {
        // A new object for each pass, so hooks, flags and the handler thread do not carry over.
        Events events(system_);
        events.hidden = hidden;
        bool visible = !hidden;
        // A modal dialog is shown only after its init callback, so visibility is checked later,
        // from a timer.
        events.initDialog = [&] { events.dialog().setTimer(kCheckTimer, 100); };
        events.timer = [&] {
            // Asks for the window outright, so keepHidden has to win even over a direct request to
            // show it.
            events.dialog().showWindow(true);
            visible = IsWindowVisible(events.window()) != FALSE;
        };
        system_.ui().runDialog(IDD_TEST_DIALOG, events);
        EXPECT_EQ(visible, !hidden) << "keepHidden " << hidden;
    }
}

// Each placement starts from a visible window that is not topmost; the layer is read from the window's
// extended style, the visibility from the window itself.
TEST_F(UiTest, WindowPositionChangesLayerAndVisibility) {
    struct Case {
        const char* name;
        bool topmostBefore;
        os::WindowLayer layer;
        std::uint32_t flags;
        bool topmostAfter;
        bool visibleAfter;
    };
    // Keeps size, position and activation as they are, so a case can change only the layer and the
    // visibility.
    const std::uint32_t keep = os::kSwpNoMove | os::kSwpNoSize | os::kSwpNoActivate;
    // In the last case the window starts topmost and notTopmost is asked for, but kSwpNoZOrder
    // makes the call ignore the layer, so it stays topmost and visible.
    const Case cases[] = {
        {"IntoTopmost", false, os::WindowLayer::topmost, keep, true, true},
        {"OutOfTopmost", true, os::WindowLayer::notTopmost, keep, false, true},
        {"OutOfTopmostAndHidden", true, os::WindowLayer::notTopmost, keep | os::kSwpHideWindow, false, false},
        {"LayerIgnoredWithoutZOrder", true, os::WindowLayer::notTopmost, keep | os::kSwpNoZOrder, true, true},
    };
    for (const Case& c : cases) {
        Events events(system_);
        // Both results start as the opposite of what is expected, so a case whose timer hook never
        // runs fails.
        bool topmost = !c.topmostAfter;
        bool visible = !c.visibleAfter;
        events.initDialog = [&] { events.dialog().setTimer(kCheckTimer, 30); };
        events.timer = [&] {
            const HWND window = events.window();
            // Sets the starting state through the API itself, so that the adapter call below is
            // the only thing under test.
            SetWindowPos(window, c.topmostBefore ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
            events.dialog().setWindowPos(c.layer, c.flags);
            topmost = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
            visible = IsWindowVisible(window) != FALSE;
        };
        system_.ui().runDialog(IDD_TEST_DIALOG, events);
        EXPECT_EQ(topmost, c.topmostAfter) << c.name;
        EXPECT_EQ(visible, c.visibleAfter) << c.name;
        EXPECT_FALSE(events.endedByFallback) << c.name;
    }
}

TEST_F(UiTest, AboutBoxRunsModallyOverTheDialog) {
    events_.initDialog = [&] { events_.dialog().setTimer(kCheckTimer, 30); };
    events_.timer = [&] {
        // Started first because showAbout blocks this thread; the worker finds the box and closes
        // it from outside.
        BoxAnswerer answer(L"Adapter about", IDOK);
        events_.dialog().showAbout(IDD_TEST_ABOUT);  // returns once the box is closed
        EXPECT_EQ(answer.owner(), events_.window());
    };
    run();
    EXPECT_FALSE(events_.endedByFallback);
}

TEST_F(UiTest, MessageBoxIsOwnedByTheRunningDialog) {
    {
        // The captions of the two boxes differ, so neither answerer can press a button in the
        // other's box.
        BoxAnswerer answer(L"Before the dialog", IDCANCEL);
        EXPECT_EQ(system_.ui().messageBox(L"no owner yet", L"Before the dialog", os::kMbOkCancel), os::kIdCancel);
        EXPECT_EQ(answer.owner(), nullptr);
    }
    events_.initDialog = [&] { events_.dialog().setTimer(kCheckTimer, 30); };
    events_.timer = [&] {
        BoxAnswerer answer(L"Question", IDYES);
        EXPECT_EQ(system_.ui().messageBox(L"Update?", L"Question", os::kMbYesNo | os::kMbIconQuestion), os::kIdYes);
        EXPECT_EQ(answer.owner(), events_.window());
    };
    run();
}

// The device-interface classes the programs register for.
const os::Guid kUsbDeviceClass = os::GuidOf(L"{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
const os::Guid kDiskClass = os::GuidOf(L"{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}");
const os::Guid kHubClass = os::GuidOf(L"{F18A0E88-C30C-11D0-8815-00A0C906BED8}");

TEST_F(UiTest, DeviceNotificationRegistersOnlyWhileThereIsADialog) {
    // The same dialog object is used before, during and after the run; what changes is whether a
    // window stands behind it.
    os::Dialog& dialog = system_.ui().dialog();
    // Cleared so that the error checked below must come from the refused registration.
    SetLastError(0);
    EXPECT_FALSE(dialog.registerDeviceNotification(kUsbDeviceClass));
    EXPECT_EQ(system_.lastError(), os::kErrorInvalidHandle);
    bool registered = false;
    events_.initDialog = [&] {
        // The second class is tried only if the first was accepted, so `registered` is true only
        // when the dialog holds both at once.
        registered = events_.dialog().registerDeviceNotification(kUsbDeviceClass) &&
                     events_.dialog().registerDeviceNotification(kDiskClass);
        EXPECT_EQ(system_.lastError(), 0u);
        events_.end();
    };
    run();
    EXPECT_TRUE(registered);
    // Refused again once the dialog has ended, so the adapter must not go on using the old window
    // handle.
    EXPECT_FALSE(dialog.registerDeviceNotification(kUsbDeviceClass));
}

// A device-interface broadcast as Windows lays it out, the name behind it; its header declares the name
// `declaredNameChars` characters long.
std::vector<std::uint8_t> interfaceBroadcast(const os::Guid& interfaceClass, const std::wstring& name,
                                             std::size_t declaredNameChars) {
    // The header is measured up to the name, because sizeof would also count the structure's
    // one-character name array and its padding.
    constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    // The buffer holds the whole name and its terminator, whatever size the header declares, so a
    // reader that ignores the declared size is caught by the name it returns.
    std::vector<std::uint8_t> bytes(kNameOffset + (name.size() + 1) * sizeof(wchar_t));
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    // The size is in bytes. With the name 28 bytes in, 14 declared characters give 28 + 14 * 2 =
    // 56, and 8 give 44.
    broadcast->dbcc_size = static_cast<DWORD>(kNameOffset + declaredNameChars * sizeof(wchar_t));
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // Copies the raw bytes, which requires os::Guid to have the same layout as the Windows GUID.
    std::memcpy(&broadcast->dbcc_classguid, &interfaceClass, sizeof(GUID));
    std::memcpy(broadcast->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return bytes;
}

TEST_F(UiTest, DeviceChangeReachesTheEventsWithItsBroadcast) {
    const std::wstring hubPath = L"\\\\?\\USB#VID_2109&PID_2817#5&1A2B3C4D&0&3#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
    // The declared length counts the terminator, hence one more than the path's own length.
    std::vector<std::uint8_t> arrival = interfaceBroadcast(kHubClass, hubPath, hubPath.size() + 1);
    std::vector<std::uint8_t> removal = interfaceBroadcast(kUsbDeviceClass, L"\\\\?\\USB#VID_1", 14);
    // A broadcast whose declared size ends inside the name, before its terminator: only that much is read.
    std::vector<std::uint8_t> cut = interfaceBroadcast(kHubClass, hubPath, 8);
    // A broadcast of another kind, with neither class nor name: the event and device type must
    // come through while the other two fields stay empty.
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    // Each bit stands for a drive letter starting with A at bit 0, so bit 4 is E.
    volume.dbcv_unitmask = 1u << 4;

    struct Case {
        WPARAM event;
        // Untyped because the cases point to different structures, or to none.
        const void* broadcast;
        os::DeviceChange expected;
    };
    const Case cases[] = {
        {DBT_DEVICEARRIVAL, arrival.data(), {os::kDbtDeviceArrival, os::kDbtDevTypDeviceInterface, kHubClass, hubPath}},
        {DBT_DEVICEREMOVECOMPLETE, removal.data(),
         {os::kDbtDeviceRemoveComplete, os::kDbtDevTypDeviceInterface, kUsbDeviceClass, L"\\\\?\\USB#VID_1"}},
        {DBT_DEVNODES_CHANGED, nullptr, {os::kDbtDevNodesChanged, 0, {}, L""}},
        // This event has no broadcast, so its lParam is never read as one, whatever it holds.
        {DBT_DEVNODES_CHANGED, arrival.data(), {os::kDbtDevNodesChanged, 0, {}, L""}},
        {DBT_DEVICEARRIVAL, &volume, {os::kDbtDeviceArrival, DBT_DEVTYP_VOLUME, {}, L""}},
        {DBT_DEVICEARRIVAL, cut.data(), {os::kDbtDeviceArrival, os::kDbtDevTypDeviceInterface, kHubClass, hubPath.substr(0, 8)}},
    };
    std::vector<LRESULT> answers;
    events_.initDialog = [&] {
        for (const Case& c : cases) {
            // SendMessageW returns only after the dialog has handled the message, so changes and
            // answers both come in the order of the cases and can be matched by index.
            answers.push_back(SendMessageW(events_.window(), WM_DEVICECHANGE, c.event, reinterpret_cast<LPARAM>(c.broadcast)));
        }
        events_.end();
    };
    run();
    // Must stop the test on a mismatch, since the loop below indexes deviceChanges by case number.
    ASSERT_EQ(events_.deviceChanges.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        const os::DeviceChange& seen = events_.deviceChanges[i];
        const os::DeviceChange& expected = cases[i].expected;
        EXPECT_EQ(seen.event, expected.event);
        EXPECT_EQ(seen.deviceType, expected.deviceType);
        EXPECT_EQ(seen.interfaceClass, expected.interfaceClass);
        EXPECT_EQ(seen.name, expected.name);
        // Each event must be answered with TRUE, including those whose broadcast is missing, cut
        // short or of another kind.
        EXPECT_EQ(answers[i], TRUE);
    }
}

}  // namespace
