// Firmware downloads of all hubs, one at a time and first come, first served. The filter driver takes one
// firmware download at a time, so the hubs take turns; a critical section alone would not do, because
// Windows hands a free critical section to any of its waiters: the same workers could win turn after turn
// while a hub that asked first waits through everybody's downloads and misses its own turn to restart.
// Here each hub is served in the order it asked, so it never waits for more than the downloads that were
// asked for before its own.
#pragma once

#include <cstdint>
#include <deque>

#include "os/threads.h"

namespace hubflash {

class DownloadTurns {
public:
    // `lock` guards the queue (null: the run goes on unguarded, as with every lock whose creation failed).
    DownloadTurns(os::Threads& threads, os::Lock* lock);
    DownloadTurns(const DownloadTurns&) = delete;
    DownloadTurns& operator=(const DownloadTurns&) = delete;

    // Waits for the caller's turn: true once it is the caller's, false when `stop` was set first (or no
    // event for the wait could be had), without a turn. The wait ends on the turn or on `stop` alone.
    bool bTake(os::Event* stop);
    // Hands the turn to the hub that asked next.
    void vGive();
    // A download runs or waits for its turn.
    bool bBusy();

private:
    os::Threads& threads_;
    os::Lock* lock_;
    bool held_ = false;
    // The events of the waiting hubs, in the order they asked; the first is set when the turn is its.
    std::deque<os::Event*> waiting_;
};

// Holds a turn for one scope.
class DownloadTurn {
public:
    DownloadTurn(DownloadTurns& turns, os::Event* stop) : turns_(turns), held_(turns.bTake(stop)) {}
    ~DownloadTurn() {
        if (held_) turns_.vGive();
    }
    DownloadTurn(const DownloadTurn&) = delete;
    DownloadTurn& operator=(const DownloadTurn&) = delete;
    bool held() const { return held_; }

private:
    DownloadTurns& turns_;
    bool held_;
};

}  // namespace hubflash
