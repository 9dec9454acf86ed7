#include "hubflash/download_turns.h"

#include <algorithm>
#include <memory>

#include "common/optional_lock_guard.h"

namespace hubflash {
namespace {

// A waiting hub looks this often whether the run is being stopped (its turn itself wakes it at once).
constexpr std::uint32_t kStopLookMs = 500;

}  // namespace

DownloadTurns::DownloadTurns(os::Threads& threads, os::Lock* lock) : threads_(threads), lock_(lock) {}

bool DownloadTurns::bTake(os::Event* stop) {
    std::unique_ptr<os::Event> turn;
    {
        common::OptionalLockGuard guard(lock_);
        if (!held_) {
            held_ = true;
            return true;
        }
        turn = threads_.createEvent(false, false);
        if (!turn) return false;
        waiting_.push_back(turn.get());
    }
    for (;;) {
        if (turn->wait(kStopLookMs)) return true;
        if (stop == nullptr || !stop->isSet()) continue;
        common::OptionalLockGuard guard(lock_);
        const auto queued = std::find(waiting_.begin(), waiting_.end(), turn.get());
        if (queued == waiting_.end()) return true;  // handed over as the stop came: the caller gives it back
        waiting_.erase(queued);
        return false;
    }
}

void DownloadTurns::vGive() {
    common::OptionalLockGuard guard(lock_);
    if (waiting_.empty()) {
        held_ = false;
        return;
    }
    waiting_.front()->set();
    waiting_.pop_front();
}

bool DownloadTurns::bBusy() {
    common::OptionalLockGuard guard(lock_);
    return held_;
}

}  // namespace hubflash
