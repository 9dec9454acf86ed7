// Which occurrence of a device's event a fault hits: none, every one, or only the n-th of its kind since the
// machine started (1-based). A scenario writes it as false, true or n.
#pragma once

#include <cstdint>

namespace sim {

class FaultOccasion {
public:
    FaultOccasion() = default;
    // A scenario's true (every occurrence) or false (none).
    FaultOccasion(bool every) : every_(every) {}  // NOLINT(google-explicit-constructor)
    static FaultOccasion Nth(std::uint32_t n) {
        FaultOccasion o;
        o.nth_ = n;
        return o;
    }

    // Whether the occurrence that is the `count`-th of its kind is hit.
    bool hits(std::uint64_t count) const { return every_ || (nth_ != 0 && count == nth_); }
    explicit operator bool() const { return every_ || nth_ != 0; }
    bool every() const { return every_; }
    std::uint32_t nth() const { return nth_; }  // 0: none, or every one

private:
    bool every_ = false;
    std::uint32_t nth_ = 0;
};

}  // namespace sim
