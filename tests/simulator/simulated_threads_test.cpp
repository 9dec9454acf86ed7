// Simulated threads, each on a stack of its own inside one OS thread: many of them at once, deep call
// chains, exceptions that stay with the thread handling them across its waits, and processes ended while
// their threads wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/system.h"
#include "os/threads.h"
#include "sim/machine/machine.h"
#include "tests/support/sandbox.h"

namespace {

struct Mark {
    std::string what;
    std::uint32_t atMs;
    bool operator==(const Mark& o) const { return what == o.what && atMs == o.atMs; }
};

std::ostream& operator<<(std::ostream& out, const Mark& m) { return out << m.what << " at " << m.atMs << " ms"; }

class SimulatedThreads : public ::testing::Test {
protected:
    tests::Sandbox sandbox;
    sim::Machine machine{sandbox.path("m")};
};

// Each thread sleeps for its number modulo 10 ms and finds its own stack as it left it: threads that wake
// at one moment run in the order they were started, and a sleep of 0 gives the turn to every other thread.
TEST_F(SimulatedThreads, AThousandThreadsEachKeepTheirOwnStack) {
    constexpr int kThreads = 1000;
    std::vector<Mark> woke;
    int damagedStacks = 0;
    const auto result = machine.runFunction(L"Test", [&](os::System& system) {
        auto& threads = system.threads();
        std::vector<std::shared_ptr<os::Thread>> started;
        for (int k = 0; k < kThreads; ++k) {
            started.push_back(threads.startThread(
                [&, k]() -> std::uint32_t {
                    volatile int own[64];
                    for (volatile int& v : own) v = k;
                    threads.sleep(static_cast<std::uint32_t>(k % 10));
                    for (volatile int& v : own) damagedStacks += v != k;
                    woke.push_back({std::to_string(k), threads.tickCount()});
                    return static_cast<std::uint32_t>(k);
                },
                false, "sleeper"));
        }
        std::uint32_t codes = 0;
        for (auto& thread : started) {
            thread->wait(os::kInfinite);
            codes += thread->exitCode();
        }
        return static_cast<int>(codes);
    });

    std::vector<int> order(kThreads);
    for (int k = 0; k < kThreads; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [](int a, int b) { return a % 10 < b % 10; });
    std::vector<Mark> expected;
    for (int k : order) expected.push_back({std::to_string(k), static_cast<std::uint32_t>(k % 10)});
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, kThreads * (kThreads - 1) / 2);
    EXPECT_EQ(damagedStacks, 0);
    EXPECT_EQ(woke, expected);
}

// Frames of 4 KiB each, down to `depth`, where the thread waits; each frame checks on the way back up
// that it holds what it wrote.
std::uint64_t Descend(os::Threads& threads, int depth, std::uint8_t tag) {
    volatile std::uint8_t frame[4096];
    for (volatile std::uint8_t& b : frame) b = tag;
    std::uint64_t intact = depth == 0 ? (threads.sleep(5), 0) : Descend(threads, depth - 1, tag);
    for (volatile std::uint8_t& b : frame) {
        if (b != tag) return intact;
    }
    return intact + 1;
}

// Two threads each 4 MiB deep (half of what a Linux thread has by default), waiting at the bottom while
// the other runs.
TEST_F(SimulatedThreads, DeepCallChainsOfTwoThreadsThatWaitAtTheBottom) {
    constexpr int kDepth = 1024;
    std::vector<std::uint64_t> intactFrames(2);
    const auto result = machine.runFunction(L"Test", [&](os::System& system) {
        auto& threads = system.threads();
        std::vector<std::shared_ptr<os::Thread>> started;
        for (int k = 0; k < 2; ++k) {
            started.push_back(threads.startThread(
                [&, k]() -> std::uint32_t {
                    intactFrames[k] = Descend(threads, kDepth, static_cast<std::uint8_t>(0xA0 + k));
                    return 0;
                },
                false, "deep"));
        }
        for (auto& thread : started) thread->wait(os::kInfinite);
        return 0;
    });
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(intactFrames, (std::vector<std::uint64_t>{kDepth + 1, kDepth + 1}));
}

