// The part of the simulated VLMRFILTER filter driver that exists once per machine rather than once per hub:
// its firmware-download context. The hub controllers (sim/devices/hub_controller.h) reach it through their machine.
//
// The driver stages a firmware download (vendor request 0x50, or a legacy word download of basic function
// 0x50) in one context of its own, so only one hub of a machine can receive firmware at a time. A chunk of
// a hub's firmware download takes the context when it is free and keeps it; a chunk of another hub's
// firmware download fails with ERROR_BUSY while the context is held. The context is free again when the
// holding hub's download ends: completed, replaced by another download, failed, cut by an erase, a processor
// restart or a power loss, or the hub left the bus. A holder that sends no chunk for kDownloadIdleLimit
// loses the context to the next hub that asks; if nobody took it meanwhile, the holder's next chunk takes it
// back and its download goes on where it was. Configuration downloads (request 0x51) and every other
// request need no context. A saved machine does not keep the context: a hub whose firmware download was
// open when the machine was saved takes it again with its next chunk.
#pragma once

#include <mutex>
#include <string>

#include "sim/machine/scheduler.h"

namespace sim {

class FilterDriver {
public:
    // Far beyond the 2 ms between the chunks of a download and the 500 ms time-out a request carries, so
    // only a download that its program has given up is ever taken over.
    static constexpr Nanos kDownloadIdleLimit = 3000 * kMillisecond;

    // A chunk of hub `hubId`'s firmware download arrives at `now`: true when the hub has the context (it was
    // free, idle past the limit or the hub's already), with `now` as its latest chunk; false when another
    // hub's download holds it.
    bool claimDownload(const std::string& hubId, Nanos now);
    // The hub's download has ended; frees the context if that hub holds it.
    void releaseDownload(const std::string& hubId);
    // The hub that holds the context; empty when it is free.
    std::string downloadHolder();

private:
    std::mutex mutex_;
    std::string holder_;
    Nanos lastChunk_ = 0;
};

}  // namespace sim
