// Time, threads and locks. Every wait of the programs goes through here, so that the simulated PC
// can run them on its virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace os {

// A re-entrant critical section: its owner may enter it again.
class Lock {
public:
    virtual ~Lock() = default;
    virtual void enter() = 0;
    virtual void leave() = 0;
};

// Holds a lock for one scope.
class LockGuard {
public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_.enter(); }
    ~LockGuard() { lock_.leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock_;
};

enum : std::uint32_t { kInfinite = 0xFFFFFFFFu };

// An event object (CreateEventW). A manual-reset event stays set until reset, so it serves as the stop
// signal of a run: every wait that can last waits on it instead of sleeping, and ends as soon as it is set.
class Event {
public:
    virtual ~Event() = default;
    virtual void set() = 0;
    virtual void reset() = 0;
    // True when the event is (or becomes) set within the time-out (milliseconds, or kInfinite); an
    // auto-reset event is reset again by the wait that saw it.
    virtual bool wait(std::uint32_t timeoutMs) = 0;
    bool isSet() { return wait(0); }
};

class Thread {
public:
    virtual ~Thread() = default;
    // True when the thread has ended within the time-out (milliseconds, or kInfinite).
    virtual bool wait(std::uint32_t timeoutMs) = 0;
    virtual bool finished() = 0;
    virtual std::uint32_t exitCode() = 0;  // 259 (still active) while it runs
};

class Threads {
public:
    virtual ~Threads() = default;

    virtual void sleep(std::uint32_t ms) = 0;
    virtual std::uint64_t performanceCounter() = 0;
    virtual std::uint64_t performanceFrequency() = 0;
    virtual std::uint32_t tickCount() = 0;  // milliseconds since start, as GetTickCount

    // nullptr when the lock cannot be created (the caller logs and goes on).
    virtual std::unique_ptr<Lock> createLock(std::uint32_t spinCount) = 0;
    // nullptr with lastError() when the event cannot be created.
    virtual std::unique_ptr<Event> createEvent(bool manualReset, bool initiallySet) = 0;
    // nullptr when the thread cannot be started. `name` appears in traces only.
    virtual std::shared_ptr<Thread> startThread(std::function<std::uint32_t()> body, bool highestPriority,
                                                const std::string& name) = 0;
};

}  // namespace os
