// What `simpc run --report` adds to the simulator's report of a run: each device model's own report with
// its kind (the counts a campaign numbers its fault points by, the version each runs), and whether the
// program's window was shown at all (a status line in a window nobody saw says nothing).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "sim/machine/machine.h"
#include "sim/report/run_judgement.h"

namespace simpc {

class RunWatch {
public:
    // Watches the machine's dialogs from now on, passing each change on to what watched them before.
    explicit RunWatch(sim::Machine& machine);
    ~RunWatch();
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

    // The judgement's report of the run of `program`, with "devices" and "window_shown".
    nlohmann::json report(const sim::RunJudgement& judgement, const sim::Machine::RunResult& result,
                          const std::wstring& program) const;

private:
    sim::Machine& machine_;
    std::function<void(std::uint32_t, const sim::DialogState&)> before_;
    std::set<std::uint32_t> shown_;  // the processes whose window was visible at some moment
};

}  // namespace simpc
