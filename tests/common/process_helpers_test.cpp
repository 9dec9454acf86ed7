/*
 * Checks the helpers that count, find and end running copies of a program and that test whether a
 * path can be used. Each test fills the simulated machine with processes or files and runs the
 * helpers inside a process that withHelpers starts. Their answers come back as the callback's
 * result, while box texts gather in the fixture and log lines in the machine's debug output, both
 * read after the callback has returned. Failures are told apart by the wording of the log line, so
 * a reworded message in the helpers breaks these tests.
 */
#include "common/process_helpers.h"

#include <gtest/gtest.h>

#include "os/ui.h"
#include "common/wformat.h"
#include "tests/support/simulated_pc.h"

namespace {

// The machine and the recorded boxes live outside the process, so they can still be inspected once
// the helpers and their log are gone. GoogleTest builds a new fixture for each test, so no
// process, file or box carries over.
class ProcessHelpersTest : public ::testing::Test {
protected:
    // Runs `use` with the process helpers of HubFlash, itself a process of the machine, and gives what it
    // gives.
    template <class Use>
    auto withHelpers(Use use) {
        return pc.call([&](os::System& system) {
            common::DebugLog log{system};
            // At this level a successful path check leaves no line, which the cases that expect an
            // empty debug output depend on.
            log.setLevel(common::kLogErrors);
            // The module name is what the process list is searched for and what the log prints as
            // pName. The last argument is the part before the colons in "Utility::DetectProcess:".
            common::ProcessHelpers helpers{system, log, L"HubFlash.exe", "Utility"};
            // A recorder stands in for the message box: its text is kept for the test to compare,
            // and flags other than a plain OK button are reported right here.
            helpers.setPlainMessageBox([this](const std::wstring& text, std::uint32_t flags) {
                boxes.push_back(text);
                EXPECT_EQ(flags, os::kMbOk);
            });
            // The auto return type drops references, so the test gets a value that outlives
            // helpers and log.
            return use(helpers, system);
        });
    }
    // Another running program, listed by the system under this module name.
    std::uint32_t addProcess(const std::wstring& moduleName) { return pc.machine.addListedProcess(moduleName); }

    std::wstring trace() const { return pc.debugText(); }

