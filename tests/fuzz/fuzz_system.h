// A fake Windows system with a debug log that writes every line, so that a target also runs the log's
// formatting of whatever it read.
#pragma once

#include "common/debug_log.h"
#include "tests/support/fake_system.h"

namespace fuzz {

struct LoggedSystem {
    LoggedSystem() { log.setLevel(common::kLogAll); }

    fakes::FakeSystem system;
    common::DebugLog log{system};
};

}  // namespace fuzz
