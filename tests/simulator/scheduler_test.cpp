// The virtual clock: threads that sleep, contend for locks and wait with time-outs run in a fixed order
// at fixed virtual times, without taking real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <filesystem>

#include "os/threads.h"
#include "sim/machine/machine.h"
#include "tests/support/sandbox.h"

namespace {

struct Event {
    std::uint64_t atMs;
    std::string what;
    bool operator==(const Event& o) const { return atMs == o.atMs && what == o.what; }
};

std::vector<Event> RunContention(sim::Machine& machine) {
    std::vector<Event> events;
    machine.runFunction(L"Test", [&](os::System& system) {
        auto& threads = system.threads();
        auto now = [&] { return static_cast<std::uint64_t>(threads.tickCount()); };
        auto note = [&](const std::string& what) { events.push_back({now(), what}); };
        auto lock = threads.createLock(0x80000400);

        auto holder = threads.startThread(
            [&]() -> std::uint32_t {
                os::LockGuard hold(*lock);
                note("holder has the lock");
                threads.sleep(3'600'000);  // an hour of virtual time
                note("holder releases");
                return 7;
            },
            true, "holder");
        auto waiter = threads.startThread(
            [&]() -> std::uint32_t {
                threads.sleep(10);
                note("waiter wants the lock");
                os::LockGuard hold(*lock);
                note("waiter has the lock");
                lock->enter();  // re-entrant for its owner
                lock->leave();
                return 0;
            },
            true, "waiter");
        auto watcher = threads.startThread(
            [&]() -> std::uint32_t {
                note(holder->wait(500) ? "holder ended early" : "watcher timed out");
                note(holder->wait(os::kInfinite) ? "watcher saw the holder end" : "wait failed");
                return 0;
            },
            true, "watcher");
        waiter->wait(os::kInfinite);
        watcher->wait(os::kInfinite);
        note("holder exit code " + std::to_string(holder->exitCode()));
        return 0;
    });
    return events;
}

TEST(VirtualClock, ThreadsSleepContendAndTimeOutInAFixedOrder) {
    tests::Sandbox sandbox;
    const auto started = std::chrono::steady_clock::now();
    std::vector<Event> first, second;
    {
        sim::Machine machine(sandbox.path("first"));
        first = RunContention(machine);
    }
    {
        sim::Machine machine(sandbox.path("second"));
        second = RunContention(machine);
    }
    const auto realMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

    const std::vector<Event> expected = {
        {0, "holder has the lock"},
        {10, "waiter wants the lock"},
        {500, "watcher timed out"},
        {3'600'000, "holder releases"},
        {3'600'000, "waiter has the lock"},
        {3'600'000, "watcher saw the holder end"},
        {3'600'000, "holder exit code 7"},
    };
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, first);
    EXPECT_LT(realMs, 1000) << "two simulated hours took " << realMs << " ms of real time";
}

// The order in which six threads, all waiting for a lock that another holds, get it under `seed`.
std::vector<int> LockOrder(const std::filesystem::path& folder, std::uint64_t seed) {
    std::vector<int> order;
    sim::Machine machine(folder);
    machine.scheduler().setSeed(seed);
    machine.runFunction(L"Test", [&](os::System& system) {
        auto& threads = system.threads();
        auto lock = threads.createLock(0);
        lock->enter();
        std::vector<std::shared_ptr<os::Thread>> waiters;
        for (int k = 0; k < 6; ++k) {
            waiters.push_back(threads.startThread(
                [&, k]() -> std::uint32_t {
                    os::LockGuard hold(*lock);
                    order.push_back(k);
                    threads.sleep(1);
                    return 0;
                },
                true, "waiter"));
        }
        threads.sleep(10);  // every waiter is waiting now
        lock->leave();
        for (auto& waiter : waiters) waiter->wait(os::kInfinite);
        return 0;
    });
    return order;
}

