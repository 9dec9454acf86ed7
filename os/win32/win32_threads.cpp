/*
 * Wraps Windows threads, events and critical sections in objects that own them, and reads the
 * system clocks. startThread moves the body to the heap, and threadEntry takes it over on the new
 * thread; the create functions return null when Windows refuses.
 */
#include "os/win32/win32_threads.h"

#include <windows.h>

#include "os/win32/win32_handle.h"

namespace os::win32 {
namespace {

class CriticalSectionLock final : public Lock {
public:
    // A section that was never set up must not be deleted, which is the case when createLock drops
    // a lock whose initialise failed.
    ~CriticalSectionLock() override {
        if (initialised_) DeleteCriticalSection(&section_);
    }
    bool initialise(DWORD spinCount) {
        initialised_ = InitializeCriticalSectionAndSpinCount(&section_, spinCount) != FALSE;
        return initialised_;
    }
    void enter() override { EnterCriticalSection(&section_); }
    void leave() override { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_{};
    bool initialised_ = false;
};

class Win32Event final : public Event {
public:
    explicit Win32Event(HANDLE handle) : handle_(handle) {}
    void set() override { SetEvent(handle_.get()); }
    void reset() override { ResetEvent(handle_.get()); }
    // False covers both a time-out and a failed wait. For an auto-reset event a successful wait
    // also clears the signal.
    bool wait(std::uint32_t timeoutMs) override { return WaitForSingleObject(handle_.get(), timeoutMs) == WAIT_OBJECT_0; }

private:
    ScopedHandle handle_;
};

// Dropping the object does not stop the thread, since closing a thread handle never ends the
// thread.
class Win32Thread final : public Thread {
public:
    explicit Win32Thread(HANDLE handle) : handle_(handle) {}
    bool wait(std::uint32_t timeoutMs) override { return WaitForSingleObject(handle_.get(), timeoutMs) == WAIT_OBJECT_0; }
    bool finished() override { return wait(0); }
    std::uint32_t exitCode() override {
        // A running thread reads as STILL_ACTIVE (259), so wait for its end before using the code.
        DWORD code = STILL_ACTIVE;
        GetExitCodeThread(handle_.get(), &code);
        return code;
    }

private:
    ScopedHandle handle_;
};

// The body lives on the heap until the thread has run it, so the caller may drop its Thread object early.
DWORD WINAPI threadEntry(LPVOID parameter) {
    std::unique_ptr<std::function<std::uint32_t()>> body(static_cast<std::function<std::uint32_t()>*>(parameter));
    return (*body)();
}

}  // namespace

void Win32Threads::sleep(std::uint32_t ms) { Sleep(ms); }

std::uint64_t Win32Threads::performanceCounter() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart);
}

std::uint64_t Win32Threads::performanceFrequency() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<std::uint64_t>(frequency.QuadPart);
}

// Wraps to 0 after about 49.7 days; an unsigned 32-bit difference stays right across the wrap: 5
// minus 0xFFFFFFFB is 10.
std::uint32_t Win32Threads::tickCount() { return GetTickCount(); }

std::unique_ptr<Lock> Win32Threads::createLock(std::uint32_t spinCount) {
    auto lock = std::make_unique<CriticalSectionLock>();
    if (!lock->initialise(spinCount)) return nullptr;
    return lock;
}

std::unique_ptr<Event> Win32Threads::createEvent(bool manualReset, bool initiallySet) {
    HANDLE handle = CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, nullptr);
    if (handle == nullptr) return nullptr;
    return std::make_unique<Win32Event>(handle);
}

std::shared_ptr<Thread> Win32Threads::startThread(std::function<std::uint32_t()> body, bool highestPriority,
                                                  const std::string& /*name*/) {
    auto parameter = std::make_unique<std::function<std::uint32_t()>>(std::move(body));
    // Started suspended so that the priority holds from the body's first instruction.
    HANDLE handle = CreateThread(nullptr, 0, threadEntry, parameter.get(), CREATE_SUSPENDED, nullptr);
    if (handle == nullptr) return nullptr;
    // Ownership passes to the thread only now that it exists; after a failed CreateThread the
    // unique_ptr has freed the body.
    parameter.release();
    if (highestPriority) SetThreadPriority(handle, THREAD_PRIORITY_HIGHEST);
    ResumeThread(handle);
    return std::make_shared<Win32Thread>(handle);
}

}  // namespace os::win32