// A thread that waits inside its catch block and then rethrows gets its own exception back, although
// another thread threw, caught and waited inside its own catch block meanwhile; a thread waiting in a
// destructor while its exception unwinds it is the only one that sees an exception in flight.
TEST_F(SimulatedThreads, ExceptionsStayWithTheThreadHandlingThemAcrossItsWaits) {
    std::vector<Mark> marks;
    const auto result = machine.runFunction(L"Test", [&](os::System& system) {
        auto& threads = system.threads();
        auto note = [&](const std::string& what) { marks.push_back({what, threads.tickCount()}); };
        auto rethrowAfter = [&](const std::string& name, std::uint32_t startMs, std::uint32_t waitMs) {
            return [&, name, startMs, waitMs]() -> std::uint32_t {
                threads.sleep(startMs);
                try {
                    throw std::runtime_error(name);
                } catch (...) {
                    threads.sleep(waitMs);
                    try {
                        throw;
                    } catch (const std::runtime_error& e) {
                        note(name + " rethrew " + e.what());
                    }
                }
                note(name + " in flight " + std::to_string(std::uncaught_exceptions()));
                return 0;
            };
        };
        struct WaitsWhileUnwinding {
            os::Threads& threads;
            std::function<void(const std::string&)> note;
            ~WaitsWhileUnwinding() {
                note("unwinding in flight " + std::to_string(std::uncaught_exceptions()));
                threads.sleep(30);
                note("unwound in flight " + std::to_string(std::uncaught_exceptions()));
            }
        };
        std::vector<std::shared_ptr<os::Thread>> started;
        started.push_back(threads.startThread(rethrowAfter("first", 0, 10), false, "first"));
        started.push_back(threads.startThread(rethrowAfter("second", 1, 20), false, "second"));
        started.push_back(threads.startThread(
            [&]() -> std::uint32_t {
                threads.sleep(2);
                try {
                    WaitsWhileUnwinding waits{threads, note};
                    throw std::runtime_error("unwinding");
                } catch (const std::runtime_error&) {
                }
                return 0;
            },
            false, "unwinding"));
        for (auto& thread : started) thread->wait(os::kInfinite);
        return 0;
    });
    EXPECT_FALSE(result.hung);
    const std::vector<Mark> expected = {
        {"unwinding in flight 1", 2},  {"first rethrew first", 10},   {"first in flight 0", 10},
        {"second rethrew second", 21}, {"second in flight 0", 21},    {"unwound in flight 1", 32},
    };
    EXPECT_EQ(marks, expected);
}

// A process ends while its threads wait for a lock, an event, another thread and the clock, and while one
// of them waits in a destructor as it unwinds: every thread unwinds, the newest first, each destructor
// whole, and the run ends with the process's exit code.
TEST_F(SimulatedThreads, AnEndedProcessUnwindsThreadsThatWaitForAnything) {
    std::vector<Mark> unwound;
    const auto result = machine.runFunction(L"Test", [&](os::System& system) {
        auto& threads = system.threads();
        struct Noted {
            os::Threads& threads;
            std::vector<Mark>& list;
            std::string name;
            std::uint32_t waitMs = 0;
            ~Noted() {
                if (waitMs) threads.sleep(waitMs);  // a thread already unwinding is not thrown at again
                list.push_back({name, threads.tickCount()});
            }
        };
        Noted main{threads, unwound, "main"};
        auto lock = threads.createLock(0);
        auto never = threads.createEvent(true, false);
        lock->enter();
        // A thread that notes its end, after `unwindMs` more, once `wait` is over or its process ends.
        auto waiting = [&](const std::string& name, std::uint32_t unwindMs, std::function<void()> wait) {
            return threads.startThread(
                [&, name, unwindMs, wait]() -> std::uint32_t {
                    Noted n{threads, unwound, name, unwindMs};
                    wait();
                    return 0;
                },
                false, name);
        };
        auto forLock = waiting("lock", 0, [&] { os::LockGuard hold(*lock); });
        auto forEvent = waiting("event", 0, [&] { never->wait(os::kInfinite); });
        auto forThread = waiting("thread", 0, [&] { forEvent->wait(os::kInfinite); });
        auto slowToUnwind = waiting("slow", 50, [&] { threads.sleep(1'000'000); });
        auto ender = waiting("ender", 0, [&] {
            threads.sleep(100);
            system.exitProcess(9);
        });
        forLock->wait(os::kInfinite);
        return 0;
    });
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, 9);
    const std::vector<Mark> expected = {{"ender", 100}, {"slow", 150}, {"thread", 150}, {"event", 150},
                                        {"lock", 150},  {"main", 150}};
    EXPECT_EQ(unwound, expected);
    EXPECT_EQ(result.virtualTime, 150 * sim::kMillisecond);
}

// A run whose threads all wait forever ends them; the machine then runs the next program as usual.
TEST_F(SimulatedThreads, AMachineRunsAgainAfterAHungRun) {
    const auto hung = machine.runFunction(L"Test", [](os::System& system) {
        auto never = system.threads().createEvent(true, false);
        auto waiter = system.threads().startThread(
            [&]() -> std::uint32_t {
                never->wait(os::kInfinite);
                return 0;
            },
            false, "waiter");
        waiter->wait(os::kInfinite);
        return 0;
    });
    EXPECT_TRUE(hung.hung);
    std::uint32_t sum = 0;
    const auto next = machine.runFunction(L"Test", [&](os::System& system) {
        auto worker = system.threads().startThread(
            [&]() -> std::uint32_t {
                system.threads().sleep(7);
                return 35;
            },
            false, "worker");
        worker->wait(os::kInfinite);
        sum = worker->exitCode();
        return 6;
    });
    EXPECT_FALSE(next.hung);
    EXPECT_EQ(next.exitCode, 6);
    EXPECT_EQ(sum, 35u);
    EXPECT_EQ(next.virtualTime, hung.virtualTime + 7 * sim::kMillisecond);
}

// The scheduler is driven from outside its threads; a thread that tries gets an error, not a hang.
TEST_F(SimulatedThreads, RunningTheSchedulerFromItsOwnThreadIsRefused) {
    bool refused = false;
    const auto result = machine.runFunction(L"Test", [&](os::System&) {
        try {
            machine.scheduler().run();
        } catch (const std::logic_error&) {
            refused = true;
        }
        return 0;
    });
    EXPECT_FALSE(result.hung);
    EXPECT_TRUE(refused);
}

}  // namespace
