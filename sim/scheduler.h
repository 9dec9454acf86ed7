// The simulated PC's deterministic virtual clock and its threads.
//
// Every simulated thread is a real thread, but only one of them runs at any moment: a thread runs until
// it sleeps, waits or ends, then hands the turn to the next ready thread in a fixed order. When no thread
// is ready, virtual time jumps to the earliest wake-up. The same program therefore gives the same order of
// events on every run, and minutes of simulated waiting take no real time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// Unwinds the threads of a process that has ended. Deliberately not a std::exception: program code
// catches std::exception only, so nothing in a program can swallow it.
struct ProcessExit {
    int code;
};

using Nanos = std::uint64_t;
constexpr Nanos kMillisecond = 1'000'000;

class Scheduler;

class SimThread {
public:
    std::uint32_t id() const { return id_; }
    std::uint32_t processId() const { return processId_; }
    const std::string& name() const { return name_; }
    bool done() const { return state_ == State::Done; }

private:
    friend class Scheduler;
    enum class State { Ready, Running, Sleeping, Blocked, Done };

    std::uint32_t id_ = 0;
    std::uint32_t processId_ = 0;
    std::string name_;
    std::function<void()> body_;
    State state_ = State::Ready;
    std::optional<Nanos> wakeAt_;
    std::function<bool()> until_;  // the condition a blocked thread waits for
    bool timedOut_ = false;
    bool killed_ = false;
    std::condition_variable turn_;
    std::thread thread_;
};

class Scheduler {
public:
    Scheduler() = default;
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    Nanos now() const;

    // Creates a thread that runs `body` when its turn comes; callable from the driver or a simulated thread.
    std::shared_ptr<SimThread> spawn(std::function<void()> body, std::string name, std::uint32_t processId);

    // Called by the driving (non-simulated) thread: runs simulated threads until all have ended.
    // Returns false when they dead-locked (every thread waits without a time-out) or would wait past the
    // time limit; the waiting threads are then ended as if their processes had been killed.
    bool run();
    // No wait is allowed to end later than this virtual time (default: a simulated day).
    void setTimeLimit(Nanos limit) { timeLimit_ = limit; }
    // Sets the clock of a machine loaded from a save, before any thread runs; the time limit moves along,
    // so that the loaded machine gets the same allowance as a new one.
    void resumeAt(Nanos time) {
        std::lock_guard<std::mutex> guard(mutex_);
        timeLimit_ += time - now_;
        now_ = time;
    }

    // --- calls from a simulated thread ---
    SimThread* current();
    void sleep(Nanos duration);
    void yield();
    // Waits until `condition` holds (checked under the scheduler's lock) or the time-out passes.
    // The condition must only read state that changes while the caller waits for its turn.
    bool waitUntil(const std::function<bool()>& condition, std::optional<Nanos> timeout);
    // Marks every thread of a process to unwind with ProcessExit at its next turn; the calling thread
    // unwinds at once when it belongs to that process.
    void killProcess(std::uint32_t processId, int code);

    // Runs a short piece under the scheduler's lock (for state that waiting conditions read). Not from
    // inside a condition, which already runs under it.
    template <class F>
    auto locked(F&& f) {
        std::lock_guard<std::mutex> guard(mutex_);
        return f();
    }

private:
    using Guard = std::unique_lock<std::mutex>;
    void threadMain(SimThread* self);
    void switchAway(Guard& guard, SimThread* self);  // gives up the turn until this thread may run again
    SimThread* pickNext();                           // nullptr: nothing left to run (or dead-lock)
    void handTo(SimThread* next);
    void throwIfKilled(SimThread* self);
    bool anyAlive() const;

    mutable std::mutex mutex_;
    std::condition_variable driverWake_;
    std::vector<std::shared_ptr<SimThread>> threads_;
    std::deque<SimThread*> ready_;
    SimThread* current_ = nullptr;
    Nanos now_ = 0;
    std::uint32_t nextId_ = 1;
    bool deadlocked_ = false;
    Nanos timeLimit_ = 24ull * 3600 * 1000 * kMillisecond;
    bool driving_ = false;
    std::vector<std::pair<std::uint32_t, int>> killedProcesses_;
};

}  // namespace sim
