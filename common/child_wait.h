// Waiting for a program this one started, within a limit: a child still running at the limit is waiting
// for something that will not come, and is ended so that its starter can go on.
#pragma once

#include <cstdint>

#include "os/processes.h"
#include "os/system.h"

namespace common {

enum class ChildWait {
    Ended,           // the child ended by itself within the limit
    EndedAtLimit,    // it overran the limit and was ended with the given code
    NotEndedAtLimit  // it overran the limit and could not be ended (lastError() tells why)
};

ChildWait WaitWithinLimit(os::System& system, os::ChildProcess& child, std::uint32_t limitMs,
                          std::uint32_t endCode);

// "ended" or "could not be ended", for the log line of an overrun.
const wchar_t* OverrunText(ChildWait wait);

}  // namespace common
