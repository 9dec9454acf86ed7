/*
 * Runs simulated threads one at a time on fibers and moves a virtual clock when none of them can
 * go on. A thread gives up its turn in sleep() or waitUntil(), which set its state and call
 * switchAway(); pickNext() then runs due events, wakes waiters or moves the clock, and handTo()
 * and switchFrom() pass the turn on. A body that ends goes through threadMain() instead, and the
 * last one returns to the driver in run(). One mutex guards the queues and the clock; it is
 * released during event actions, thread bodies and fiber switches.
 */
#include "sim/machine/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "sim/machine/fiber.h"

namespace sim {

SimThread::~SimThread() = default;

Scheduler::Scheduler() : driver_(std::make_unique<Fiber>()) {}

// A thread that never had a turn leaves only its unused stack; run() ends every thread it starts.
Scheduler::~Scheduler() = default;

Nanos Scheduler::now() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return now_;
}

SimThread* Scheduler::current() {
    std::lock_guard<std::mutex> guard(mutex_);
    return current_;
}

std::shared_ptr<SimThread> Scheduler::spawn(std::function<void()> body, std::string name, std::uint32_t processId) {
    auto t = std::make_shared<SimThread>();
    SimThread* raw = t.get();
    t->fiber_ = std::make_unique<Fiber>([this, raw]() -> Fiber& { return threadMain(raw); });
    Guard guard(mutex_);
    t->id_ = nextId_++;
    t->processId_ = processId;
    t->name_ = std::move(name);
    t->body_ = std::move(body);
    t->state_ = SimThread::State::Ready;
    threads_.push_back(t);
    ready_.push_back(raw);
    return t;
}

Fiber& Scheduler::threadMain(SimThread* self) {
    bool killedBeforeStart = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A new thread enters here and not by returning from switchFrom(), so it has to free the
        // stack of a thread that ended just before it.
        retired_.reset();
        killedBeforeStart = self->killed_;
    }
    if (!killedBeforeStart) {
        try {
            self->body_();
        } catch (const ProcessExit&) {
            // the process ended; this thread ends with it
        } catch (const std::exception& e) {
            std::fprintf(stderr, "simpc: thread %s ended by an exception: %s\n", self->name_.c_str(), e.what());
        }
    }
    Guard guard(mutex_);
    self->state_ = SimThread::State::Done;
    self->body_ = nullptr;
    SimThread* next = pickNext(guard);
    handTo(next);
    // This fiber's stack is still in use until the switch away from it.
    retired_ = std::move(self->fiber_);
    return next ? *next->fiber_ : *driver_;
}

// With killed threads 3, 4 and 5 of one process, 5 may run first, 4 once 5 is Done, and then 3.
bool Scheduler::mayRunNow(const SimThread& thread) const {
    if (!thread.killed_) return true;
    return std::none_of(threads_.begin(), threads_.end(), [&](const auto& t) {
        return t->processId_ == thread.processId_ && t->id_ > thread.id_ && t->state_ != SimThread::State::Done;
    });
}

bool Scheduler::anyAlive() const {
    return std::any_of(threads_.begin(), threads_.end(),
                       [](const auto& t) { return t->state_ != SimThread::State::Done; });
}

// The sequence moves on even when count is 1, so a later result depends on how many calls came
// before and not on their counts. A mixed value of 10 with three alternatives gives 10 % 3 = 1.
std::size_t Scheduler::choose(std::size_t count) {
    std::lock_guard<std::mutex> guard(mutex_);
    // SplitMix64: every seed, 0 included, gives a well-mixed sequence.
    choice_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = choice_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return count <= 1 ? 0 : static_cast<std::size_t>(z % count);
}

Scheduler::EventId Scheduler::schedule(Nanos at, std::function<void()> action, std::string name) {
    std::lock_guard<std::mutex> guard(mutex_);
    Event event{at, nextEventId_++, std::move(name), std::move(action)};
    // The new id is the highest so far, so an event goes behind those of the same moment: with
    // events at 5 (id 1) and 9 (id 2), a new one at 5 gets id 3 and lands between them.
    auto position = std::upper_bound(events_.begin(), events_.end(), event, [](const Event& a, const Event& b) {
        return a.at != b.at ? a.at < b.at : a.id < b.id;
    });
    events_.insert(position, std::move(event));
    return nextEventId_ - 1;
}

