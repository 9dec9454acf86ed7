#include <algorithm>
#include <optional>
#include <vector>

#include "sim/adapter/sim_process.h"

namespace sim {

namespace {

// A re-entrant critical section on the virtual clock. When its owner leaves it, the lock passes straight
// to one of the threads waiting for it, and which one the scheduler's seed decides: Windows wakes the
// waiters of a critical section in no set order, so a program must not rely on the first to ask being the
// first served, nor on any other order.
class SimLock : public os::Lock {
public:
    explicit SimLock(Scheduler& scheduler) : scheduler_(scheduler) {}
    void enter() override {
        const std::uint32_t me = scheduler_.current()->id();
        if (owner_ == 0) owner_ = me;
        if (owner_ != me) {
            waiters_.push_back(me);
            try {
                scheduler_.waitUntil([this, me] { return owner_ == me; }, std::nullopt);
            } catch (...) {
                // A thread whose process ends while it waits must not leave the lock to nobody.
                const auto waiting = std::find(waiters_.begin(), waiters_.end(), me);
                if (waiting != waiters_.end()) waiters_.erase(waiting);
                if (owner_ == me) handOn();
                throw;
            }
        }
        ++depth_;
    }
    void leave() override {
        if (depth_ > 0 && --depth_ == 0) handOn();
    }

private:
    void handOn() {
        owner_ = 0;
        if (waiters_.empty()) return;
        const auto next = waiters_.begin() + static_cast<std::ptrdiff_t>(scheduler_.choose(waiters_.size()));
        owner_ = *next;
        waiters_.erase(next);
    }

    Scheduler& scheduler_;
    std::uint32_t owner_ = 0;
    int depth_ = 0;
    std::vector<std::uint32_t> waiters_;
};

// An event on the virtual clock: a waiting thread wakes when it is set or its time-out passes.
class SimEvent : public os::Event {
public:
    SimEvent(Scheduler& scheduler, bool manualReset, bool set)
        : scheduler_(scheduler), manualReset_(manualReset), set_(set) {}
    void set() override { set_ = true; }
    void reset() override { set_ = false; }
    // Every waiter whose condition holds is woken at once; of an auto-reset event only the first to run
    // takes the signal, and the others wait again for what is left of their time.
    bool wait(std::uint32_t timeoutMs) override {
        std::optional<Nanos> deadline;
        if (timeoutMs != os::kInfinite) deadline = scheduler_.now() + Nanos(timeoutMs) * kMillisecond;
        for (;;) {
            std::optional<Nanos> timeout;
            if (deadline) timeout = *deadline > scheduler_.now() ? *deadline - scheduler_.now() : 0;
            if (!scheduler_.waitUntil([this] { return set_; }, timeout)) return false;
            if (manualReset_) return true;
            if (set_) {
                set_ = false;
                return true;
            }
        }
    }

private:
    Scheduler& scheduler_;
    const bool manualReset_;
    bool set_;  // read by waiting conditions; only one simulated thread runs at a time
};

class SimThreadHandle : public os::Thread {
public:
    SimThreadHandle(Scheduler& scheduler) : scheduler_(scheduler) {}
    bool wait(std::uint32_t timeoutMs) override {
        std::optional<Nanos> timeout;
        if (timeoutMs != os::kInfinite) timeout = Nanos(timeoutMs) * kMillisecond;
        auto t = thread_;
        return scheduler_.waitUntil([t] { return t->done(); }, timeout);
    }
    bool finished() override { return thread_->done(); }
    std::uint32_t exitCode() override { return thread_->done() ? *code_ : 259; }

    Scheduler& scheduler_;
    std::shared_ptr<SimThread> thread_;
    std::shared_ptr<std::uint32_t> code_ = std::make_shared<std::uint32_t>(0);
};

}  // namespace

void SimThreads::sleep(std::uint32_t ms) { p_.machine().scheduler().sleep(Nanos(ms) * kMillisecond); }

std::uint64_t SimThreads::performanceCounter() { return p_.machine().scheduler().now() / 100; }

std::uint32_t SimThreads::tickCount() {
    return static_cast<std::uint32_t>(p_.machine().scheduler().now() / kMillisecond);
}

std::unique_ptr<os::Lock> SimThreads::createLock(std::uint32_t) {
    if (failLockCreation) {
        p_.setLastError(os::kErrorNotEnoughMemory);
        return nullptr;
    }
    return std::make_unique<SimLock>(p_.machine().scheduler());
}

std::unique_ptr<os::Event> SimThreads::createEvent(bool manualReset, bool initiallySet) {
    return std::make_unique<SimEvent>(p_.machine().scheduler(), manualReset, initiallySet);
}

std::shared_ptr<os::Thread> SimThreads::startThread(std::function<std::uint32_t()> body, bool, const std::string& name) {
    if (failThreadStart) {
        p_.setLastError(os::kErrorNotEnoughMemory);
        return nullptr;
    }
    auto handle = std::make_shared<SimThreadHandle>(p_.machine().scheduler());
    auto code = handle->code_;
    SimProcess* process = &p_;
    handle->thread_ = p_.machine().scheduler().spawn(
        [body = std::move(body), code, process] {
            try {
                *code = body();
            } catch (const std::exception& e) {
                process->machine().addTrace(process->id(), L"simpc: a thread ended by an uncaught exception");
                process->machine().endProcess(process->id(), 3, true);
            }
        },
        name, p_.id());
    return handle;
}

}  // namespace sim
