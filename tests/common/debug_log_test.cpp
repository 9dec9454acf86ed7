/*
 * Checks the debug log inside a simulated PC: which lines reach the debugger channel at each
 * level, how the print lock is created and taken, and what becomes of overlong, misfit and
 * concurrent lines. The tests pass a body to WithLog, which runs it in a simulated process on a
 * log whose locks are counted, and read the finished lines from pc.debugLines() afterwards. The
 * lock is created by vDEBUG_Initial_printf, not by the constructor, so a test about locking calls
 * that first.
 */
#include "common/debug_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/counted_threads.h"
#include "tests/support/simulated_pc.h"

namespace {

using common::DebugLog;

// What a test saw of the locks it counted.
struct LockCounts {
    // One entry for each lock creation, so comparing the whole vector also catches a second lock.
    std::vector<std::uint32_t> requests;
    int enters = 0;
};

// Runs `use` with a debug log of a process of the machine (the process itself its second argument), the
// log's locks counted.
LockCounts WithLog(tests::SimulatedPc& pc, const std::function<void(DebugLog&, os::System&)>& use) {
    // The counters live in the wrapper and end with this call, so they are copied out. The copy is
    // made before the log is destroyed; nothing its destructor might lock is in the counts.
    return pc.call([&](os::System& process) {
        tests::CountedThreadsSystem system(process);
        DebugLog log{system};
        use(log, process);
        return LockCounts{system.counted.lockRequests, system.counted.lockEnters};
    });
}

enum class Printer { Msg, Wrn, Err };

// The same format for all three printers, with a different letter in the brackets, so that an
// expected line tells which printer made it.
void Print(DebugLog& log, Printer printer) {
    switch (printer) {
        case Printer::Msg: return log.Msg(L"\r\n%S:%d: event[%s]", "Cls::Fn", 7, L"m");
        case Printer::Wrn: return log.Wrn(L"\r\n%S:%d: event[%s]", "Cls::Fn", 7, L"w");
        case Printer::Err: return log.Err(L"\r\n%S:%d: event[%s]", "Cls::Fn", 7, L"e");
    }
}

struct LevelCase {
    int level;
    Printer printer;
    const wchar_t* expectedLine;  // nullptr: nothing may be printed
};

// GoogleTest prints a failing parameter through this operator instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const LevelCase& c) {
    return os << "level " << c.level << " printer " << static_cast<int>(c.printer);
}

class DebugLogLevels : public ::testing::TestWithParam<LevelCase> {
protected:
    tests::SimulatedPc pc;
};

TEST_P(DebugLogLevels, PrintsOnlyWhatTheLevelAllows) {
    const LevelCase& c = GetParam();
    const LockCounts locks = WithLog(pc, [&](DebugLog& log, os::System&) {
        // The lock is created before the line is printed, so a printed line must enter it exactly
        // once.
        log.vDEBUG_Initial_printf();
        log.setLevel(c.level);
        Print(log, c.printer);
    });

    const std::vector<std::wstring> lines = pc.debugLines();
    if (c.expectedLine == nullptr) {
        EXPECT_TRUE(lines.empty());
        // The gate comes before the lock: a suppressed line costs no lock.
        EXPECT_EQ(locks.enters, 0);
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.expectedLine);
        EXPECT_EQ(locks.enters, 1);
    }
}

// The printer's tag comes first, on a line of its own, followed by the formatted text with its own
// leading line break: "Cls::Fn", 7 and "m" give "Cls::Fn:7: event[m]".
constexpr const wchar_t* kMsgLine = L"\r\nMSG::\r\nCls::Fn:7: event[m]";
constexpr const wchar_t* kWrnLine = L"\r\nWRN::\r\nCls::Fn:7: event[w]";
constexpr const wchar_t* kErrLine = L"\r\nERR::\r\nCls::Fn:7: event[e]";

// The full grid of four levels and three printers: 0 prints nothing, 1 errors, 2 also warnings, 3
// everything.
INSTANTIATE_TEST_SUITE_P(AllLevels, DebugLogLevels,
                         ::testing::Values(LevelCase{0, Printer::Msg, nullptr}, LevelCase{0, Printer::Wrn, nullptr},
                                           LevelCase{0, Printer::Err, nullptr}, LevelCase{1, Printer::Msg, nullptr},
                                           LevelCase{1, Printer::Wrn, nullptr}, LevelCase{1, Printer::Err, kErrLine},
                                           LevelCase{2, Printer::Msg, nullptr}, LevelCase{2, Printer::Wrn, kWrnLine},
                                           LevelCase{2, Printer::Err, kErrLine}, LevelCase{3, Printer::Msg, kMsgLine},
                                           LevelCase{3, Printer::Wrn, kWrnLine}, LevelCase{3, Printer::Err, kErrLine}));

class DebugLogTest : public ::testing::Test {
protected:
    tests::SimulatedPc pc;
};

TEST_F(DebugLogTest, PrintLockUsesTheProgramsSpinCount) {
    const LockCounts locks = WithLog(pc, [](DebugLog& log, os::System&) { log.vDEBUG_Initial_printf(); });
    EXPECT_EQ(locks.requests, std::vector<std::uint32_t>{0x80000400u});
}

