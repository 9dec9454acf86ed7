// The process list and the ending of processes on Windows. The process-status functions come from
// PSAPI.DLL, loaded at run time as the programs have always done, so the program file does not import it.
#pragma once

#include <windows.h>

#include "os/processes.h"

namespace os::win32 {

class Win32Processes final : public Processes {
public:
    ~Win32Processes() override;
    std::uint32_t currentProcessId() override;
    bool list(std::vector<ProcessEntry>& out) override;
    Termination terminate(std::uint32_t id, std::uint32_t exitCode) override;
    std::unique_ptr<ChildProcess> start(const std::wstring& commandLine,
                                         const std::wstring& currentDirectory = {}) override;
    std::unique_ptr<ChildProcess> shellExecute(const std::wstring& file, const std::wstring& parameters,
                                               bool hidden) override;

private:
    using EnumProcessesFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
    using EnumProcessModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
    using GetModuleBaseNameFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);

    // False with LoadLibraryW's error when the library cannot be loaded, with ERROR_PROC_NOT_FOUND when
    // one of its functions is missing: the error tells the caller which step failed.
    bool loadPsapi();
    std::wstring moduleBaseName(DWORD id);

    HMODULE psapi_ = nullptr;
    EnumProcessesFn enumProcesses_ = nullptr;
    EnumProcessModulesFn enumProcessModules_ = nullptr;
    GetModuleBaseNameFn getModuleBaseName_ = nullptr;
};

}  // namespace os::win32
