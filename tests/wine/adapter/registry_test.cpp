// The registry facts of the shared table, checked against the real Windows registry below a key of the
// tests' own, which is removed before and after each case.
#include <windows.h>

#include <gtest/gtest.h>

#include "windows_fact_check.h"

namespace {

const std::wstring kKey = L"SOFTWARE\\VelmoraAdapterTest";

class RegistryFactTest : public testing::TestWithParam<facts::Fact> {
protected:
    void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey.c_str()); }
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey.c_str()); }
};

TEST_P(RegistryFactTest, HoldsOnWindows) { CheckOnWindows(GetParam(), L"", kKey); }

INSTANTIATE_TEST_SUITE_P(Registry, RegistryFactTest, testing::ValuesIn(facts::kRegistryFacts), facts::FactName);

}  // namespace
