// Faults a test can set on a simulated process: each call fails as Windows' does when it fails (no result,
// the error as the thread's last error) and leaves the machine as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/processes.h"
#include "os/threads.h"
#include "tests/support/simulated_pc.h"

namespace {

struct FaultCase {
    const char* name;
    std::function<void(sim::SimProcess&)> set;
    // The call under the fault; true when it succeeded.
    std::function<bool(os::System&)> call;
    std::uint32_t error;
};

class ProcessFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    tests::SimulatedPc pc;
};

TEST_P(ProcessFaultTest, TheCallFailsWithTheErrorOnlyWhileTheFaultIsSet) {
    const FaultCase& c = GetParam();
    bool withFault = true, withoutFault = false;
    std::uint32_t error = 0;
    pc.run([&](os::System& system) {
        withoutFault = c.call(system);
        c.set(tests::SimulatedPc::Process(system));
        system.setLastError(0);
        withFault = c.call(system);
        error = system.lastError();
    });
    EXPECT_TRUE(withoutFault);
    EXPECT_FALSE(withFault);
    EXPECT_EQ(error, c.error);
}

bool ListsProcesses(os::System& system) {
    std::vector<os::ProcessEntry> list{{1, L"stale.exe"}};
    const bool listed = system.processes().list(list);
    return listed && !list.empty();
}

bool StartsAThread(os::System& system) {
    const auto thread = system.threads().startThread([] { return 0u; }, false, "fault");
    return thread != nullptr && thread->wait(os::kInfinite);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProcessFaultTest,
    ::testing::Values(
        FaultCase{"ListingFails", [](sim::SimProcess& p) { p.simProcesses().listFailure = 299; }, ListsProcesses, 299},
        FaultCase{"ThreadStartFails", [](sim::SimProcess& p) { p.simThreads().failThreadStart = true; }, StartsAThread,
                  os::kErrorNotEnoughMemory},
        FaultCase{"LockCreationFails", [](sim::SimProcess& p) { p.simThreads().failLockCreation = true; },
                  [](os::System& system) { return system.threads().createLock(0) != nullptr; },
                  os::kErrorNotEnoughMemory}),
    [](const auto& info) { return std::string(info.param.name); });

// A process that opens for termination but does not end: the caller learns why, and it runs on.
TEST(ProcessTermination, AProcessThatRefusesToEndRunsOn) {
    tests::SimulatedPc pc;
    const std::uint32_t stubborn = pc.machine.addListedProcess(L"Stubborn.exe");
    const std::uint32_t willing = pc.machine.addListedProcess(L"Willing.exe");
    pc.machine.process(stubborn)->terminationRefusal = os::kErrorAccessDenied;
    std::vector<os::Processes::Termination> results;
    std::vector<std::uint32_t> errors;
    pc.run([&](os::System& system) {
        for (std::uint32_t id : {stubborn, willing}) {
            results.push_back(system.processes().terminate(id, 7));
            errors.push_back(system.lastError());
        }
    });
    EXPECT_EQ(results, (std::vector<os::Processes::Termination>{os::Processes::Termination::NotEnded,
                                                                os::Processes::Termination::Ended}));
    EXPECT_EQ(errors, (std::vector<std::uint32_t>{os::kErrorAccessDenied, 0}));
    EXPECT_TRUE(pc.machine.process(stubborn)->running);
    EXPECT_FALSE(pc.machine.process(willing)->running);
    EXPECT_EQ(pc.machine.process(willing)->exitCode, 7);
}

}  // namespace
