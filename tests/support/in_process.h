// A program's objects living in a process of the simulated PC for one run: made as the run starts, and
// gone with the process, also when the program ends its process on the way.
#pragma once

#include <functional>
#include <optional>

#include "os/system.h"
#include "sim/machine/machine.h"
#include "tests/support/simulated_pc.h"

namespace tests {

// `Parts` is made from the process's os::System.
template <class Parts>
class InProcess {
public:
    explicit InProcess(SimulatedPc& pc) : pc_(pc) {}

    struct Run {
        sim::Machine::RunResult result;
        bool bodyEnded = false;  // false: the process ended before the body came to its end
    };
    // Runs `body` with the parts made; `atEnd` sees them last, however the body ends.
    Run run(const std::function<void()>& body, const std::function<void()>& atEnd = {}) {
        Run run;
        run.result = pc_.run([&](os::System& process) {
            process_ = &process;
            parts_.emplace(process);
            struct Gone {
                InProcess& owner;
                const std::function<void()>& atEnd;
                ~Gone() {
                    if (atEnd) atEnd();
                    owner.parts_.reset();
                    owner.process_ = nullptr;
                }
            } gone{*this, atEnd};
            body();
            run.bodyEnded = true;
        });
        return run;
    }

    Parts& operator*() { return *parts_; }
    Parts* operator->() { return &*parts_; }
    os::System& process() { return *process_; }

private:
    SimulatedPc& pc_;
    os::System* process_ = nullptr;
    std::optional<Parts> parts_;
};

}  // namespace tests
