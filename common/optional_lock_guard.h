// Holds a lock for one scope when the lock exists. A lock that could not be created at start-up is null;
// the run then goes on unguarded, as it does for every lock whose creation failed (and was logged).
#pragma once

#include "os/threads.h"

namespace common {

class OptionalLockGuard {
public:
    explicit OptionalLockGuard(os::Lock* lock) : lock_(lock) {
        if (lock_ != nullptr) lock_->enter();
    }
    ~OptionalLockGuard() {
        if (lock_ != nullptr) lock_->leave();
    }
    OptionalLockGuard(const OptionalLockGuard&) = delete;
    OptionalLockGuard& operator=(const OptionalLockGuard&) = delete;

private:
    os::Lock* lock_;
};

}  // namespace common
