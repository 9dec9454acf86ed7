/*
 * Checks listing, starting, waiting for and ending processes against real ones, with this test
 * program itself as the child. Command-line switches make the child wait, exit with a given code
 * or report its window state as the exit code, so each test reads the outcome from that code.
 * Tests that start a waiting child also terminate it, as it does not end on its own within the
 * test. The last test runs the shell call on a worker thread while the main thread looks for
 * dialog boxes.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "os/win32/win32_processes.h"
#include "os/win32/win32_system.h"
#include "scratch_folder.h"

namespace {

// Starts this test program again as a child that only waits.
PROCESS_INFORMATION startWaitingChild(const std::wstring& program) {
    // A variable and not a literal, because CreateProcessW may write into the command line it is
    // given.
    std::wstring commandLine = L"\"" + program + L"\" --child-wait";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        // A null process handle tells the caller that the start failed; otherwise the caller owns
        // both handles and closes them.
        process.hProcess = nullptr;
    }
    return process;
}

TEST(ProcessesTest, ListHoldsThisProcessUnderItsModuleName) {
    os::win32::Win32Processes processes;
    EXPECT_EQ(processes.currentProcessId(), GetCurrentProcessId());
    std::vector<os::ProcessEntry> list;
    ASSERT_TRUE(processes.list(list));
    const auto self = std::find_if(list.begin(), list.end(),
                                   [](const os::ProcessEntry& entry) { return entry.id == GetCurrentProcessId(); });
    ASSERT_NE(self, list.end());
    EXPECT_EQ(_wcsicmp(self->moduleBaseName.c_str(), L"Win32AdapterTests.exe"), 0);
}

TEST(ProcessesTest, TerminateEndsTheProcessWithTheCode) {
    os::win32::Win32System system;
    PROCESS_INFORMATION child = startWaitingChild(system.files().modulePath());
    ASSERT_NE(child.hProcess, nullptr);
    ASSERT_EQ(system.processes().terminate(child.dwProcessId, 0xFFFFFFFD), os::Processes::Termination::Ended);
    // Termination only begins with the call above, so the exit code is read once the process
    // handle is signalled.
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    EXPECT_EQ(code, 0xFFFFFFFDu);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
}

TEST(ProcessesTest, TerminatingAnUnknownProcessFails) {
    os::win32::Win32System system;
    // Process ids are multiples of 4 on Windows; an odd one never names a process.
    EXPECT_EQ(system.processes().terminate(0x7FFFFFF3, 1), os::Processes::Termination::NotOpened);
    EXPECT_EQ(system.lastError(), os::kErrorInvalidParameter);
}

TEST(ProcessesTest, StartedProgramRunsToItsExitCode) {
    os::win32::Win32System system;
    struct Case {
        std::wstring commandLine;
        std::uint32_t exitCode;
    };
    // A bare name without extension is looked for in the calling program's folder first.
    for (const Case& c : {Case{L"\"" + system.files().modulePath() + L"\" --child-exit 7", 7},
                          Case{L"Win32AdapterTests --child-exit -3", 0xFFFFFFFD}}) {
        // The second case passes -3, which comes back as the unsigned 32-bit code 0xFFFFFFFD.
        auto child = system.processes().start(c.commandLine);
        ASSERT_NE(child, nullptr) << system.lastError();
        EXPECT_NE(child->id(), 0u);
        ASSERT_TRUE(child->wait(10000));
        EXPECT_EQ(child->exitCode(), c.exitCode);
    }
}

TEST(ProcessesTest, WaitingChildIsStillActive) {
    os::win32::Win32System system;
    auto child = system.processes().start(L"\"" + system.files().modulePath() + L"\" --child-wait");
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(child->wait(50));
    // 259 is STILL_ACTIVE, the code Windows gives for a process that has not ended.
    EXPECT_EQ(child->exitCode(), 259u);
    ASSERT_EQ(system.processes().terminate(child->id(), 1), os::Processes::Termination::Ended);
    EXPECT_TRUE(child->wait(10000));
}

TEST(ProcessesTest, MissingProgramDoesNotStart) {
    os::win32::Win32System system;
    EXPECT_EQ(system.processes().start(L"VelmoraNoSuchProgram.exe /s"), nullptr);
    EXPECT_EQ(system.lastError(), os::kErrorFileNotFound);
}

TEST(ProcessesTest, ShellStartsTheProgramWithItsParametersAndWindowState) {
    os::win32::Win32System system;
    struct Case {
        std::wstring parameters;
        bool hidden;
        std::uint32_t exitCode;
    };
    // The first two rows expect the show command itself as the exit code: 0 for SW_HIDE and 1 for
    // SW_SHOWNORMAL. The third shows that a code of the child's own also comes through.
    const Case cases[] = {
        {L"--child-show", true, SW_HIDE},
        {L"--child-show", false, SW_SHOWNORMAL},
        {L"--child-exit -3", true, 0xFFFFFFFD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.parameters.c_str() << ", hidden " << c.hidden);
        auto child = system.processes().shellExecute(system.files().modulePath(), c.parameters, c.hidden);
        ASSERT_NE(child, nullptr) << system.lastError();
        EXPECT_NE(child->id(), 0u);
        EXPECT_NE(child->id(), GetCurrentProcessId());
        ASSERT_TRUE(child->wait(10000));
        EXPECT_EQ(child->exitCode(), c.exitCode);
    }
}

// Closes a visible dialog box of this process; `found` is a bool* set when it was one. (A named callback:
// a lambda would not have the calling convention EnumWindows calls with in a 32-bit program.)
BOOL CALLBACK closeOwnBox(HWND window, LPARAM found) {
    wchar_t className[16] = {};
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    GetClassNameW(window, className, 16);
    // #32770 is the window class of standard dialog boxes. Boxes of other processes are left
    // alone.
    if (process == GetCurrentProcessId() && std::wstring(className) == L"#32770" && IsWindowVisible(window)) {
        *reinterpret_cast<bool*>(found) = true;
        // Posted and not sent, so the enumeration does not wait for the thread that owns the box.
        PostMessageW(window, WM_COMMAND, IDOK, 0);
    }
    return TRUE;
}

// Runs `action` on a worker thread and closes every dialog box of this process that shows meanwhile;
// true when one did.
bool boxShownWhile(const std::function<void()>& action) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        action();
        done = true;
    });
    bool shown = false;
    // A modal box blocks the action until it is answered, so without the closing in this loop
    // `done` would never be set. `shown` is touched by this thread alone and needs no atomic.
    while (!done) {
        EnumWindows(closeOwnBox, reinterpret_cast<LPARAM>(&shown));
        Sleep(20);
    }
    worker.join();
    return shown;
}

TEST(ProcessesTest, ShellStartsNothingForAMissingFileAndShowsNoBox) {
    os::win32::Win32System system;
    ScratchFolder folder;
    std::unique_ptr<os::ChildProcess> child;
    std::uint32_t error = 0;
    EXPECT_FALSE(boxShownWhile([&] {
        child = system.processes().shellExecute(folder / L"devconAMD64.exe", L"Restart PCI\\VEN_1B21*", true);
        // The last error belongs to the thread, so it is read on the worker right after the call;
        // the main thread would see its own value.
        error = system.lastError();
    }));
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(error, os::kErrorFileNotFound);
}

}  // namespace
