// The update thread's parameter block: what the Start handler gives the update thread, and what the
// dialog's timer reads of a running update. The update thread writes bAllPass before it sets the state to
// finished, so a timer that sees the finished state also sees the result.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/ui.h"

namespace hubflash {

enum UpdateThreadState : std::uint8_t {
    kUpdateNotStarted = 0,
    kUpdateRunning = 1,
    kUpdateQuestionOpen = 6,      // a question box waits for the user: the overall bar holds still
    kUpdateQuestionAnswered = 7,
    kUpdateFinished = 8,
};

struct UpdateThreadBlock {
    os::Dialog* dialog = nullptr;             // the dialog's window
    std::atomic<std::uint8_t> ucHubCount{0};  // hubs being updated, set before the workers start
    std::atomic<std::uint8_t> state{kUpdateNotStarted};
    std::atomic<std::uint8_t> bAllPass{0};
};

}  // namespace hubflash
