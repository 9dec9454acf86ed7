// JSON texts that come from outside the simulator (scenario files, saved machines), read and shown so
// that no text can make the simulator recurse without bound: nesting is limited while parsing, and a
// value quoted in an error message is an excerpt built without recursion.
#pragma once

#include <cstddef>
#include <istream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sim {

// Far deeper than any scenario or saved machine; shallow enough that copying, comparing or dumping a
// parsed value can never exhaust the stack.
constexpr int kMaxJsonDepth = 64;
// How much of a value an error message quotes.
constexpr std::size_t kJsonExcerptChars = 80;

// The JSON text; throws std::runtime_error "<where>: not valid JSON (...)" or "<where>: nested deeper
// than 64 levels".
nlohmann::json ParseJson(std::string_view text, const std::string& where);
nlohmann::json ParseJson(std::istream& in, const std::string& where);

// At most kJsonExcerptChars of the value's JSON form, "..." marking a cut.
std::string JsonExcerpt(const nlohmann::json& value);

}  // namespace sim
