// The file facts of the shared table, checked against the real Windows file system.
#include <gtest/gtest.h>

#include "scratch_folder.h"
#include "windows_fact_check.h"

namespace {

class FileFactTest : public testing::TestWithParam<facts::Fact> {};

TEST_P(FileFactTest, HoldsOnWindows) {
    ScratchFolder folder;
    CheckOnWindows(GetParam(), folder.path());
}

INSTANTIATE_TEST_SUITE_P(Files, FileFactTest, testing::ValuesIn(facts::kFileFacts), facts::FactName);

}  // namespace
