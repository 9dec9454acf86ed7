#include "common/process_helpers.h"

#include <exception>
#include <vector>

namespace common {

ProcessHelpers::ProcessHelpers(os::System& system, DebugLog& log, std::wstring processName, std::string owner)
    : system_(system), log_(log), processName_(std::move(processName)), owner_(std::move(owner)) {}

int ProcessHelpers::DetectProcess(const std::wstring& pName) {
    const std::string fn = name("DetectProcess");
    try {
        std::vector<os::ProcessEntry> processes;
        if (!system_.processes().list(processes)) {
            log_.Err(L"\r\n%S:%d: DetectProcess: EnumProcesses = FAIL , processID : %x , cbNeeded : %x , pName : %s , "
                     L"dwErrorCode %d",
                     fn, __LINE__, 0u, 0u, pName, system_.lastError());
            return 0;
        }
        int count = 0;
        for (const os::ProcessEntry& process : processes) {
            if (process.moduleBaseName == pName) ++count;
        }
        return count;
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: DetectProcess: pName : %s , dwErrorCode %d", fn, __LINE__, pName,
                 system_.lastError());
        return 0;
    }
}

std::uint32_t ProcessHelpers::GetProcessID(const std::wstring& pName) {
    const std::string fn = name("GetProcessID");
    try {
        std::vector<os::ProcessEntry> processes;
        if (!system_.processes().list(processes)) {
            log_.Err(L"\r\n%S:%d: GetProcessID: EnumProcesses = FAIL , processID : %x , cbNeeded : %x , pName : %s , "
                     L"dwErrorCode %d",
                     fn, __LINE__, 0u, 0u, pName, system_.lastError());
            return 0;
        }
        const std::uint32_t self = system_.processes().currentProcessId();
        for (const os::ProcessEntry& process : processes) {
            if (process.id != self && process.moduleBaseName == pName) return process.id;
        }
        return 0;
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: GetProcessID: pName : %s , dwErrorCode %d", fn, __LINE__, pName,
                 system_.lastError());
        return 0;
    }
}

bool ProcessHelpers::KillProcess(std::uint32_t id, std::uint32_t exitCode) {
    if (system_.processes().terminate(id, exitCode)) return true;
    log_.Err(L"\r\n%S:%d: KillProcess: hProcess = NULL , pId:%x , exitCode:%x , dwErrorCode:%d", name("KillProcess"),
             __LINE__, id, exitCode, system_.lastError());
    return false;
}

void ProcessHelpers::box(int mode, const std::wstring& text) {
    if (mode == 1 && plainBox_) plainBox_(text, os::kMbOk);
}

bool ProcessHelpers::vCheckFilePathExists(int mode, const std::wstring& strFilePath) {
    const std::string fn = name("vCheckFilePathExists");
    int err = 0;
    try {
        os::FileSystem& files = system_.files();
        if (files.access(strFilePath, os::kAccessExists, &err) != 0) {
            log_.Err(L"\r\n%S:%d: vCheckFilePathExists: Not Exist , strFilePath : %s , err : %d , dwErrorCode %d", fn,
                     __LINE__, strFilePath, err, system_.lastError());
            box(mode, strFilePath + L" File/Path Not Exist");
            return false;
        }
        if (files.access(strFilePath, os::kAccessReadWrite, &err) != 0) {
            log_.Err(L"\r\n%S:%d: vCheckFilePathExists: Not Read/Write , strFilePath : %s , err : %d , dwErrorCode %d",
                     fn, __LINE__, strFilePath, err, system_.lastError());
            box(mode, strFilePath + L" File/Path Not Read/Write");
            return false;
        }
        return true;
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: vCheckFilePathExists: strFilePath : %s , err : %d , dwErrorCode %d", fn, __LINE__,
                 strFilePath, err, system_.lastError());
        box(mode, strFilePath + L" File/Path Not Exist");
        return false;
    }
}

}  // namespace common
