// Files of the source tree that the tests read as shipped: the settings template, the campaign machines.
#pragma once

#include <string>

namespace tests {

// The path of `relative` (as "resources/VLM473xFWUpg.ini") in the source tree this test program was built from.
std::string SourcePath(const std::string& relative);

}  // namespace tests
