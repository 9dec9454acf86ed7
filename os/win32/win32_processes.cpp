#include "os/win32/win32_processes.h"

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
    return enumProcesses_ != nullptr && enumProcessModules_ != nullptr && getModuleBaseName_ != nullptr;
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

bool Win32Processes::terminate(std::uint32_t id, std::uint32_t exitCode) {
    ScopedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, id));
    if (!process.valid()) return false;
    return TerminateProcess(process.get(), exitCode) != FALSE;
}

std::unique_ptr<ChildProcess> Win32Processes::start(const std::wstring& commandLine) {
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring writable = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                        &startup, &started)) {
        return nullptr;
    }
    ScopedHandle thread(started.hThread);
    return std::make_unique<Win32ChildProcess>(started.hProcess, started.dwProcessId);
}

// Being built on its own branch; until then nothing is started.
std::unique_ptr<ChildProcess> Win32Processes::shellExecute(const std::wstring&, const std::wstring&, bool) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}

}  // namespace os::win32