void Scheduler::cancel(EventId id) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.erase(std::remove_if(events_.begin(), events_.end(), [id](const Event& e) { return e.id == id; }),
                  events_.end());
}

std::vector<std::pair<Nanos, std::string>> Scheduler::pendingEvents() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::pair<Nanos, std::string>> out;
    for (const Event& e : events_) out.emplace_back(e.at, e.name);
    return out;
}

bool Scheduler::runDueEvent(Guard& guard) {
    if (events_.empty() || events_.front().at > now_ || runningEvent_) return false;
    Event event = std::move(events_.front());
    events_.erase(events_.begin());
    // The action runs without the lock, so that it may read the clock and schedule; no thread runs
    // meanwhile, because the turn still belongs to the thread (or the driver) that is choosing the next.
    runningEvent_ = true;
    guard.unlock();
    try {
        event.action();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simpc: event %s failed: %s\n", event.name.c_str(), e.what());
    }
    guard.lock();
    runningEvent_ = false;
    return true;
}

// Looks for work in a fixed order: due events, waiters whose condition holds, the ready queue, and
// last a jump of the clock. An event sends it back to the start, since its action may have made a
// condition true. The lock is held on return but dropped while an action runs.
SimThread* Scheduler::pickNext(Guard& guard) {
    for (;;) {
        if (runDueEvent(guard)) continue;
        // Threads whose condition now holds become ready, in the order they were created.
        for (auto& t : threads_) {
            if (t->state_ == SimThread::State::Blocked && t->until_ && t->until_()) {
                t->state_ = SimThread::State::Ready;
                t->wakeAt_.reset();
                ready_.push_back(t.get());
            }
        }
        const auto next = std::find_if(ready_.begin(), ready_.end(), [&](SimThread* t) { return mayRunNow(*t); });
        if (next != ready_.end()) {
            SimThread* chosen = *next;
            ready_.erase(next);
            return chosen;
        }
        if (!anyAlive()) return nullptr;

        // A sleeper due at 40, a time-out at 25 and an event at 30 move the clock to 25. A wake-up
        // exactly at the time limit is still allowed.
        std::optional<Nanos> earliest;
        for (auto& t : threads_) {
            if ((t->state_ == SimThread::State::Sleeping || t->state_ == SimThread::State::Blocked) && t->wakeAt_) {
                if (!earliest || *t->wakeAt_ < *earliest) earliest = t->wakeAt_;
            }
        }
        // An event may be what the waiting threads wait for.
        if (!events_.empty() && (!earliest || events_.front().at < *earliest)) earliest = events_.front().at;
        if (!earliest || *earliest > timeLimit_) {
            // Every living thread waits for something that can never happen, or the run has gone on
            // past any update's length (a program that polls forever).
            deadlocked_ = true;
            // Like killProcess(), but without an entry in killedProcesses_, so the exit code is 0
            // unless the process had been killed before.
            for (auto& t : threads_) {
                if (t->state_ != SimThread::State::Done) {
                    t->killed_ = true;
                    t->state_ = SimThread::State::Ready;
                    ready_.push_back(t.get());
                }
            }
            continue;
        }
        now_ = std::max(now_, *earliest);
        // Events of this moment first: a thread whose time-out ends now sees what they did.
        if (!events_.empty() && events_.front().at <= now_) continue;
        for (auto& t : threads_) {
            bool waiting = t->state_ == SimThread::State::Sleeping || t->state_ == SimThread::State::Blocked;
            if (waiting && t->wakeAt_ && *t->wakeAt_ <= now_) {
                t->timedOut_ = t->state_ == SimThread::State::Blocked;
                t->state_ = SimThread::State::Ready;
                t->wakeAt_.reset();
                ready_.push_back(t.get());
            }
        }
    }
}

void Scheduler::handTo(SimThread* next) {
    current_ = next;
    if (next) next->state_ = SimThread::State::Running;
}

