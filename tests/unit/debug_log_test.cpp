/*
 * Runs the debug log against a fake system and checks what comes out on the debugger channel:
 * which severities a level lets through, how the print lock is set up and taken, how long lines
 * and misfit arguments are handled, and whether lines from several threads stay apart. The
 * fixtures build the fake first and hand it to the log, so a test acts on the log and then reads
 * the recorded lines and lock counts back from the fake. Where a test calls vDEBUG_Initial_printf,
 * that call sets up the print lock, so anything meant to influence the setup has to come before
 * it.
 */
#include "common/debug_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_system.h"

namespace {

using common::DebugLog;

enum class Printer { Msg, Wrn, Err };

// The three formats differ in the letter inside event[...], so an expected line proves both the
// prefix and which printer produced it. %S takes the narrow function name, %s the wide text.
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

std::ostream& operator<<(std::ostream& os, const LevelCase& c) {
    return os << "level " << c.level << " printer " << static_cast<int>(c.printer);
}

class DebugLogLevels : public ::testing::TestWithParam<LevelCase> {
protected:
    // Must stay above log: members are built in declaration order and destroyed in reverse, so the
    // log's system exists for the log's whole life.
    fakes::FakeSystem system;
    DebugLog log{system};
};

TEST_P(DebugLogLevels, PrintsOnlyWhatTheLevelAllows) {
    const LevelCase& c = GetParam();
    log.vDEBUG_Initial_printf();
    log.setLevel(c.level);
    Print(log, c.printer);

    const std::vector<std::wstring> lines = system.debugLines();
    if (c.expectedLine == nullptr) {
        EXPECT_TRUE(lines.empty());
        // The gate comes before the lock: a suppressed line costs no lock.
        EXPECT_EQ(system.threadControl.lockEnters(), 0);
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.expectedLine);
        EXPECT_EQ(system.threadControl.lockEnters(), 1);
    }
}

constexpr const wchar_t* kMsgLine = L"\r\nMSG::\r\nCls::Fn:7: event[m]";
constexpr const wchar_t* kWrnLine = L"\r\nWRN::\r\nCls::Fn:7: event[w]";
constexpr const wchar_t* kErrLine = L"\r\nERR::\r\nCls::Fn:7: event[e]";

// All twelve pairs of levels 0 to 3 with the three printers. Level 0 silences everything, 1 lets
// errors through, 2 adds warnings and 3 adds messages.
INSTANTIATE_TEST_SUITE_P(AllLevels, DebugLogLevels,
                         ::testing::Values(LevelCase{0, Printer::Msg, nullptr}, LevelCase{0, Printer::Wrn, nullptr},
                                           LevelCase{0, Printer::Err, nullptr}, LevelCase{1, Printer::Msg, nullptr},
                                           LevelCase{1, Printer::Wrn, nullptr}, LevelCase{1, Printer::Err, kErrLine},
                                           LevelCase{2, Printer::Msg, nullptr}, LevelCase{2, Printer::Wrn, kWrnLine},
                                           LevelCase{2, Printer::Err, kErrLine}, LevelCase{3, Printer::Msg, kMsgLine},
                                           LevelCase{3, Printer::Wrn, kWrnLine}, LevelCase{3, Printer::Err, kErrLine}));

class DebugLogTest : public ::testing::Test {
protected:
    fakes::FakeSystem system;
    DebugLog log{system};
};

TEST_F(DebugLogTest, PrintLockUsesTheProgramsSpinCount) {
    log.vDEBUG_Initial_printf();
    // Comparing the whole vector also pins the number of requests: a second lock request would
    // fail here even with the same spin count.
    EXPECT_EQ(system.threadControl.lockRequests(), std::vector<std::uint32_t>{0x80000400u});
}

TEST_F(DebugLogTest, FailedPrintLockIsReportedAndPrintingGoesOn) {
    // Has to precede vDEBUG_Initial_printf, where the lock is requested; the level is set before
    // it too, because the failure report is itself an error line and must pass the gate.
    system.threadControl.failLocks(os::kErrorNotEnoughMemory);
    log.setLevel(common::kLogErrors);
    log.vDEBUG_Initial_printf();
    log.Err(L"\r\n%S:%d: after[%d]", "Cls::Fn", 9, 1);

    const std::vector<std::wstring> lines = system.debugLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              L"\r\nERR::\r\nvDEBUG_Initial_printf:37:  InitializeCriticalSectionAndSpinCount m_PrintCriticalSection "
              L"Fail, ErrorCode 8 ");
    EXPECT_EQ(lines[1], L"\r\nERR::\r\nCls::Fn:9: after[1]");
}

TEST_F(DebugLogTest, LongLineIsCutTo4096CharactersWithTerminator) {
    log.setLevel(common::kLogAll);
    const std::wstring longText(5000, L'x');
    log.Msg(L"%s", longText);

    const std::vector<std::wstring> lines = system.debugLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), DebugLog::kLineLimit - 1);
    // The prefix \r\nMSG:: takes 7 characters and one place goes to the terminator, which leaves
    // the limit minus 8 for the text. With a limit of 4096 that is 4088 x's, 4095 characters in
    // all.
    EXPECT_EQ(lines[0], L"\r\nMSG::" + std::wstring(DebugLog::kLineLimit - 8, L'x'));
}

TEST_F(DebugLogTest, MisfitArgumentShowsInTheLineInsteadOfGarbage) {
    log.setLevel(common::kLogAll);
    // %s expects wide text but gets a narrow literal; the expected line has (?) in its place while
    // the arguments before it are still formatted normally.
    log.Msg(L"\r\n%S:%d: path[%s]", "Cls::Fn", 3, "narrow by mistake");
    EXPECT_EQ(system.debugLines(), std::vector<std::wstring>{L"\r\nMSG::\r\nCls::Fn:3: path[(?)]"});
}

// Lines come from the dialog, the update thread and every hub worker at once; each must reach the
// debugger channel whole and alone.
TEST_F(DebugLogTest, LinesFromSeveralThreadsNeverOverlap) {
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 200;
    log.setLevel(common::kLogAll);
    log.vDEBUG_Initial_printf();
    // Widens the window in which two unserialised sends would meet.
    system.onDebugOutput([] { std::this_thread::yield(); });

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; this stays valid because
        // the threads are joined before the test body ends.
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLinesEach; ++i) log.Msg(L"\r\n%S:%d: thread[%d] line[%d]", "Worker::Run", 1, t, i);
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(system.maxConcurrentDebugOutput(), 1);
    const std::vector<std::wstring> lines = system.debugLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
    std::vector<int> nextLine(kThreads, 0);
    for (const std::wstring& line : lines) {
        const std::size_t threadAt = line.find(L"thread[");
        const std::size_t lineAt = line.find(L"line[");
        // Stops the test before the offsets below are used: npos + 7 would wrap round to a small
        // index and parse unrelated text.
        ASSERT_TRUE(threadAt != std::wstring::npos && lineAt != std::wstring::npos) << "mangled line";
        const int thread = std::stoi(line.substr(threadAt + 7));
        const int index = std::stoi(line.substr(lineAt + 5));
        // Guards the index into nextLine, which has one counter per thread.
        ASSERT_TRUE(thread >= 0 && thread < kThreads);
        // Each thread's lines arrive complete and in its own order.
        EXPECT_EQ(index, nextLine[thread]++);
        // Rebuilds the full line from the two parsed numbers, so stray text before, between or
        // after them is caught as well.
        EXPECT_EQ(line, common::FormatWide(L"\r\nMSG::\r\nWorker::Run:1: thread[%d] line[%d]", thread, index));
    }
}

}  // namespace
