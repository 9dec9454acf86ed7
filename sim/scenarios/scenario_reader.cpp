#include "sim/scenarios/scenario_reader.h"

#include <cstdio>

#include "sim/scenarios/scenario.h"

namespace sim {

void ReadStrings(const Reader& r, const json& j, std::map<int, std::wstring>& strings) {
    if (!j.is_object()) r.bad("strings: expected an object of index: text");
    for (const auto& item : j.items()) {
        const std::uint32_t index = r.number(json(item.key()), "string index");
        if (index < 1 || index > 255) r.bad("string index " + item.key() + " is not 1 to 255");
        strings[static_cast<int>(index)] = Widen(r.text(item.value(), "string"));
    }
}

json StringsToJson(const std::map<int, std::wstring>& strings) {
    json out = json::object();
    for (const auto& [index, text] : strings) out[std::to_string(index)] = Narrow(text);
    return out;
}

std::string HexText(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

double Millis(Nanos t) { return static_cast<double>(t) / kMillisecond; }

json OccasionToJson(const FaultOccasion& occasion) {
    if (occasion.nth() != 0) return occasion.nth();
    return occasion.every();
}

void PutWindow(json& rule, const FaultWindow& window) {
    rule["skip"] = window.skip;
    rule["times"] = window.times;
}

}  // namespace sim
