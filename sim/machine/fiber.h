// A context of execution of its own (registers and a stack) inside the calling OS thread.
//
// The simulated PC runs each simulated thread as a fiber: only one simulated thread runs at any moment,
// so handing the turn to the next is a switch of registers and stacks, where real threads would take two
// trips through the kernel's scheduler. A fiber runs only when another switches to it, and runs until it
// switches to another; every fiber of a scheduler runs within the OS thread that drives it.
//
// What the C++ runtime keeps per thread about exceptions (the exceptions being handled, which `throw;`
// rethrows, and the count std::uncaught_exceptions() gives) is kept per fiber: a fiber that waits inside a
// catch block or in a destructor during unwinding finds it as it left it, and the others never see it.
// Thread-local variables, on the other hand, are those of the OS thread; no code run on a fiber has any.
//
// Under AddressSanitizer every switch is announced to it, so that it checks each stack against its own
// bounds.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <functional>

namespace sim {

class Fiber {
public:
    // The stack of a fiber: the room a Linux thread has by default. Only the pages a fiber touches take
    // memory; the page below the stack is kept unmapped, so that running past it faults at once.
    static constexpr std::size_t kStackBytes = std::size_t(8) << 20;

    // The context of the calling OS thread on its own stack, for fibers to switch back to.
    Fiber();
    // A fiber that, when first switched to, runs `entry` on a stack of its own, then switches to the fiber
    // `entry` returned, never to run again. `entry` must not throw.
    explicit Fiber(std::function<Fiber&()> entry);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Called on this fiber, which is running: resumes `next` and returns when a fiber switches back here.
    void switchTo(Fiber& next);

private:
    struct ExceptionState {  // the layout of the C++ runtime's per-thread exception record
        void* caught = nullptr;
        unsigned int uncaught = 0;
    };

    static void start(unsigned int high, unsigned int low);
    void leaveFor(Fiber& next, bool finished);  // the part of a switch done on the fiber that leaves
    void arrive();                              // the part done on the fiber that resumes

    ucontext_t context_{};
    std::function<Fiber&()> entry_;
    void* mapping_ = nullptr;  // the stack with its guard page below it; null for an OS thread's context
    std::size_t mappingBytes_ = 0;
    ExceptionState exceptions_;
    // What AddressSanitizer is told of this fiber's stack (those of an OS thread's own stack are given
    // by the first switch away from it) and the fake frames it keeps for it while the fiber waits.
    const void* stackBottom_ = nullptr;
    std::size_t stackBytes_ = 0;
    void* fakeStack_ = nullptr;
    Fiber* cameFrom_ = nullptr;
};

}  // namespace sim
