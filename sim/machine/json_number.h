// Whole numbers read from the JSON that people write by hand or edit (scenario files, saved machines).
//
// A number is taken only when it is whole and lies within the range its destination can hold: 24576,
// 24576.0 and 2.4576e4 are the same number, while -1 for an unsigned field, 4294967298 for a 32-bit one,
// 1e30 or 0.5 are refused with an error that names the field and shows the value, instead of wrapping or
// converting a floating-point value that does not fit (undefined behaviour in C++).
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace sim {

// What the readers below throw; a reader of a larger document catches it to say where the number was.
class JsonNumberError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json_number_detail {

struct Whole {
    bool negative = false;
    std::uint64_t magnitude = 0;  // up to 2^63 when negative
};

// The value as a whole number, when it is one that 64 bits hold.
std::optional<Whole> WholeFromJson(const nlohmann::json& value);
// Decimal digits and nothing else ("12", not "+12", " 12" or "-1").
std::optional<Whole> WholeFromDigits(std::string_view text);
bool InRange(const Whole& whole, std::int64_t min, std::uint64_t max);
[[noreturn]] void ThrowOutOfRange(std::string_view field, std::int64_t min, std::uint64_t max,
                                  const std::string& found);
std::string ShownAsJson(const nlohmann::json& value);
std::string ShownAsText(std::string_view text);

template <class T>
T Checked(const std::optional<Whole>& whole, std::string_view field, T min, T max, const std::string& shown) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "a whole number type");
    const auto low = static_cast<std::int64_t>(min);
    const auto high = static_cast<std::uint64_t>(max);
    if (!whole || min > max || !InRange(*whole, low, high)) ThrowOutOfRange(field, low, high, shown);
    if (whole->negative) return static_cast<T>(-static_cast<std::int64_t>(whole->magnitude - 1) - 1);
    return static_cast<T>(whole->magnitude);
}

}  // namespace json_number_detail

// The JSON value as a T from `min` to `max`; throws JsonNumberError
// "<field>: expected a whole number from <min> to <max>, found <value>" otherwise.
template <class T>
T WholeNumber(const nlohmann::json& value, std::string_view field, T min = std::numeric_limits<T>::min(),
              T max = std::numeric_limits<T>::max()) {
    namespace d = json_number_detail;
    return d::Checked<T>(d::WholeFromJson(value), field, min, max, d::ShownAsJson(value));
}

// The same rule for a number written as decimal digits inside a text (a part of "6.1" or "1.0.5.0").
template <class T>
T WholeNumberText(std::string_view text, std::string_view field, T min = std::numeric_limits<T>::min(),
                  T max = std::numeric_limits<T>::max()) {
    namespace d = json_number_detail;
    return d::Checked<T>(d::WholeFromDigits(text), field, min, max, d::ShownAsText(text));
}

}  // namespace sim
