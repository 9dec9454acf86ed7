/*
 * Finds running processes by module name, ends one by its id, and tests whether a path can be read
 * and written. Both lookups fetch a fresh list through listProcesses, which also logs why a list
 * could not be had, and then filter it themselves. The lookups and the path test catch standard
 * exceptions, log them with the last system error and answer 0 or false, so a caller learns the
 * reason only from the log.
 */
#include "common/process_helpers.h"

#include <exception>
#include <vector>

#include "os/files.h"
#include "os/ui.h"

namespace common {

// The order is library, functions, listing, as in the struct. After the function name and line
// number these take one, three and two %x numbers, then the process name and the error code;
// listProcesses passes its arguments to match, so text and call must change together.
const ProcessHelpers::ListFailureLines ProcessHelpers::kDetectProcessLines = {
    L"\r\n%S:%d: DetectProcess: hPsApi = NULL , hPsApi : %x , pName : %s , dwErrorCode %d",
    L"\r\n%S:%d: DetectProcess: Module = NULL , EnumProcessModules : %x , GetModuleBaseName = %x ,  EnumProcesses : %x , "
    L"pName : %s , dwErrorCode %d",
    L"\r\n%S:%d: DetectProcess: EnumProcesses = FAIL , processID : %x , cbNeeded : %x , pName : %s , dwErrorCode %d",
};

// Needs the same placeholders as the set above, since listProcesses fills either one with the same
// arguments.
const ProcessHelpers::ListFailureLines ProcessHelpers::kGetProcessIdLines = {
    L"\r\n%S:%d: GetProcessID: hPsApi = NULL , hPsApi : %x , pName : %s , dwErrorCode %d",
    L"\r\n%S:%d: GetProcessID: Module = NULL , EnumProcessModules : %x , GetModuleBaseName = %x ,  EnumProcesses : %x , "
    L"pName : %s , dwErrorCode %d",
    L"\r\n%S:%d: GetProcessID: EnumProcesses = FAIL , processID : %x , cbNeeded : %x , pName : %s , dwErrorCode %d",
};

// The system and the log are held by reference and must outlive this object.
ProcessHelpers::ProcessHelpers(os::System& system, DebugLog& log, std::wstring processName, std::string owner)
    : system_(system), log_(log), processName_(std::move(processName)), owner_(std::move(owner)) {}

// The calling process is counted too if its module has that name: with the caller and one other
// copy running the result is 2, so a test for another copy has to compare with 1, not 0.
int ProcessHelpers::DetectProcess(const std::wstring& pName) {
    const std::string fn = name("DetectProcess");
    try {
        std::vector<os::ProcessEntry> processes;
        if (!listProcesses(kDetectProcessLines, fn, pName, processes)) return 0;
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
        if (!listProcesses(kGetProcessIdLines, fn, pName, processes)) return 0;
        const std::uint32_t self = system_.processes().currentProcessId();
        for (const os::ProcessEntry& process : processes) {
            // With copies 100 and 200 listed and 100 calling, the answer is 200. To end several
            // copies, a caller has to ask again after each one.
            if (process.id != self && process.moduleBaseName == pName) return process.id;
        }
        return 0;
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: GetProcessID: pName : %s , dwErrorCode %d", fn, __LINE__, pName,
                 system_.lastError());
        return 0;
    }
}

bool ProcessHelpers::listProcesses(const ListFailureLines& lines, const std::string& fn, const std::wstring& pName,
                                   std::vector<os::ProcessEntry>& processes) {
    if (system_.processes().list(processes)) return true;
    // The list comes from the process-status library; Windows' error code tells which step failed. The
    // seam does not hand out the library or its function addresses, so they are logged as 0.
    const std::uint32_t error = system_.lastError();
    if (error == os::kErrorModNotFound) {
        log_.Err(lines.library, fn, __LINE__, 0u, pName, error);
    } else if (error == os::kErrorProcNotFound) {
        log_.Err(lines.functions, fn, __LINE__, 0u, 0u, 0u, pName, error);
    } else {
        // Any other error code is put down to the listing itself.
        log_.Err(lines.listing, fn, __LINE__, 0u, 0u, pName, error);
    }
    return false;
}

bool ProcessHelpers::KillProcess(std::uint32_t id, std::uint32_t exitCode) {
    // The outcome has more than two cases: not opened, ended, or opened but not ended. The caller
    // sees true for the second alone.
    const auto result = system_.processes().terminate(id, exitCode);
    // Only a process that could not be opened has a line of its own; a failed termination is the result.
    if (result == os::Processes::Termination::NotOpened) {
        log_.Err(L"\r\n%S:%d: KillProcess: hProcess = NULL , pId:%x , exitCode:%x , dwErrorCode:%d", name("KillProcess"),
                 __LINE__, id, exitCode, system_.lastError());
    }
    return result == os::Processes::Termination::Ended;
}

void ProcessHelpers::box(int mode, const std::wstring& text) {
    // Calling an empty std::function throws, so the box is tested as well as the mode.
    if (mode == 1 && plainBox_) plainBox_(text, os::kMbOk);
}

bool ProcessHelpers::vCheckFilePathExists(int mode, const std::wstring& strFilePath) {
    const std::string fn = name("vCheckFilePathExists");
    // Declared outside the try block so that the handler can still log it; it stays 0 if the
    // exception came before an access call set it.
    int err = 0;
    try {
        os::FileSystem& files = system_.files();
        // Existence is tested first so that a missing path and one without read/write access get
        // different log lines and box texts. An access result of 0 means success.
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
        // An exception leaves open which test failed; the user is shown the same text as for a
        // missing path.
        box(mode, strFilePath + L" File/Path Not Exist");
        return false;
    }
}

}  // namespace common
