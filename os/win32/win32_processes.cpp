#include "os/win32/win32_processes.h"

#include <shellapi.h>

#include "os/win32/win32_handle.h"
#include "os/win32/win32_proc.h"

namespace os::win32 {
namespace {

class Win32ChildProcess final : public ChildProcess {
public:
    Win32ChildProcess(HANDLE process, DWORD id) : process_(process), id_(id) {}
    std::uint32_t id() override { return id_; }
    bool wait(std::uint32_t timeoutMs) override {
        return WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
    }
    std::uint32_t exitCode() override {
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }

private:
    ScopedHandle process_;
    DWORD id_;
};

}  // namespace

Win32Processes::~Win32Processes() {
    if (psapi_ != nullptr) FreeLibrary(psapi_);
}

bool Win32Processes::loadPsapi() {
    if (psapi_ == nullptr) {
        psapi_ = LoadLibraryW(L"PSAPI.DLL");
        if (psapi_ == nullptr) return false;
        enumProcesses_ = procAddress<EnumProcessesFn>(psapi_, "EnumProcesses");
        enumProcessModules_ = procAddress<EnumProcessModulesFn>(psapi_, "EnumProcessModules");
        getModuleBaseName_ = procAddress<GetModuleBaseNameFn>(psapi_, "GetModuleBaseNameW");
    }
    if (enumProcesses_ != nullptr && enumProcessModules_ != nullptr && getModuleBaseName_ != nullptr) return true;
    // Said again on every call: the look-up that failed ran only on the first one.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
}

std::uint32_t Win32Processes::currentProcessId() { return GetCurrentProcessId(); }

bool Win32Processes::list(std::vector<ProcessEntry>& out) {
    out.clear();
    if (!loadPsapi()) return false;
    // EnumProcesses does not say how many ids it left out: grow until the list comes back short of full.
    std::vector<DWORD> ids(1024);
    DWORD bytes = 0;
    for (;;) {
        const DWORD capacity = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!enumProcesses_(ids.data(), capacity, &bytes)) return false;
        if (bytes < capacity) break;
        ids.resize(ids.size() * 2);
    }
    ids.resize(bytes / sizeof(DWORD));
    for (const DWORD id : ids) out.push_back({id, moduleBaseName(id)});
    return true;
}

std::wstring Win32Processes::moduleBaseName(DWORD id) {
    ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
    if (!process.valid()) return {};
    HMODULE mainModule = nullptr;
    DWORD needed = 0;
    if (!enumProcessModules_(process.get(), &mainModule, sizeof(mainModule), &needed)) return {};
    wchar_t name[MAX_PATH] = {};
    const DWORD length = getModuleBaseName_(process.get(), mainModule, name, MAX_PATH);
    return std::wstring(name, length);
}

Processes::Termination Win32Processes::terminate(std::uint32_t id, std::uint32_t exitCode) {
    ScopedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, id));
    if (!process.valid()) return Termination::NotOpened;
    return TerminateProcess(process.get(), exitCode) != FALSE ? Termination::Ended : Termination::NotEnded;
}

std::unique_ptr<ChildProcess> Win32Processes::start(const std::wstring& commandLine,
                                                    const std::wstring& currentDirectory) {
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring writable = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                        currentDirectory.empty() ? nullptr : currentDirectory.c_str(),
                        &startup, &started)) {
        return nullptr;
    }
    ScopedHandle thread(started.hThread);
    return std::make_unique<Win32ChildProcess>(started.hProcess, started.dwProcessId);
}

std::unique_ptr<ChildProcess> Win32Processes::shellExecute(const std::wstring& file, const std::wstring& parameters,
                                                           bool hidden) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No error box of the shell's own: the caller reports the failure (and may run without a window).
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = hidden ? SW_HIDE : SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return nullptr;
    // The shell may hand a document to a program that is already running and start nothing to wait for.
    if (info.hProcess == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::make_unique<Win32ChildProcess>(info.hProcess, GetProcessId(info.hProcess));
}

}  // namespace os::win32
