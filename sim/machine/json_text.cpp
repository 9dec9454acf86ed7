#include "sim/machine/json_text.h"

#include <stdexcept>
#include <vector>

namespace sim {
namespace {

using nlohmann::json;

struct TooDeep {};

template <class Input>
json Parse(Input&& input, const std::string& where) {
    const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
            throw TooDeep{};
        }
        return true;
    };
    try {
        return json::parse(std::forward<Input>(input), limitDepth);
    } catch (const TooDeep&) {
        throw std::runtime_error(where + ": nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    } catch (const json::exception& e) {
        throw std::runtime_error(where + ": not valid JSON (" + e.what() + ")");
    }
}

std::string Scalar(const json& value) {
    if (value.is_string()) {
        // Only the front of a long text is needed; a cut inside a UTF-8 sequence is shown replaced.
        const std::string& text = value.get_ref<const std::string&>();
        return json(text.substr(0, kJsonExcerptChars)).dump(-1, ' ', true, json::error_handler_t::replace);
    }
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

}  // namespace

json ParseJson(std::string_view text, const std::string& where) { return Parse(text, where); }

json ParseJson(std::istream& in, const std::string& where) { return Parse(in, where); }

std::string JsonExcerpt(const json& value) {
    // An explicit stack instead of recursion; every level opened adds a character, so the stack never
    // grows past the excerpt's length.
    struct Level {
        const json* container;
        json::const_iterator next;
        bool first;
    };
    std::string out;
    std::vector<Level> stack;
    auto enter = [&](const json& v) {
        if (v.is_array() || v.is_object()) {
            out += v.is_array() ? '[' : '{';
            stack.push_back({&v, v.cbegin(), true});
        } else {
            out += Scalar(v);
        }
    };
    enter(value);
    while (!stack.empty() && out.size() <= kJsonExcerptChars) {
        Level& level = stack.back();
        if (level.next == level.container->cend()) {
            out += level.container->is_array() ? ']' : '}';
            stack.pop_back();
            continue;
        }
        if (!level.first) out += ',';
        level.first = false;
        if (level.container->is_object()) out += Scalar(json(level.next.key())) + ':';
        const json& child = *level.next;
        ++level.next;
        enter(child);  // may grow the stack: `level` is not used after this
    }
    if (out.size() > kJsonExcerptChars) out = out.substr(0, kJsonExcerptChars) + "...";
    return out;
}

}  // namespace sim
