/*
 * Turns a JSON value or a run of digits into a sign and a 64-bit magnitude, one form that spans
 * both INT64_MIN and UINT64_MAX. The caller tests that form with InRange before narrowing it to
 * its own type. What is no such number comes back empty, and the error text then quotes the
 * original value as a short JSON excerpt.
 */
#include "sim/machine/json_number.h"

#include <cmath>
#include <stdexcept>

#include "sim/machine/json_text.h"

namespace sim::json_number_detail {

namespace {
// Every whole double below this magnitude converts to a 64-bit integer exactly.
constexpr double kTwoTo63 = 9223372036854775808.0;
}  // namespace

std::optional<Whole> WholeFromJson(const nlohmann::json& value) {
    // Tested first because is_number_integer() is true for unsigned values too, and a value above
    // INT64_MAX would not survive being read as signed.
    if (value.is_number_unsigned()) return Whole{false, value.get<std::uint64_t>()};
    if (value.is_number_integer()) {
        const std::int64_t v = value.get<std::int64_t>();
        // The magnitude of a negative number computed without overflowing at INT64_MIN.
        if (v < 0) return Whole{true, static_cast<std::uint64_t>(-(v + 1)) + 1};
        return Whole{false, static_cast<std::uint64_t>(v)};
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // Must precede the cast, which is undefined for a double that does not fit. 24576.0
        // passes, 0.5 and NaN do not.
        if (!std::isfinite(v) || std::trunc(v) != v || std::fabs(v) >= kTwoTo63) return std::nullopt;
        return Whole{v < 0, static_cast<std::uint64_t>(std::fabs(v))};
    }
    return std::nullopt;
}

std::optional<Whole> WholeFromDigits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // True when v * 10 + digit would pass the maximum, found without overflowing: after
        // 1844674407370955161 a 5 still fits, a 6 does not.
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return Whole{false, v};
}

bool InRange(const Whole& whole, std::int64_t min, std::uint64_t max) {
    if (whole.negative) {
        if (min >= 0) return false;
        // For -128 this is 127 + 1 = 128; negating min directly would overflow at INT64_MIN.
        const std::uint64_t lowest = static_cast<std::uint64_t>(-(min + 1)) + 1;  // |min|
        return whole.magnitude <= lowest;
    }
    if (min > 0 && whole.magnitude < static_cast<std::uint64_t>(min)) return false;
    return whole.magnitude <= max;
}

void ThrowOutOfRange(std::string_view field, std::int64_t min, std::uint64_t max, const std::string& found) {
    throw JsonNumberError(std::string(field) + ": expected a whole number from " + std::to_string(min) + " to " +
                             std::to_string(max) + ", found " + found);
}

std::string ShownAsJson(const nlohmann::json& value) { return JsonExcerpt(value); }

std::string ShownAsText(std::string_view text) { return JsonExcerpt(nlohmann::json(std::string(text))); }

}  // namespace sim::json_number_detail
