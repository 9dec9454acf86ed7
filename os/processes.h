// The process list and the starting and ending of processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace os {

struct ProcessEntry {
    std::uint32_t id = 0;
    // Base name of the main module; empty when the process could not be opened for querying.
    std::wstring moduleBaseName;
};

class Processes {
public:
    virtual ~Processes() = default;
    virtual std::uint32_t currentProcessId() = 0;
    // All processes in the system's enumeration order; false with lastError() when listing failed.
    virtual bool list(std::vector<ProcessEntry>& out) = 0;
    // Opens the process for termination and ends it with the exit code; false with lastError().
    virtual bool terminate(std::uint32_t id, std::uint32_t exitCode) = 0;
};

}  // namespace os
