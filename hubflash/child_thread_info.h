// The child-thread table: one entry per hub being updated, written by the update thread before it starts
// the hub's worker. Afterwards the worker writes only its own state; the update thread and every other
// worker read all states, which is how the resets are ordered and the end of the run is seen.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/ui.h"

namespace hubflash {

enum ChildThreadState : std::uint8_t {
    kChildNotStarted = 0,
    kChildRunning = 1,
    CHILD_THREAD_RST_READY = 2,  // written and verified: waits for its turn to restart the hub
    kChildResetDone = 3,         // the hub restarted: waits for it to come back
    kChildFinished = 8,
};

struct ChildThreadInfo {
    os::Dialog* dialog = nullptr;
    std::uint8_t ucTargetNumber = 0;  // the hub's list index
    std::uint8_t ucHubCount = 0;      // hubs being updated, all workers
    std::atomic<std::uint8_t> state{kChildNotStarted};
};

// A worker has reached its reset stage or passed it (finished workers count: they never block the others).
inline bool ReachedReset(std::uint8_t state) {
    return state == CHILD_THREAD_RST_READY || state == kChildResetDone || state == kChildFinished;
}
// A worker's hub has restarted, or the worker will never restart it.
inline bool ResetOrFinished(std::uint8_t state) { return state == kChildResetDone || state == kChildFinished; }

}  // namespace hubflash