    tests::SimulatedPc pc;
    std::vector<std::wstring> boxes;
};

// Names that differ only in case and the empty name do not count, so the first answer is 1, the
// caller itself. One exact match more makes it 2, which also shows that the list is read anew at
// each call.
TEST_F(ProcessHelpersTest, CountsOnlyTheExactModuleName) {
    // This process, HubFlash.exe, is listed as well.
    const auto counts = withHelpers([&](common::ProcessHelpers& helpers, os::System&) {
        addProcess(L"hubflash.exe");
        addProcess(L"HubFlash.EXE");
        addProcess(L"explorer.exe");
        addProcess(L"");  // could not be opened for querying
        // Counted in a statement of its own so that it surely happens before the next process is
        // added.
        const int before = helpers.DetectProcess();
        addProcess(L"HubFlash.exe");
        return std::make_pair(before, helpers.DetectProcess());
    });
    EXPECT_EQ(counts.first, 1);
    EXPECT_EQ(counts.second, 2);
}

TEST_F(ProcessHelpersTest, TheProcessToEndIsNeverTheCallerItself) {
    // The caller is first in the system's list: the lookup must pass over it.
    std::uint32_t first = 0;
    const std::uint32_t found = withHelpers([&](common::ProcessHelpers& helpers, os::System&) {
        // Two copies are listed after the caller. The answer must be the earlier of them, so list
        // order decides between several matches.
        first = addProcess(L"HubFlash.exe");
        addProcess(L"HubFlash.exe");
        return helpers.GetProcessID();
    });
    EXPECT_EQ(found, first);
}

// The caller itself is listed here under the searched name, so 0 means that no copy other than the
// caller was found, not that nothing matched.
TEST_F(ProcessHelpersTest, NoOtherCopyGivesNoId) {
    const std::uint32_t found = withHelpers([&](common::ProcessHelpers& helpers, os::System&) {
        addProcess(L"Other.exe");
        return helpers.GetProcessID();
    });
    EXPECT_EQ(found, 0u);
}

// One way in which the process list cannot be had, with the detail that each of the two lookups
// must log for it.
struct ListFailureCase {
    const char* name;
    // The code the simulated listing fails with. It returns in decimal at the end of both lines,
    // as in "dwErrorCode 299".
    std::uint32_t error;
    const wchar_t* detectLine;  // after "Utility::DetectProcess:<line>: "
    const wchar_t* lookupLine;  // after "Utility::GetProcessID:<line>: "
};

class ListFailureTest : public ProcessHelpersTest, public ::testing::WithParamInterface<ListFailureCase> {};

// Each failed step of getting the process list has its own line, so the trace tells what went wrong.
TEST_P(ListFailureTest, LogsTheLineOfTheFailedStepAndFindsNothing) {
    const ListFailureCase& c = GetParam();
    // Two real matches are present, so the zeros expected below can only come from the failed
    // listing.
    addProcess(L"HubFlash.exe");
    addProcess(L"HubFlash.exe");
    const auto found = withHelpers([&](common::ProcessHelpers& helpers, os::System& system) {
        tests::SimulatedPc::Process(system).simProcesses().listFailure = c.error;
        // The count runs before the lookup in a separate statement, because the order in which
        // arguments are evaluated is not fixed and the checks below expect its line first.
        const int counted = helpers.DetectProcess();
        return std::make_pair(counted, helpers.GetProcessID());
    });
    EXPECT_EQ(found.first, 0);
    EXPECT_EQ(found.second, 0u);
    const auto lines = pc.debugLines();
    // Each lookup logs exactly one line. The assertion stops the test here, before the indexing
    // below could run past the end.
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 tests only the start of the line. The source line number that follows
    // the colon is not compared, so edits in the helpers do not disturb the test.
    EXPECT_EQ(lines[0].rfind(L"\r\nERR::\r\nUtility::DetectProcess:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(std::wstring(L": ") + c.detectLine), std::wstring::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind(L"\r\nERR::\r\nUtility::GetProcessID:", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(std::wstring(L": ") + c.lookupLine), std::wstring::npos) << lines[1];
}

// The cases follow the order of the steps: loading the library, finding its functions, then
// listing. The further the attempt gets, the later the values that the line reports, from hPsApi
// to cbNeeded.
INSTANTIATE_TEST_SUITE_P(
    Steps, ListFailureTest,
    ::testing::Values(
        ListFailureCase{"LibraryNotLoaded", os::kErrorModNotFound,
                        L"DetectProcess: hPsApi = NULL , hPsApi : 0 , pName : HubFlash.exe , dwErrorCode 126",
                        L"GetProcessID: hPsApi = NULL , hPsApi : 0 , pName : HubFlash.exe , dwErrorCode 126"},
        ListFailureCase{"FunctionMissing", os::kErrorProcNotFound,
                        L"DetectProcess: Module = NULL , EnumProcessModules : 0 , GetModuleBaseName = 0 ,  "
                        L"EnumProcesses : 0 , pName : HubFlash.exe , dwErrorCode 127",
                        L"GetProcessID: Module = NULL , EnumProcessModules : 0 , GetModuleBaseName = 0 ,  "
                        L"EnumProcesses : 0 , pName : HubFlash.exe , dwErrorCode 127"},
        ListFailureCase{"ListingFailed", 299,  // a partial copy
                        L"DetectProcess: EnumProcesses = FAIL , processID : 0 , cbNeeded : 0 , pName : HubFlash.exe , "
                        L"dwErrorCode 299",
                        L"GetProcessID: EnumProcesses = FAIL , processID : 0 , cbNeeded : 0 , pName : HubFlash.exe , "
                        L"dwErrorCode 299"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first call ends the process; the second is given the id of a process that has already ended,
// fails with code 87 and logs it.
TEST_F(ProcessHelpersTest, KillEndsWithCodeZeroAndLogsAFailure) {
    const std::uint32_t other = addProcess(L"HubFlash.exe");
    const auto killed = withHelpers([&](common::ProcessHelpers& helpers, os::System&) {
        const bool first = helpers.KillProcess(other);
        return std::make_pair(first, helpers.KillProcess(other));
    });
    EXPECT_TRUE(killed.first);
    // The machine keeps its record of an ended process, so its state and exit code can still be
    // read.
    EXPECT_FALSE(pc.machine.process(other)->running);
    EXPECT_EQ(pc.machine.process(other)->exitCode, 0);
    EXPECT_FALSE(killed.second);
    EXPECT_NE(trace().find(L"Utility::KillProcess:"), std::wstring::npos);
    // The id is printed in hexadecimal, so the expected text is formatted with the same %x.
    EXPECT_NE(trace().find(common::FormatWide(L"KillProcess: hProcess = NULL , pId:%x , exitCode:0 , dwErrorCode:87", other)),
              std::wstring::npos);
}

// Opening succeeds and only the ending is refused. The result is false as before, but the line
// about a NULL handle must be absent, since that one belongs to a failed open.
TEST_F(ProcessHelpersTest, KillThatOpensButCannotEndTheProcessFailsWithoutTheOpenLine) {
    const std::uint32_t other = addProcess(L"HubFlash.exe");
    pc.machine.process(other)->terminationRefusal = os::kErrorAccessDenied;
    EXPECT_FALSE(withHelpers([&](common::ProcessHelpers& helpers, os::System&) { return helpers.KillProcess(other); }));
    EXPECT_EQ(trace().find(L"hProcess = NULL"), std::wstring::npos);
    EXPECT_TRUE(pc.machine.process(other)->running);
}

// A path, how it is asked about, and what the caller, the user and the log get to see.
struct PathCase {
    const char* name;
    // With 1 a failure also shows a box, with 0 it is only logged. A usable path shows no box even
    // with 1.
    int mode;
    const wchar_t* path;
    bool result;
    const wchar_t* boxSuffix;  // nullptr: no box
    const wchar_t* logText;    // nullptr: no line
};

class PathCheckTest : public ProcessHelpersTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathCheckTest, ExistsAndIsReadableAndWritable) {
    // Both files exist in each case and differ only in the read-only mark. Putting them there also
    // makes the folder that the UsableFolder case asks about.
    pc.putFile(L"C:\\Program\\fw.bin", "x");
    pc.putFile(L"C:\\Program\\ro.bin", "x");
    pc.setReadOnly(L"C:\\Program\\ro.bin", true);
    const PathCase& c = GetParam();
    EXPECT_EQ(withHelpers([&](common::ProcessHelpers& helpers, os::System&) {
                  return helpers.vCheckFilePathExists(c.mode, c.path);
              }),
              c.result);
    if (c.boxSuffix) {
        ASSERT_EQ(boxes.size(), 1u);
        // The box shows the path with the reason directly after it, as in "C:\Program\none.bin
        // File/Path Not Exist". The suffixes therefore begin with a space.
        EXPECT_EQ(boxes[0], std::wstring(c.path) + c.boxSuffix);
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    if (c.logText) {
        EXPECT_NE(trace().find(c.logText), std::wstring::npos) << std::wstring(trace()).size();
    } else {
        EXPECT_TRUE(pc.debugLines().empty());
    }
}

// The quiet cases compare the line up to its err number, the box cases only its beginning.
// Together they show that a failure is logged whether or not a box appears.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathCheckTest,
    ::testing::Values(
        PathCase{"Usable", 1, L"C:\\Program\\fw.bin", true, nullptr, nullptr},
        PathCase{"UsableFolder", 1, L"C:\\Program", true, nullptr, nullptr},
        PathCase{"MissingQuietly", 0, L"C:\\Program\\none.bin", false, nullptr,
                 L"vCheckFilePathExists: Not Exist , strFilePath : C:\\Program\\none.bin , err : 2 ,"},
        PathCase{"MissingWithBox", 1, L"C:\\Program\\none.bin", false, L" File/Path Not Exist",
                 L"vCheckFilePathExists: Not Exist ,"},
        PathCase{"ReadOnlyQuietly", 0, L"C:\\Program\\ro.bin", false, nullptr,
                 L"vCheckFilePathExists: Not Read/Write , strFilePath : C:\\Program\\ro.bin , err : 13 ,"},
        PathCase{"ReadOnlyWithBox", 1, L"C:\\Program\\ro.bin", false, L" File/Path Not Read/Write",
                 L"vCheckFilePathExists: Not Read/Write ,"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
