// Time, threads and critical sections on Windows.
#pragma once

#include "os/threads.h"

namespace os::win32 {

// Hands out locks, events and threads as owning pointers, null when Windows refuses to create
// them, beside plain clock readings. The class declares no data of its own, so its objects share
// nothing.
class Win32Threads final : public Threads {
public:
    void sleep(std::uint32_t ms) override;
    std::uint64_t performanceCounter() override;
    std::uint64_t performanceFrequency() override;
    std::uint32_t tickCount() override;
    std::unique_ptr<Lock> createLock(std::uint32_t spinCount) override;
    std::unique_ptr<Event> createEvent(bool manualReset, bool initiallySet) override;
    std::shared_ptr<Thread> startThread(std::function<std::uint32_t()> body, bool highestPriority,
                                        const std::string& name) override;
};

}  // namespace os::win32
