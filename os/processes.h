// The process list and the starting and ending of processes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace os {

struct ProcessEntry {
    std::uint32_t id = 0;
    // Base name of the main module; empty when the process could not be opened for querying.
    std::wstring moduleBaseName;
};

// A process that the program started, for waiting on it.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual std::uint32_t id() = 0;
    // True when the process has ended within the time-out (milliseconds, or kInfinite of os/threads.h).
    virtual bool wait(std::uint32_t timeoutMs) = 0;
    virtual std::uint32_t exitCode() = 0;  // 259 (still active) while it runs
};

class Processes {
public:
    virtual ~Processes() = default;
    virtual std::uint32_t currentProcessId() = 0;
    // All processes in the system's enumeration order; false with lastError() when listing failed.
    virtual bool list(std::vector<ProcessEntry>& out) = 0;
    // Opens the process for termination (OpenProcess with PROCESS_TERMINATE) and ends it with the exit code
    // (TerminateProcess). Which of the two failed matters to the callers' logs; lastError() tells why.
    enum class Termination { Ended, NotOpened, NotEnded };
    virtual Termination terminate(std::uint32_t id, std::uint32_t exitCode) = 0;
    // Starts a program as CreateProcessW does with no application name: the program is the command
    // line's first word (quoted or not, ".exe" added when it has no extension), looked for in the
    // calling program's folder, the current folder, the system folder and the Windows folder. No handles
    // are inherited, the default error mode and environment are used; the new process starts in
    // `currentDirectory`, or in the caller's current folder when that is empty.
    // nullptr with lastError() when it cannot be started.
    virtual std::unique_ptr<ChildProcess> start(const std::wstring& commandLine,
                                                const std::wstring& currentDirectory = {}) = 0;
    // ShellExecuteExW with SEE_MASK_NOCLOSEPROCESS, no verb and no folder: `file` is a path, or a bare
    // name looked for as the shell does (current folder first); `parameters` go to it as they are; the
    // window is hidden when asked. nullptr with lastError() when nothing was started.
    virtual std::unique_ptr<ChildProcess> shellExecute(const std::wstring& file, const std::wstring& parameters,
                                                       bool hidden) = 0;
};

}  // namespace os
