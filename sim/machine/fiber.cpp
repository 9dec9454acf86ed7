#include "sim/machine/fiber.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#define SIM_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_FIBER_ASAN 1
#endif
#endif

#ifdef SIM_FIBER_ASAN
#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {

namespace {

using SwapContext = int (*)(ucontext_t*, const ucontext_t*);

SwapContext PlainSwapContext() {
#ifdef SIM_FIBER_ASAN
    // AddressSanitizer's own swapcontext stands in for switches nobody told it of: it warns that it may
    // report falsely, and forgets what it knows of the whole stack switched to, at every switch. These
    // switches are told to it, so the C library's swapcontext is the one to call.
    static const SwapContext plain = [] {
        void* found = dlsym(RTLD_NEXT, "swapcontext");
        return found ? reinterpret_cast<SwapContext>(found) : &swapcontext;
    }();
    return plain;
#else
    return &swapcontext;
#endif
}

void* RuntimeExceptionRecord() { return abi::__cxa_get_globals(); }

}  // namespace

Fiber::Fiber() = default;

Fiber::Fiber(std::function<Fiber&()> entry) : entry_(std::move(entry)) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mappingBytes_ = page + kStackBytes;
    void* mapping = mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "no room for a fiber's stack");
    mapping_ = mapping;
    if (mprotect(mapping_, page, PROT_NONE) != 0 || getcontext(&context_) != 0) {
        const int error = errno;
        munmap(mapping_, mappingBytes_);
        throw std::system_error(error, std::generic_category(), "a fiber's stack cannot be set up");
    }
    stackBottom_ = static_cast<char*>(mapping_) + page;
    stackBytes_ = kStackBytes;
    context_.uc_stack.ss_sp = const_cast<void*>(stackBottom_);
    context_.uc_stack.ss_size = stackBytes_;
    context_.uc_link = nullptr;
    // makecontext passes int arguments only: the fiber's address goes in two halves.
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
    makecontext(&context_, reinterpret_cast<void (*)()>(&Fiber::start), 2, static_cast<unsigned int>(address >> 32),
                static_cast<unsigned int>(address));
}

Fiber::~Fiber() {
    if (!mapping_) return;
#ifdef SIM_FIBER_ASAN
    // Frames left poisoned on this stack must not poison whatever is mapped here next.
    __asan_unpoison_memory_region(stackBottom_, stackBytes_);
#endif
    munmap(mapping_, mappingBytes_);
}

void Fiber::start(unsigned int high, unsigned int low) {
    Fiber* self = reinterpret_cast<Fiber*>(static_cast<std::uintptr_t>((std::uint64_t(high) << 32) | low));
    self->arrive();
    Fiber* next = nullptr;
    try {
        next = &self->entry_();
    } catch (...) {
        // Nothing below this frame could catch it.
        std::terminate();
    }
    self->entry_ = nullptr;
    self->leaveFor(*next, true);
    PlainSwapContext()(&self->context_, &next->context_);
    std::abort();  // a finished fiber is never switched to
}

void Fiber::switchTo(Fiber& next) {
    leaveFor(next, false);
    PlainSwapContext()(&context_, &next.context_);
    arrive();
}

void Fiber::leaveFor(Fiber& next, bool finished) {
    next.cameFrom_ = this;
    std::memcpy(&exceptions_, RuntimeExceptionRecord(), sizeof exceptions_);
    std::memcpy(RuntimeExceptionRecord(), &next.exceptions_, sizeof next.exceptions_);
#ifdef SIM_FIBER_ASAN
    // A finished fiber's fake frames are freed with it.
    __sanitizer_start_switch_fiber(finished ? nullptr : &fakeStack_, next.stackBottom_, next.stackBytes_);
#else
    (void)finished;
#endif
}

void Fiber::arrive() {
#ifdef SIM_FIBER_ASAN
    // The first switch away from an OS thread's own stack is where its bounds become known.
    __sanitizer_finish_switch_fiber(fakeStack_, &cameFrom_->stackBottom_, &cameFrom_->stackBytes_);
#endif
}

}  // namespace sim
