// A simulated PC for one input, whose process has a debug log that writes every line, so that a target
// also runs the log's formatting of whatever it read.
#pragma once

#include <functional>

#include "common/debug_log.h"
#include "tests/support/simulated_pc.h"

namespace fuzz {

struct LoggedPc {
    tests::SimulatedPc pc;

    // Runs `body` in a process of the machine with a log at every level.
    void run(const std::function<void(os::System&, common::DebugLog&)>& body) {
        pc.run([&](os::System& system) {
            common::DebugLog log{system};
            log.setLevel(common::kLogAll);
            body(system, log);
        });
    }
};

}  // namespace fuzz
