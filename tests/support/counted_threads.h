// The threads of a machine with what a test counts of them: the spin count of every lock asked for, how
// often any lock was entered and how many threads were started. Everything else is the machine's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/threads.h"
#include "tests/support/forwarding_system.h"

namespace tests {

class CountedThreads : public os::Threads {
public:
    explicit CountedThreads(os::Threads& inner) : inner_(inner) {}
    void sleep(std::uint32_t ms) override { inner_.sleep(ms); }
    std::uint64_t performanceCounter() override { return inner_.performanceCounter(); }
    std::uint64_t performanceFrequency() override { return inner_.performanceFrequency(); }
    std::uint32_t tickCount() override { return inner_.tickCount(); }
    std::unique_ptr<os::Lock> createLock(std::uint32_t spinCount) override {
        lockRequests.push_back(spinCount);
        auto lock = inner_.createLock(spinCount);
        return lock ? std::make_unique<CountedLock>(std::move(lock), lockEnters) : nullptr;
    }
    std::unique_ptr<os::Event> createEvent(bool manualReset, bool initiallySet) override {
        return inner_.createEvent(manualReset, initiallySet);
    }
    std::shared_ptr<os::Thread> startThread(std::function<std::uint32_t()> body, bool highestPriority,
                                            const std::string& name) override {
        auto thread = inner_.startThread(std::move(body), highestPriority, name);
        if (thread) ++threadsStarted;
        return thread;
    }

    std::vector<std::uint32_t> lockRequests;
    int lockEnters = 0;
    int threadsStarted = 0;

private:
    class CountedLock : public os::Lock {
    public:
        CountedLock(std::unique_ptr<os::Lock> inner, int& enters) : inner_(std::move(inner)), enters_(enters) {}
        void enter() override {
            inner_->enter();
            ++enters_;
        }
        void leave() override { inner_->leave(); }

    private:
        std::unique_ptr<os::Lock> inner_;
        int& enters_;
    };
    os::Threads& inner_;
};

// A machine's process whose threads are counted.
class CountedThreadsSystem : public ForwardingSystem {
public:
    explicit CountedThreadsSystem(os::System& inner) : ForwardingSystem(inner), counted(inner.threads()) {}
    os::Threads& threads() override { return counted; }
    CountedThreads counted;
};

}  // namespace tests
