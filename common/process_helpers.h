// Counting and ending running copies of a program by its main module's name, and testing a path for
// existence and read/write access. HubFlash asks about "HubFlash.exe"; StorFlash shares these with its
// own program name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/message_box_function.h"
#include "os/processes.h"
#include "os/system.h"

namespace common {

class ProcessHelpers {
public:
    // `owner` names the class in log lines ("Utility" gives "Utility::DetectProcess").
    ProcessHelpers(os::System& system, DebugLog& log, std::wstring processName, std::string owner);

    // The plain box (no caption, no icon) that vCheckFilePathExists shows in mode 1; none until one is set.
    void setPlainMessageBox(MessageBoxFunction box) { plainBox_ = std::move(box); }

    // Number of running processes whose main module is named exactly (case included) like the program;
    // 0 when the list cannot be had.
    int DetectProcess() { return DetectProcess(processName_); }
    // Id of the first such process in the system's list other than the calling process itself, which
    // must never be the one ended; 0 when there is none or the list cannot be had.
    std::uint32_t GetProcessID() { return GetProcessID(processName_); }
    // Ends the process with exit code 0.
    bool KillProcess(std::uint32_t id) { return KillProcess(id, 0); }

    // The same for another program's module name, and with the exit code to end it with.
    int DetectProcess(const std::wstring& pName);
    std::uint32_t GetProcessID(const std::wstring& pName);
    bool KillProcess(std::uint32_t id, std::uint32_t exitCode);
    // True when the path exists and can be read and written; mode 1 also shows a box when not.
    bool vCheckFilePathExists(int mode, const std::wstring& strFilePath);

    const std::wstring& processName() const { return processName_; }

private:
    // The lines with which an operation reports that the process list could not be had: the library
    // could not be loaded, a function of it is missing, or the listing itself failed.
    struct ListFailureLines {
        const wchar_t* library;
        const wchar_t* functions;
        const wchar_t* listing;
    };
    static const ListFailureLines kDetectProcessLines;
    static const ListFailureLines kGetProcessIdLines;

    std::string name(const char* operation) const { return owner_ + "::" + operation; }
    // The process list; on failure the line of `lines` that names the failed step is logged.
    bool listProcesses(const ListFailureLines& lines, const std::string& fn, const std::wstring& pName,
                       std::vector<os::ProcessEntry>& processes);
    void box(int mode, const std::wstring& text);

    os::System& system_;
    DebugLog& log_;
    std::wstring processName_;
    std::string owner_;
    MessageBoxFunction plainBox_;
};

}  // namespace common
