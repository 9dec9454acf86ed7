// The stand-in rundll32.exe that a HubSetup built without the outside components carries: it hands its
// command line to the system's own rundll32 (from the system folder, never by search), waits for it and
// ends with its exit code, so that the INF is processed by Windows' setup API.
//
// The installer ends a setup tool that overruns its limit, and ending the forwarder must end the setup with
// it: the system's rundll32 runs in a job that ends what it holds once its last handle, the forwarder's,
// is closed, which happens when the forwarder is ended too.
#include <windows.h>

#include <string>

#include "os/win32/command_line.h"
#include "os/win32/win32_handle.h"

namespace {

// A job that ends its processes when its last handle closes; none when Windows will not make one.
HANDLE jobEndingWithItsHandle() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return static_cast<int>(GetLastError());
    std::wstring command = L"\"" + std::wstring(folder, length) + L"\\rundll32.exe\" " +
                           os::win32::argumentsOf(GetCommandLineW());
    const os::win32::ScopedHandle job(jobEndingWithItsHandle());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // Started suspended, so that it is in the job before it does anything.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &started)) {
        return static_cast<int>(GetLastError());
    }
    os::win32::ScopedHandle process(started.hProcess), thread(started.hThread);
    // Windows before 8 puts no process into a second job: where the forwarder already runs in one, the
    // setup runs without, as it would without the forwarder.
    if (job.valid()) AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(thread.get());
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}