TEST_F(DebugLogTest, FailedPrintLockIsReportedAndPrintingGoesOn) {
    WithLog(pc, [](DebugLog& log, os::System& system) {
        tests::SimulatedPc::Process(system).simThreads().failLockCreation = true;  // as when memory runs out
        // The failure report is itself an error line, so the level has to let errors through
        // before the lock is tried; at level 0 the report would be suppressed.
        log.setLevel(common::kLogErrors);
        log.vDEBUG_Initial_printf();
        log.Err(L"\r\n%S:%d: after[%d]", "Cls::Fn", 9, 1);
    });

    const std::vector<std::wstring> lines = pc.debugLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              L"\r\nERR::\r\nvDEBUG_Initial_printf:37:  InitializeCriticalSectionAndSpinCount m_PrintCriticalSection "
              L"Fail, ErrorCode 8 ");
    EXPECT_EQ(lines[1], L"\r\nERR::\r\nCls::Fn:9: after[1]");
}

TEST_F(DebugLogTest, LongLineIsCutTo4096CharactersWithTerminator) {
    const std::wstring longText(5000, L'x');
    WithLog(pc, [&](DebugLog& log, os::System&) {
        log.setLevel(common::kLogAll);
        log.Msg(L"%s", longText);
    });

    const std::vector<std::wstring> lines = pc.debugLines();
    ASSERT_EQ(lines.size(), 1u);
    // The limit of 4096 counts the terminator, which leaves 4095 characters. The tag takes 7 of
    // them ("\r\n" and "MSG::"), so 4088 of the 5000 x's remain, which is the limit less 8.
    EXPECT_EQ(lines[0].size(), DebugLog::kLineLimit - 1);
    EXPECT_EQ(lines[0], L"\r\nMSG::" + std::wstring(DebugLog::kLineLimit - 8, L'x'));
}

TEST_F(DebugLogTest, MisfitArgumentShowsInTheLineInsteadOfGarbage) {
    WithLog(pc, [](DebugLog& log, os::System&) {
        log.setLevel(common::kLogAll);
        log.Msg(L"\r\n%S:%d: path[%s]", "Cls::Fn", 3, "narrow by mistake");
    });
    // %s in a wide format expects wide text; the narrow argument shows as "(?)" and the rest of
    // the line is still formatted.
    EXPECT_EQ(pc.debugLines(), std::vector<std::wstring>{L"\r\nMSG::\r\nCls::Fn:3: path[(?)]"});
}

// Lines come from the dialog, the update thread and every hub worker at once; each must reach the
// debugger channel whole and alone.
TEST_F(DebugLogTest, LinesFromSeveralThreadsNeverOverlap) {
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 200;
    // Each line sent gives the turn to every other thread before its send is over, which widens the window
    // in which two unserialised sends would meet; the most sends in progress at one moment are counted.
    int inFlight = 0, maxInFlight = 0;
    pc.machine.onTrace = [&](const sim::TraceLine&) {
        maxInFlight = std::max(maxInFlight, ++inFlight);
        pc.machine.scheduler().sleep(0);
        --inFlight;
    };
    WithLog(pc, [&](DebugLog& log, os::System& system) {
        log.setLevel(common::kLogAll);
        // The lock has to exist before the writers start, as it is what keeps their sends apart.
        log.vDEBUG_Initial_printf();
        std::vector<std::shared_ptr<os::Thread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The writer takes its number by value, because t goes on changing in the loop, and
            // the log by reference.
            threads.push_back(system.threads().startThread(
                [&log, t]() -> std::uint32_t {
                    for (int i = 0; i < kLinesEach; ++i) log.Msg(L"\r\n%S:%d: thread[%d] line[%d]", "Worker::Run", 1, t, i);
                    return 0;
                },
                false, "writer"));
        }
        // The log belongs to WithLog, so every writer must have ended before this body returns.
        for (const auto& thread : threads) thread->wait(os::kInfinite);
    });

    EXPECT_EQ(maxInFlight, 1);
    const std::vector<std::wstring> lines = pc.debugLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
    std::vector<int> nextLine(kThreads, 0);
    for (const std::wstring& line : lines) {
        const std::size_t threadAt = line.find(L"thread[");
        const std::size_t lineAt = line.find(L"line[");
        ASSERT_TRUE(threadAt != std::wstring::npos && lineAt != std::wstring::npos) << "mangled line";
        // The offsets skip "thread[" (7 characters) and "line[" (5), and stoi stops at the closing
        // bracket: "thread[2] line[17]" gives 2 and 17.
        const int thread = std::stoi(line.substr(threadAt + 7));
        const int index = std::stoi(line.substr(lineAt + 5));
        ASSERT_TRUE(thread >= 0 && thread < kThreads);
        // Each thread's lines arrive complete and in its own order.
        EXPECT_EQ(index, nextLine[thread]++);
        // Rebuilding the line from its two numbers and comparing it whole also catches foreign
        // text before, between or after them.
        EXPECT_EQ(line, common::FormatWide(L"\r\nMSG::\r\nWorker::Run:1: thread[%d] line[%d]", thread, index));
    }
}

}  // namespace
