// The facts of Windows that the Windows adapter's tests check under Wine, checked in a process of the
// simulated PC: one table, both systems.
#include <gtest/gtest.h>

#include "tests/support/simulated_pc.h"
#include "tests/support/windows_facts.h"

namespace {

// Runs tables of facts about Windows against the simulated PC, one test per fact. Each test builds
// its own PC, creates the folder the facts work in and calls the fact's check inside a program
// there, with the system, folder, registry key and code page to use.
class WindowsFactTest : public ::testing::TestWithParam<facts::Fact> {
protected:
    void check() {
        pc.addDirectory(L"C:\\Facts");
        pc.run([&](os::System& system) {
            facts::Place at{system, L"C:\\Facts", L"SOFTWARE\\VelmoraFacts", facts::kCodePageWestern};
            GetParam().check(at);
        });
    }

    tests::SimulatedPc pc;
};

// An instantiation belongs to one suite, so the four tables get a class each, without members of
// their own.
class FileFactTest : public WindowsFactTest {};
class RegistryFactTest : public WindowsFactTest {};
class ThreadFactTest : public WindowsFactTest {};
class CodePageFactTest : public WindowsFactTest {};

TEST_P(FileFactTest, HoldsInTheSimulatedPc) { check(); }
TEST_P(RegistryFactTest, HoldsInTheSimulatedPc) { check(); }
TEST_P(ThreadFactTest, HoldsInTheSimulatedPc) { check(); }
TEST_P(CodePageFactTest, HoldsInTheSimulatedPc) { check(); }

INSTANTIATE_TEST_SUITE_P(Files, FileFactTest, ::testing::ValuesIn(facts::kFileFacts), facts::FactName);
INSTANTIATE_TEST_SUITE_P(Registry, RegistryFactTest, ::testing::ValuesIn(facts::kRegistryFacts), facts::FactName);
INSTANTIATE_TEST_SUITE_P(Threads, ThreadFactTest, ::testing::ValuesIn(facts::kThreadFacts), facts::FactName);
INSTANTIATE_TEST_SUITE_P(CodePage, CodePageFactTest, ::testing::ValuesIn(facts::kCodePageFacts), facts::FactName);

}  // namespace
