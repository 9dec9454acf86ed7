// The firmware downloads' turns on the simulated clock: served in the order asked, whichever waiter of a
// lock the system wakes first, and left by a waiter when the run is stopped.
#include "hubflash/download_turns.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/machine/machine.h"
#include "tests/support/sandbox.h"

namespace {

// Six hubs ask for a turn 10 ms apart, the first getting it at once; each keeps its turn for 300 ms. The order
// served, and whether the turns are free at the end. `stopped` names a hub whose run is stopped while it
// waits.
struct Served {
    std::vector<int> order;
    bool busyAtEnd = true;
};

Served TakeTurns(const std::filesystem::path& folder, std::uint64_t seed, int stopped = -1) {
    Served served;
    sim::Machine machine(folder);
    machine.scheduler().setSeed(seed);
    machine.runFunction(L"Test", [&](os::System& system) {
        auto& threads = system.threads();
        auto lock = threads.createLock(0);
        hubflash::DownloadTurns turns(threads, lock.get());
        std::vector<std::unique_ptr<os::Event>> stops;
        std::vector<std::shared_ptr<os::Thread>> hubs;
        for (int k = 0; k < 6; ++k) {
            stops.push_back(threads.createEvent(true, false));
            os::Event* stop = stops.back().get();
            hubs.push_back(threads.startThread(
                [&, k, stop]() -> std::uint32_t {
                    threads.sleep(10 * static_cast<std::uint32_t>(k));
                    const hubflash::DownloadTurn turn(turns, stop);
                    if (!turn.held()) return 1;
                    served.order.push_back(k);
                    threads.sleep(300);
                    return 0;
                },
                true, "hub"));
        }
        if (stopped >= 0) {
            threads.sleep(150);
            stops[static_cast<std::size_t>(stopped)]->set();
        }
        for (auto& hub : hubs) hub->wait(os::kInfinite);
        served.busyAtEnd = turns.bBusy();
        return 0;
    });
    return served;
}

TEST(DownloadTurns, AreServedInTheOrderAskedWhicheverWaiterTheSystemWakes) {
    tests::Sandbox sandbox;
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        const Served served = TakeTurns(sandbox.path("pc" + std::to_string(seed)), seed);
        EXPECT_EQ(served.order, (std::vector<int>{0, 1, 2, 3, 4, 5})) << "seed " << seed;
        EXPECT_FALSE(served.busyAtEnd) << "seed " << seed;
    }
}

TEST(DownloadTurns, AWaiterOfAStoppedRunLeavesWithoutATurnAndTheOthersAreStillServed) {
    tests::Sandbox sandbox;
    const Served served = TakeTurns(sandbox.path("pc"), 1, 3);
    EXPECT_EQ(served.order, (std::vector<int>{0, 1, 2, 4, 5}));
    EXPECT_FALSE(served.busyAtEnd);
}

}  // namespace
