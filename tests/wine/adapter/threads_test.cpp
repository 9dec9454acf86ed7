/*
 * Runs Win32Threads on real threads. The bodies report back through captured locals, events or
 * their return value, so a test has to wait for the thread or its event before those locals go out
 * of scope. The thread facts then run as one parameterised test per table entry.
 */
#include <windows.h>

#include <atomic>

#include <gtest/gtest.h>

#include "os/win32/win32_threads.h"
#include "windows_fact_check.h"

namespace {

constexpr std::uint32_t kStillActive = 259;

class ThreadsTest : public testing::Test {
protected:
    os::win32::Win32Threads threads_;
};

TEST_F(ThreadsTest, RunningThreadIsStillActiveUntilReleased) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The five-second limit lets the body end with 1 if the event is never set, instead of hanging
    // the run.
    auto thread = threads_.startThread([&] { return WaitForSingleObject(release, 5000) == WAIT_OBJECT_0 ? 0u : 1u; },
                                       false, "waiter");
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->wait(50));
    EXPECT_FALSE(thread->finished());
    EXPECT_EQ(thread->exitCode(), kStillActive);
    SetEvent(release);
    EXPECT_TRUE(thread->wait(os::kInfinite));
    EXPECT_EQ(thread->exitCode(), 0u);
    CloseHandle(release);
}

TEST_F(ThreadsTest, PriorityIsHighestOnlyWhenAsked) {
    for (const bool highest : {true, false}) {
        // No Windows thread priority is -99, so a body that never ran cannot pass.
        std::atomic<int> priority{-99};
        auto thread = threads_.startThread([&] {
            priority = GetThreadPriority(GetCurrentThread());
            return 0u;
        }, highest, "priority");
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(thread->wait(5000));
        EXPECT_EQ(priority, highest ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_NORMAL);
    }
}

TEST_F(ThreadsTest, BodyOutlivesTheDroppedThreadObject) {
    std::atomic<bool> ran{false};
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // `done` is captured by value and `ran` by reference; the wait below keeps both usable until
    // the body signals.
    threads_.startThread([&ran, done] {
        Sleep(20);
        ran = true;
        SetEvent(done);
        return 0u;
    }, false, "dropped").reset();
    EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    CloseHandle(done);
}

// The thread facts of the shared table.
class ThreadFactTest : public testing::TestWithParam<facts::Fact> {};

TEST_P(ThreadFactTest, HoldsOnWindows) { CheckOnWindows(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Threads, ThreadFactTest, testing::ValuesIn(facts::kThreadFacts), facts::FactName);

}  // namespace
