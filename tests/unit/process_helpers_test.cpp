/*
 * Checks the process lookup, the ending of a process and the path check of ProcessHelpers against
 * a fake system. A test first fills the fake process table or file system, then calls the helpers,
 * and reads the outcome from the return value, the texts caught from the message box and the debug
 * trace. The fixture owns the system, the log and the helpers. Both parameterized suites derive
 * from it, and since the test framework builds a new fixture for each test, no entry or trace line
 * carries over.
 */
#include "common/process_helpers.h"

#include <gtest/gtest.h>

#include "os/ui.h"
#include "tests/support/fake_system.h"

namespace {

class ProcessHelpersTest : public ::testing::Test {
protected:
    ProcessHelpersTest() {
        // Set before any helper runs, because the path cases without a log text require that a
        // successful check leaves no debug line at all.
        log.setLevel(common::kLogErrors);
        // Takes the place of a real box, which would wait for a user. The flags are checked inside
        // the handler, so a box with other flags fails whichever test raised it.
        helpers.setPlainMessageBox([this](const std::wstring& text, std::uint32_t flags) {
            boxes.push_back(text);
            EXPECT_EQ(flags, os::kMbOk);
        });
    }

    std::wstring trace() const { return system.debugText(); }

    fakes::FakeSystem system;
    // Members are built in the order they are declared: the log needs the system and the helpers
    // need both, so this order must stay.
    common::DebugLog log{system};
    // The first name is the one looked for in the process table; the second comes back in the
    // trace as the prefix "Utility::".
    common::ProcessHelpers helpers{system, log, L"HubFlash.exe", "Utility"};
    std::vector<std::wstring> boxes;
};

TEST_F(ProcessHelpersTest, CountsOnlyTheExactModuleName) {
    system.processTable.add(4242, L"HubFlash.exe");  // this process
    system.processTable.add(100, L"hubflash.exe");
    system.processTable.add(104, L"HubFlash.EXE");
    system.processTable.add(108, L"explorer.exe");
    system.processTable.add(112, L"");  // could not be opened for querying
    // The comparison is case-sensitive and the caller counts too: of the five entries only 4242
    // matches, which gives 1, and adding 116 makes it 2.
    EXPECT_EQ(helpers.DetectProcess(), 1);
    system.processTable.add(116, L"HubFlash.exe");
    EXPECT_EQ(helpers.DetectProcess(), 2);
}

TEST_F(ProcessHelpersTest, TheProcessToEndIsNeverTheCallerItself) {
    // The caller is first in the system's list: the lookup must pass over it.
    system.processTable.add(4242, L"HubFlash.exe");
    system.processTable.add(300, L"HubFlash.exe");
    system.processTable.add(304, L"HubFlash.exe");
    // Both 300 and 304 qualify; the one listed first is taken.
    EXPECT_EQ(helpers.GetProcessID(), 300u);
}

TEST_F(ProcessHelpersTest, NoOtherCopyGivesNoId) {
    system.processTable.add(4242, L"HubFlash.exe");
    system.processTable.add(300, L"Other.exe");
    // Entry 4242 does match by name, so this result also depends on the lookup leaving out its own
    // process. Zero means that no id was found.
    EXPECT_EQ(helpers.GetProcessID(), 0u);
}

struct ListFailureCase {
    const char* name;
    std::uint32_t error;
    const wchar_t* detectLine;  // after "Utility::DetectProcess:<line>: "
    const wchar_t* lookupLine;  // after "Utility::GetProcessID:<line>: "
};

class ListFailureTest : public ProcessHelpersTest, public ::testing::WithParamInterface<ListFailureCase> {};

// Each failed step of getting the process list has its own line, so the trace tells what went wrong.
TEST_P(ListFailureTest, LogsTheLineOfTheFailedStepAndFindsNothing) {
    const ListFailureCase& c = GetParam();
    // Two matching processes are in the table, so the zeros below come from the failed listing and
    // not from a lack of matches.
    system.processTable.add(300, L"HubFlash.exe");
    system.processTable.add(304, L"HubFlash.exe");
    system.processTable.failListing(c.error);
    EXPECT_EQ(helpers.DetectProcess(), 0);
    EXPECT_EQ(helpers.GetProcessID(), 0u);
    const auto lines = system.debugLines();
    // Each call logs exactly one line, in call order: index 0 belongs to DetectProcess, index 1 to
    // GetProcessID.
    ASSERT_EQ(lines.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this is a "begins with"
    // test. The source line number after the prefix is left open, so code may move without
    // breaking the test.
    EXPECT_EQ(lines[0].rfind(L"\r\nERR::\r\nUtility::DetectProcess:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(std::wstring(L": ") + c.detectLine), std::wstring::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind(L"\r\nERR::\r\nUtility::GetProcessID:", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(std::wstring(L": ") + c.lookupLine), std::wstring::npos) << lines[1];
}

// The error given to failListing selects the expected text and reappears at its end in decimal, as
// 126, 127 or 299.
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

TEST_F(ProcessHelpersTest, KillEndsWithCodeZeroAndLogsAFailure) {
    system.processTable.add(300, L"HubFlash.exe");
    EXPECT_TRUE(helpers.KillProcess(300));
    EXPECT_EQ(system.processTable.terminated().at(300), 0u);
    // The first call has already ended process 300, so this one finds nothing to open and fails
    // with error 87. The trace writes the id in hexadecimal: 300 is 12c.
    EXPECT_FALSE(helpers.KillProcess(300));
    EXPECT_NE(trace().find(L"Utility::KillProcess:"), std::wstring::npos);
    EXPECT_NE(trace().find(L"KillProcess: hProcess = NULL , pId:12c , exitCode:0 , dwErrorCode:87"), std::wstring::npos);
}

TEST_F(ProcessHelpersTest, KillThatOpensButCannotEndTheProcessFailsWithoutTheOpenLine) {
    system.processTable.add(300, L"HubFlash.exe");
    system.processTable.refuseTermination(300, os::kErrorAccessDenied);
    EXPECT_FALSE(helpers.KillProcess(300));
    // That text belongs to a failed open. Here the open succeeds and only the termination is
    // refused, so the two failures stay distinguishable in the trace.
    EXPECT_EQ(trace().find(L"hProcess = NULL"), std::wstring::npos);
    EXPECT_FALSE(system.processTable.terminated().count(300));
}

struct PathCase {
    const char* name;
    // In the cases below, 0 reports a failure in the log only, while 1 also shows a box.
    int mode;
    const wchar_t* path;
    bool result;
    const wchar_t* boxSuffix;  // nullptr: no box
    const wchar_t* logText;    // nullptr: no line
};

class PathCheckTest : public ProcessHelpersTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathCheckTest, ExistsAndIsReadableAndWritable) {
    system.fileSystem.putFile(L"C:\\Program\\fw.bin", "x");
    system.fileSystem.putFile(L"C:\\Program\\ro.bin", "x");
    system.fileSystem.setReadOnly(L"C:\\Program\\ro.bin", true);
    const PathCase& c = GetParam();
    EXPECT_EQ(helpers.vCheckFilePathExists(c.mode, c.path), c.result);
    if (c.boxSuffix) {
        ASSERT_EQ(boxes.size(), 1u);
        // The suffix begins with a blank because it follows the path directly, as in
        // "C:\Program\none.bin File/Path Not Exist".
        EXPECT_EQ(boxes[0], std::wstring(c.path) + c.boxSuffix);
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    if (c.logText) {
        EXPECT_NE(trace().find(c.logText), std::wstring::npos) << std::wstring(trace()).size();
    } else {
        EXPECT_TRUE(system.debugLines().empty());
    }
}

// Quiet and box cases come in pairs with the same path, so only the mode differs between them. The
// err value separates the failures: 2 for the missing file, 13 for the read-only one.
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
