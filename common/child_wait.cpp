/*
 * Waits for a child once and, if it has not ended by then, terminates it by its process id, so a
 * child that ends in time is never touched.
 */
#include "common/child_wait.h"

namespace common {

ChildWait WaitWithinLimit(os::System& system, os::ChildProcess& child, std::uint32_t limitMs,
                          std::uint32_t endCode) {
    if (child.wait(limitMs)) return ChildWait::Ended;
    return system.processes().terminate(child.id(), endCode) == os::Processes::Termination::Ended
               ? ChildWait::EndedAtLimit
               : ChildWait::NotEndedAtLimit;
}

// Meant for an overrun only: ChildWait::Ended would also read as "could not be ended".
const wchar_t* OverrunText(ChildWait wait) {
    return wait == ChildWait::EndedAtLimit ? L"ended" : L"could not be ended";
}

}  // namespace common
