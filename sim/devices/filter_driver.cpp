/*
 * Hands one download context from hub to hub under a mutex: a claim by the holder itself, or after
 * the idle limit, succeeds and renews the time, while another hub's release changes nothing.
 */
#include "sim/devices/filter_driver.h"

namespace sim {

bool FilterDriver::claimDownload(const std::string& hubId, Nanos now) {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool idle = now - lastChunk_ >= kDownloadIdleLimit;
    if (!holder_.empty() && holder_ != hubId && !idle) return false;
    holder_ = hubId;
    lastChunk_ = now;
    return true;
}

void FilterDriver::releaseDownload(const std::string& hubId) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (holder_ == hubId) holder_.clear();
}

std::string FilterDriver::downloadHolder() {
    std::lock_guard<std::mutex> guard(mutex_);
    return holder_;
}

}  // namespace sim
