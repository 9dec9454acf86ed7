// Bytes written out by hand in a test: "04 00 AA" is {0x04, 0x00, 0xAA}.
#pragma once

#include <sstream>
#include <string>

#include "os/types.h"

namespace tests {

inline os::Bytes Hex(const std::string& text) {
    std::istringstream in(text);
    os::Bytes out;
    unsigned value = 0;
    while (in >> std::hex >> value) out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

inline os::Bytes Concat(os::Bytes a, const os::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace tests
