#include "common/debug_log.h"

#include <exception>

#include "os/threads.h"

namespace common {
namespace {

// The spin count that every critical section of the programs is created with.
constexpr std::uint32_t kPrintLockSpinCount = 0x80000400u;
// Traces have always named this place as line 37 of the logger; trace readers match on it.
constexpr int kInitialPrintfLine = 37;

}  // namespace

void DebugLog::vDEBUG_Initial_printf() {
    printLock_ = system_.threads().createLock(kPrintLockSpinCount);
    if (!printLock_) {
        Err(L"\r\n%S:%d:  InitializeCriticalSectionAndSpinCount m_PrintCriticalSection Fail, ErrorCode %d ",
            "vDEBUG_Initial_printf", kInitialPrintfLine, system_.lastError());
    }
}

void DebugLog::write(const wchar_t* tag, std::wstring_view format, const FormatArg* args, std::size_t count) {
    auto send = [&] {
        std::wstring line(tag);
        // The limit counts the terminator that the debugger channel's C string would carry.
        const std::size_t room = kLineLimit - 1 > line.size() ? kLineLimit - 1 - line.size() : 0;
        line += FormatWideArgs(format, args, count, room);
        system_.debugOutput(line);
    };
    try {
        if (printLock_) {
            os::LockGuard guard(*printLock_);
            send();
        } else {
            send();
        }
    } catch (const std::exception&) {
        // A trace line that cannot be built (out of memory) is dropped: logging never fails an operation.
    }
}

}  // namespace common