TEST(VirtualClock, ALockPassesToItsWaitersInAnOrderTheSeedFixes) {
    tests::Sandbox sandbox;
    const std::vector<int> asked{0, 1, 2, 3, 4, 5};
    std::set<std::vector<int>> orders;
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        const std::vector<int> order = LockOrder(sandbox.path("a" + std::to_string(seed)), seed);
        EXPECT_TRUE(std::is_permutation(order.begin(), order.end(), asked.begin(), asked.end())) << "seed " << seed;
        EXPECT_EQ(LockOrder(sandbox.path("b" + std::to_string(seed)), seed), order) << "seed " << seed;
        orders.insert(order);
    }
    // Not the order of asking nor any other single order: no program may rely on one.
    EXPECT_GE(orders.size(), 3u);
}

TEST(VirtualClock, ThreadsThatWaitForEachOtherForeverAreReportedAsHung) {
    tests::Sandbox sandbox;
    sim::Machine machine(sandbox.path("m"));
    const auto result = machine.runFunction(L"Test", [](os::System& system) {
        auto& threads = system.threads();
        auto self = threads.startThread([&]() -> std::uint32_t { return 0; }, false, "quick");
        self->wait(os::kInfinite);
        auto lock = threads.createLock(0);
        lock->enter();
        auto blocked = threads.startThread(
            [&]() -> std::uint32_t {
                os::LockGuard hold(*lock);
                return 0;
            },
            false, "blocked");
        blocked->wait(os::kInfinite);  // never: the main thread holds the lock
        return 0;
    });
    EXPECT_TRUE(result.hung);
    EXPECT_EQ(result.exitCode, 259);
}

TEST(VirtualClock, AProgramThatPollsForeverIsStoppedAtTheTimeLimit) {
    tests::Sandbox sandbox;
    sim::Machine machine(sandbox.path("m"));
    machine.scheduler().setTimeLimit(3600 * 1000 * sim::kMillisecond);
    const auto result = machine.runFunction(L"Test", [](os::System& system) {
        for (;;) system.threads().sleep(500);  // waits for a flag nobody sets
        return 0;
    });
    EXPECT_TRUE(result.hung);
    EXPECT_LE(result.virtualTime, 3600 * 1000 * sim::kMillisecond);
}

TEST(VirtualClock, ExitFromAWorkerEndsEveryThreadOfTheProcess) {
    tests::Sandbox sandbox;
    sim::Machine machine(sandbox.path("m"));
    bool mainResumed = false;
    const auto result = machine.runFunction(L"Test", [&](os::System& system) {
        auto& threads = system.threads();
        auto worker = threads.startThread(
            [&]() -> std::uint32_t {
                threads.sleep(100);
                system.exitProcess(-4);
                return 0;  // not reached
            },
            true, "worker");
        threads.sleep(10'000);
        mainResumed = true;
        return 0;
    });
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, -4);
    EXPECT_FALSE(mainResumed);
    EXPECT_EQ(result.virtualTime, 100 * sim::kMillisecond);
}

// A process ended while a thread it started still runs: the newer thread unwinds first, while what the
// thread that started it owns still exists (on Windows the process ends its threads without unwinding).
TEST(VirtualClock, AnEndedProcessUnwindsItsNewestThreadsFirst) {
    tests::Sandbox sandbox;
    sim::Machine machine(sandbox.path("m"));
    std::vector<std::string> unwound;
    struct Noted {
        std::vector<std::string>& list;
        std::string name;
        ~Noted() { list.push_back(name); }
    };
    const auto result = machine.runFunction(L"Test", [&](os::System& system) {
        auto& threads = system.threads();
        Noted owner{unwound, "main"};
        auto worker = threads.startThread(
            [&]() -> std::uint32_t {
                Noted busy{unwound, "worker"};
                threads.sleep(10'000);
                return 0;
            },
            true, "worker");
        auto ender = threads.startThread(
            [&]() -> std::uint32_t {
                threads.sleep(100);
                system.exitProcess(5);
                return 0;  // not reached
            },
            true, "ender");
        threads.sleep(10'000);
        return 0;
    });
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(unwound, (std::vector<std::string>{"worker", "main"}));
}

}  // namespace
