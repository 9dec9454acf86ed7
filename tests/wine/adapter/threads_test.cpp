#include <windows.h>

#include <atomic>

#include <gtest/gtest.h>

#include "os/win32/win32_threads.h"

namespace {

constexpr std::uint32_t kStillActive = 259;

// A wait far longer than any test may take: it can only end early.
constexpr std::uint32_t kLongWaitMs = 60000;
// How long a setter thread lets the waiter wait before it sets the event.
constexpr DWORD kSetterDelayMs = 50;

class ThreadsTest : public testing::Test {
protected:
    os::win32::Win32Threads threads_;
};

TEST_F(ThreadsTest, ThreadEndsWithTheBodysResult) {
    auto thread = threads_.startThread([] { return 42u; }, false, "result");
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(thread->wait(5000));
    EXPECT_TRUE(thread->finished());
    EXPECT_EQ(thread->exitCode(), 42u);
}

TEST_F(ThreadsTest, RunningThreadIsStillActiveUntilReleased) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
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

TEST_F(ThreadsTest, LockIsReentrantForItsOwnerAndExcludesOthers) {
    auto lock = threads_.createLock(0x80000400);
    ASSERT_NE(lock, nullptr);
    lock->enter();
    lock->enter();
    auto other = threads_.startThread([&] {
        os::LockGuard hold(*lock);
        return 7u;
    }, false, "contender");
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->wait(50));
    lock->leave();
    EXPECT_FALSE(other->wait(50));  // still held once
    lock->leave();
    EXPECT_TRUE(other->wait(5000));
    EXPECT_EQ(other->exitCode(), 7u);
}

TEST_F(ThreadsTest, SetEventEndsALongWaitEarly) {
    auto stop = threads_.createEvent(true, false);
    ASSERT_NE(stop, nullptr);
    auto setter = threads_.startThread([&] {
        Sleep(kSetterDelayMs);
        stop->set();
        return 0u;
    }, false, "setter");
    ASSERT_NE(setter, nullptr);
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(stop->wait(kLongWaitMs));
    EXPECT_LT(GetTickCount64() - start, kLongWaitMs / 4);
    EXPECT_TRUE(setter->wait(os::kInfinite));
}

TEST_F(ThreadsTest, UnsetEventTimesOut) {
    auto stop = threads_.createEvent(true, false);
    ASSERT_NE(stop, nullptr);
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(stop->wait(100));
    EXPECT_GE(GetTickCount64() - start, 80u);  // GetTickCount moves in steps of 10 to 16 ms
}

// A manual-reset event stays set for every wait until it is reset; an auto-reset one lets one wait through.
TEST_F(ThreadsTest, EventStaysSetAsItsKindSays) {
    for (const bool manualReset : {true, false}) {
        for (const bool initiallySet : {true, false}) {
            SCOPED_TRACE(testing::Message() << "manual reset " << manualReset << ", initially set " << initiallySet);
            auto event = threads_.createEvent(manualReset, initiallySet);
            ASSERT_NE(event, nullptr);
            EXPECT_EQ(event->isSet(), initiallySet);
            EXPECT_EQ(event->isSet(), initiallySet && manualReset);
            event->set();
            EXPECT_TRUE(event->wait(0));
            EXPECT_EQ(event->wait(0), manualReset);
            event->set();
            event->reset();
            EXPECT_FALSE(event->isSet());
        }
    }
}

TEST_F(ThreadsTest, ClocksAdvanceAcrossASleep) {
    EXPECT_GT(threads_.performanceFrequency(), 0u);
    const std::uint64_t counter = threads_.performanceCounter();
    const std::uint32_t ticks = threads_.tickCount();
    threads_.sleep(60);
    const double elapsed = double(threads_.performanceCounter() - counter) / double(threads_.performanceFrequency());
    EXPECT_GE(elapsed, 0.05);
    EXPECT_GE(threads_.tickCount() - ticks, 40u);  // GetTickCount moves in steps of 10 to 16 ms
}

}  // namespace
