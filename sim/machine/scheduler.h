// The simulated PC's deterministic virtual clock and its threads.
//
// Only one simulated thread runs at any moment: a thread runs until it sleeps, waits or ends, then hands the
// turn to the next ready thread in a fixed order. When no thread is ready, virtual time jumps to the
// earliest wake-up. The same program therefore gives the same order of events on every run, and minutes of
// simulated waiting take no real time. Each simulated thread runs on a fiber of its own (sim/machine/fiber.h)
// within the OS thread that calls run(), so that handing the turn on costs no trip through the kernel.
//
// Hardware acts in time on its own through scheduled events: an action that runs when virtual time
// reaches its moment (a hub back on the bus after its reset, an erase finished). Events run between the
// turns of threads, before the threads that wake at the same moment, in the order they were scheduled;
// they never keep a run alive (a run ends when its threads have ended, and the events still pending wait
// for the next run on the same machine). Waiting conditions are looked at again after every event, so a
// thread can wait for what a device does.
//
// Choices that the real system makes in no set order (which of the threads waiting for a lock gets it) are
// drawn from a sequence that a seed fixes: a run is repeatable, and a test that runs under several seeds
// shows that the program does not rely on one order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Unwinds the threads of a process that has ended. Deliberately not a std::exception: program code
// catches std::exception only, so nothing in a program can swallow it.
struct ProcessExit {
    int code;
};

using Nanos = std::uint64_t;
constexpr Nanos kMillisecond = 1'000'000;

class Fiber;
class Scheduler;

class SimThread {
public:
    ~SimThread();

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
    std::unique_ptr<Fiber> fiber_;  // where the thread runs, from its first turn to its end
};

class Scheduler {
public:
    Scheduler();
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

    // The seed of the unordered choices (a fixed default until set).
    void setSeed(std::uint64_t seed) {
        std::lock_guard<std::mutex> guard(mutex_);
        choice_ = seed;
    }
    // One of `count` (at least 1) alternatives, 0 to count - 1, as the seed's sequence gives it.
    std::size_t choose(std::size_t count);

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

    // --- events ---
    using EventId = std::uint64_t;
    // Runs `action` when virtual time reaches `at` (at once, between turns, when `at` has passed). The
    // action runs outside any thread's turn: it may change devices and call now() and schedule(), but must
    // not sleep or wait. Callable from the driver, a simulated thread or another event.
    EventId schedule(Nanos at, std::function<void()> action, std::string name);
    void cancel(EventId id);
    // The events still pending, earliest first (for reports and tests).
    std::vector<std::pair<Nanos, std::string>> pendingEvents() const;

    // Runs a short piece under the scheduler's lock (for state that waiting conditions read). Not from
    // inside a condition, which already runs under it.
    template <class F>
    auto locked(F&& f) {
        std::lock_guard<std::mutex> guard(mutex_);
        return f();
    }

private:
    using Guard = std::unique_lock<std::mutex>;
    Fiber& threadMain(SimThread* self);  // gives the fiber to switch to once the thread has ended
    void switchAway(Guard& guard, SimThread* self);  // gives up the turn until this thread may run again
    void switchFrom(Fiber& running, Guard& guard);   // to the thread whose turn it is now (or the driver)
    SimThread* pickNext(Guard& guard);               // nullptr: nothing left to run (or dead-lock)
    bool runDueEvent(Guard& guard);                  // runs the earliest event that is due; false: none
    void handTo(SimThread* next);
    void throwIfKilled(SimThread* self);
    bool anyAlive() const;
    // A killed process unwinds its threads newest first: a thread's objects may be in use by the threads it
    // started (on Windows the process ends them without unwinding anything). A killed thread whose process
    // still has a newer thread alive waits.
    bool mayRunNow(const SimThread& thread) const;

    mutable std::mutex mutex_;
    std::unique_ptr<Fiber> driver_;   // the context of the OS thread in run(), to which the turn returns
    std::unique_ptr<Fiber> retired_;  // the fiber of the thread that ended last, freed once off its stack
    std::vector<std::shared_ptr<SimThread>> threads_;
    std::deque<SimThread*> ready_;
    SimThread* current_ = nullptr;
    Nanos now_ = 0;
    std::uint32_t nextId_ = 1;
    bool deadlocked_ = false;
    Nanos timeLimit_ = 24ull * 3600 * 1000 * kMillisecond;
    std::vector<std::pair<std::uint32_t, int>> killedProcesses_;
    std::uint64_t choice_ = 0;  // state of the unordered choices' sequence

    struct Event {
        Nanos at = 0;
        EventId id = 0;
        std::string name;
        std::function<void()> action;
    };
    std::vector<Event> events_;  // in the order they run: by time, then by id
    EventId nextEventId_ = 1;
    bool runningEvent_ = false;
};

}  // namespace sim
