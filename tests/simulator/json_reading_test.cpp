// The checked readers of hand-written JSON: whole numbers within their destination's range, a nesting
// limit while parsing, and excerpts of values for error messages that never recurse.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "sim/machine/json_number.h"
#include "sim/machine/json_text.h"

namespace {

using nlohmann::json;

// One JSON text with the result expected from reading it as two different types. The optionals
// hold 64-bit values so that one table can state the results for both.
struct NumberCase {
    const char* name;
    const char* json;
    std::optional<std::int64_t> asInt16;    // nullopt: refused
    std::optional<std::uint64_t> asUint32;  // nullopt: refused
};

class WholeNumberTest : public ::testing::TestWithParam<NumberCase> {};

// Turns a refusal into nullopt so that the table can compare it. Only JsonNumberError is handled
// here; an exception of an unrelated type leaves the function and fails the test.
template <class T>
std::optional<T> Read(const char* text) {
    try {
        return sim::WholeNumber<T>(json::parse(text), "field");
    } catch (const sim::JsonNumberError& e) {
        const std::string message = e.what();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix check. The rest of the message depends on T and on the value, and is left out.
        EXPECT_EQ(message.rfind("field: expected a whole number from ", 0), 0u) << message;
        return std::nullopt;
    }
}

TEST_P(WholeNumberTest, TakesOnlyWholeNumbersThatFit) {
    const auto& c = GetParam();
    const auto i16 = Read<std::int16_t>(c.json);
    const auto u32 = Read<std::uint32_t>(c.json);
    // These must be ASSERT, not EXPECT: once both sides agree on having a value, the expected
    // optional can be dereferenced below.
    ASSERT_EQ(i16.has_value(), c.asInt16.has_value());
    ASSERT_EQ(u32.has_value(), c.asUint32.has_value());
    if (i16) {
        EXPECT_EQ(*i16, *c.asInt16);
    }
    if (u32) {
        EXPECT_EQ(*u32, *c.asUint32);
    }
}

// The rows sit around the edges of both types. 4294967298 is 2^32 + 2, so a plain cast to 32 bits
// would give 2 instead of a refusal. 2.4576e4 and 7.0 are parsed as floating point yet accepted,
// because their value is whole. The lambda makes each row's name part of the test name, so names
// must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Values, WholeNumberTest,
    ::testing::Values(NumberCase{"Zero", "0", 0, 0u}, NumberCase{"Small", "24576", 24576, 24576u},
                      NumberCase{"WrittenAsReal", "2.4576e4", 24576, 24576u},
                      NumberCase{"WrittenWithPoint", "7.0", 7, 7u}, NumberCase{"NegativeZero", "-0.0", 0, 0u},
                      NumberCase{"Negative", "-1", -1, std::nullopt},
                      NumberCase{"Int16Lowest", "-32768", -32768, std::nullopt},
                      NumberCase{"BelowInt16", "-32769", std::nullopt, std::nullopt},
                      NumberCase{"Uint32Highest", "4294967295", std::nullopt, 4294967295u},
                      NumberCase{"WrapsToTwo", "4294967298", std::nullopt, std::nullopt},
                      NumberCase{"Uint64Highest", "18446744073709551615", std::nullopt, std::nullopt},
                      NumberCase{"BeyondUint64", "40777777777777779096", std::nullopt, std::nullopt},
                      NumberCase{"Huge", "1e30", std::nullopt, std::nullopt},
                      NumberCase{"HugeNegative", "-1e30", std::nullopt, std::nullopt},
                      NumberCase{"Fraction", "0.5", std::nullopt, std::nullopt},
                      NumberCase{"Int64Lowest", "-9223372036854775808", std::nullopt, std::nullopt},
                      NumberCase{"Text", "\"12\"", std::nullopt, std::nullopt},
                      NumberCase{"Boolean", "true", std::nullopt, std::nullopt},
                      NumberCase{"Null", "null", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WholeNumber, NamesTheFieldTheRangeAndTheValue) {
    try {
        // The last two arguments narrow the range below what the type allows, and the message must
        // quote them rather than the limits of uint32_t.
        sim::WholeNumber<std::uint32_t>(json::parse("99999999999"), "hub controller hub1: size", 134, 65535);
        FAIL() << "accepted";
    } catch (const sim::JsonNumberError& e) {
        EXPECT_STREQ(e.what(), "hub controller hub1: size: expected a whole number from 134 to 65535, found 99999999999");
    }
}

TEST(WholeNumber, KeepsTheWholeRangeOfSixtyFourBits) {
    // A double cannot hold every 64-bit integer: UINT64_MAX would round up to 2^64. Exact results
    // here show that integers are not passed through floating point.
    EXPECT_EQ(sim::WholeNumber<std::int64_t>(json::parse("-9223372036854775808"), "f"), INT64_MIN);
    EXPECT_EQ(sim::WholeNumber<std::uint64_t>(json::parse("18446744073709551615"), "f"), UINT64_MAX);
    // Both bounds are inclusive: a range of 5 to 5 still admits 5.
    EXPECT_EQ(sim::WholeNumber<std::uint64_t>(json::parse("5"), "f", 5, 5), 5u);
    EXPECT_THROW(sim::WholeNumber<std::uint64_t>(json::parse("4"), "f", 5, 9), sim::JsonNumberError);
}

struct TextCase {
    const char* text;
    std::optional<std::uint16_t> expected;
};

class WholeNumberTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(WholeNumberTextTest, TakesDecimalDigitsOnly) {
    const auto& c = GetParam();
    if (c.expected) {
        EXPECT_EQ(sim::WholeNumberText<std::uint16_t>(c.text, "part"), *c.expected);
    } else {
        EXPECT_THROW(sim::WholeNumberText<std::uint16_t>(c.text, "part"), sim::JsonNumberError);
    }
}

// Leading zeros are accepted, signs and spaces are not. 99999 has as many digits as 65535, so
// counting digits would not catch it, and the last text exceeds even 64 bits.
INSTANTIATE_TEST_SUITE_P(Texts, WholeNumberTextTest,
                         ::testing::Values(TextCase{"0", 0}, TextCase{"65535", 65535}, TextCase{"007", 7},
                                           TextCase{"65536", std::nullopt}, TextCase{"99999", std::nullopt},
                                           TextCase{"-1", std::nullopt}, TextCase{"+1", std::nullopt},
                                           TextCase{" 1", std::nullopt}, TextCase{"", std::nullopt},
                                           TextCase{"99999999999999999999999", std::nullopt}));

// Gives depth arrays inside one another, the innermost empty: Nested(3) is "[[[]]]".
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJson, RefusesNestingPastTheLimitWithoutCrashing) {
    // The limit itself is still accepted; only deeper nesting is refused.
    EXPECT_NO_THROW(sim::ParseJson(Nested(sim::kMaxJsonDepth), "f.json"));
    try {
        sim::ParseJson("{\"files\": " + Nested(100000) + "}", "f.json");
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "f.json: nested deeper than 64 levels");
    }
    // The JSON library's own parse error does not derive from std::runtime_error, so truncated
    // text must reach the caller as a different exception.
    EXPECT_THROW(sim::ParseJson("{\"a\": ", "f.json"), std::runtime_error);
}

TEST(JsonExcerpt, IsBoundedAndBuiltWithoutRecursion) {
    // Built in a loop: the value is far deeper than any recursion over it could go.
    json deep = json::array();
    // Points at the array that receives the next child. Each array gets just one element and is
    // not touched again, so the pointer stays valid.
    json* innermost = &deep;
    for (int i = 0; i < 200000; ++i) {
        innermost->push_back(json::array());
        innermost = &innermost->back();
    }
    const std::string excerpt = sim::JsonExcerpt(deep);
    // The limit counts characters of the value; the dots come on top of it.
    EXPECT_EQ(excerpt, std::string(sim::kJsonExcerptChars, '[') + "...");

    EXPECT_EQ(sim::JsonExcerpt(json::parse(R"({"a": [1, "x", null], "b": {}})")), R"({"a":[1,"x",null],"b":{}})");
    // The opening quote uses up one character of the limit, hence the minus one, and a cut string
    // gets no closing quote.
    EXPECT_EQ(sim::JsonExcerpt(json(std::string(1000, 'z'))), "\"" + std::string(sim::kJsonExcerptChars - 1, 'z') + "...");
}

}  // namespace
