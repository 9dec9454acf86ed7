// Shows a simulated program's dialog as text: title, status line and progress bars.
#pragma once

#include <cstdio>
#include <string>

#include "sim/machine.h"

namespace simpc {

class DialogView {
public:
    explicit DialogView(std::FILE* out) : out_(out) {}
    // Prints the dialog when something a person would notice has changed.
    void update(sim::Nanos at, std::uint32_t processId, const sim::DialogState& state);

private:
    std::FILE* out_;
    std::string last_;
    sim::Nanos lastProgressAt_ = 0;
};

std::string Seconds(sim::Nanos at);

}  // namespace simpc