// handTo() must have set current_ first; null means the driver. The lock is released before the
// switch because the next fiber runs on the same OS thread and takes this mutex itself, which
// would otherwise block forever.
void Scheduler::switchFrom(Fiber& running, Guard& guard) {
    Fiber& next = current_ ? *current_->fiber_ : *driver_;
    guard.unlock();
    running.switchTo(next);
    // Back when a thread handed the turn to this one (or, on the driver, when every thread has ended).
    guard.lock();
    retired_.reset();
}

// The caller must already have set the thread's state, and queued it if it is Ready. When
// pickNext() returns the same thread, current_ is still right and no switch is needed.
void Scheduler::switchAway(Guard& guard, SimThread* self) {
    SimThread* next = pickNext(guard);
    if (next != self) {
        handTo(next);
        switchFrom(*self->fiber_, guard);
    } else {
        self->state_ = SimThread::State::Running;
    }
}

void Scheduler::throwIfKilled(SimThread* self) {
    // A thread already unwinding (destructors that wait) must not throw a second time.
    if (self->killed_ && std::uncaught_exceptions() == 0) {
        int code = 0;
        // The last matching entry wins: a process killed with 1 and then with 2 ends with 2.
        for (auto& [pid, c] : killedProcesses_) {
            if (pid == self->processId_) code = c;
        }
        throw ProcessExit{code};
    }
}

void Scheduler::sleep(Nanos duration) {
    Guard guard(mutex_);
    SimThread* self = current_;
    throwIfKilled(self);
    self->state_ = SimThread::State::Sleeping;
    self->wakeAt_ = now_ + duration;
    if (duration == 0) {
        self->state_ = SimThread::State::Ready;
        self->wakeAt_.reset();
        ready_.push_back(self);
    }
    switchAway(guard, self);
    throwIfKilled(self);
}

void Scheduler::yield() { sleep(0); }

bool Scheduler::waitUntil(const std::function<bool()>& condition, std::optional<Nanos> timeout) {
    Guard guard(mutex_);
    SimThread* self = current_;
    throwIfKilled(self);
    // Tested before the time-out, so a time-out of zero acts as a single check that does not give
    // up the turn.
    if (condition()) return true;
    if (timeout && *timeout == 0) return false;
    self->state_ = SimThread::State::Blocked;
    self->until_ = condition;
    self->timedOut_ = false;
    if (timeout) self->wakeAt_ = now_ + *timeout;
    switchAway(guard, self);
    self->until_ = nullptr;
    throwIfKilled(self);
    // Decided by how the thread was woken. The condition is not evaluated again here, and a thread
    // that ran in between may have changed what it reads.
    return !self->timedOut_;
}

void Scheduler::killProcess(std::uint32_t processId, int code) {
    Guard guard(mutex_);
    killedProcesses_.emplace_back(processId, code);
    for (auto& t : threads_) {
        if (t->processId_ != processId || t->state_ == SimThread::State::Done) continue;
        t->killed_ = true;
        // Ready threads are already queued and the running one must not be, so only waiting
        // threads are added to the queue.
        if (t->state_ == SimThread::State::Sleeping || t->state_ == SimThread::State::Blocked) {
            t->state_ = SimThread::State::Ready;
            t->wakeAt_.reset();
            t->until_ = nullptr;
            ready_.push_back(t.get());
        }
    }
    if (current_ && current_->processId_ == processId && std::uncaught_exceptions() == 0) {
        throw ProcessExit{code};
    }
}

bool Scheduler::run() {
    Guard guard(mutex_);
    if (current_ != nullptr) throw std::logic_error("the scheduler is run from one of its own threads");
    deadlocked_ = false;
    handTo(pickNext(guard));
    // With no thread to run there is nothing to switch to. Otherwise this returns once
    // threadMain() finds no thread left and hands back to the driver.
    if (current_ != nullptr) switchFrom(*driver_, guard);
    threads_.erase(std::remove_if(threads_.begin(), threads_.end(), [](const auto& t) { return t->done(); }),
                   threads_.end());
    return !deadlocked_;
}

}  // namespace sim
