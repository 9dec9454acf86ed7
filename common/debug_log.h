// The debug log: three printers (message, warning, error) behind a level and a print lock, writing one
// finished line at a time to the debugger channel of the seam.
//
// Every call's format begins with "\r\n%S:%d: " and takes the operation's name ("Class::Method", narrow)
// and a source line number first, e.g.
//     log.Msg(L"\r\n%S:%d: vLoadINIFile Failed(%s]", "CMyHubFlashDlg::OnInitDialog", __LINE__, path);
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "common/wformat.h"
#include "os/system.h"
#include "os/threads.h"

namespace common {

enum LogLevel : int { kLogNone = 0, kLogErrors = 1, kLogWarnings = 2, kLogAll = 3 };

class DebugLog {
public:
    // A line holds at most this many characters, tag and terminator included.
    static constexpr std::size_t kLineLimit = 4096;

    explicit DebugLog(os::System& system) : system_(system) {}

    // Creates the print lock (the programs that print from one thread only never call this). On failure
    // an error line is written and printing goes on without the lock.
    void vDEBUG_Initial_printf();

    void setLevel(int level) { level_ = level; }
    int level() const { return level_; }

    template <class... A>
    void Msg(std::wstring_view format, const A&... args) {
        if (level_ >= kLogAll) print(L"\r\nMSG::", format, args...);
    }
    template <class... A>
    void Wrn(std::wstring_view format, const A&... args) {
        if (level_ >= kLogWarnings) print(L"\r\nWRN::", format, args...);
    }
    template <class... A>
    void Err(std::wstring_view format, const A&... args) {
        if (level_ >= kLogErrors) print(L"\r\nERR::", format, args...);
    }

private:
    template <class... A>
    void print(const wchar_t* tag, std::wstring_view format, const A&... args) {
        const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
        write(tag, format, list, sizeof...(A));
    }
    void write(const wchar_t* tag, std::wstring_view format, const FormatArg* args, std::size_t count);

    os::System& system_;
    std::atomic<int> level_{0};
    std::unique_ptr<os::Lock> printLock_;
};

}  // namespace common
