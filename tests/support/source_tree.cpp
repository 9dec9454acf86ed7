/*
 * Prefixes a relative path with SOURCE_DIR and a slash.
 */
#include "tests/support/source_tree.h"

namespace tests {

std::string SourcePath(const std::string& relative) { return std::string(SOURCE_DIR) + "/" + relative; }

}  // namespace tests
