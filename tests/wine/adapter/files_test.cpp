// The file facts of the shared table, checked against the real Windows file system.
#include <windows.h>

#include <gtest/gtest.h>

#include "os/win32/win32_system.h"
#include "scratch_folder.h"
#include "tests/support/windows_facts.h"

namespace {

class FileFactTest : public testing::TestWithParam<facts::Fact> {};

TEST_P(FileFactTest, HoldsOnWindows) {
    os::win32::Win32System system;
    ScratchFolder folder;
    facts::Place at{system, folder.path(), L"SOFTWARE\\VelmoraAdapterTest", GetACP()};
    GetParam().check(at);
}

INSTANTIATE_TEST_SUITE_P(Files, FileFactTest, testing::ValuesIn(facts::kFileFacts), facts::FactName);

}  // namespace
