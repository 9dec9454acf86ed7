// Reading the simulated PC's scenario files: one reader per part, which throws std::runtime_error naming
// the part and the fault, and the text forms shared by readers and writers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "sim/devices/fault_occasion.h"
#include "sim/devices/fault_window.h"
#include "sim/devices/hub_firmware.h"
#include "sim/machine/json_number.h"
#include "sim/machine/json_text.h"
#include "sim/machine/scheduler.h"

namespace sim {

using nlohmann::json;

// A simulated year: longer than any run may last (a simulated day), far from overflowing the clock.
constexpr std::uint64_t kMaxTimingMs = 365ull * 24 * 3600 * 1000;

class Reader {
public:
    explicit Reader(std::string where) : where_(std::move(where)) {}

    [[noreturn]] void bad(const std::string& what) const { throw std::runtime_error(where_ + ": " + what); }
    const std::string& where() const { return where_; }

    void onlyKeys(const json& object, std::initializer_list<const char*> keys) const {
        if (!object.is_object()) bad("expected an object, found " + JsonExcerpt(object));
        for (const auto& item : object.items()) {
            bool known = false;
            for (const char* k : keys) known = known || item.key() == k;
            if (!known) bad("unknown key \"" + item.key() + "\"");
        }
    }

    // A JSON number, or a text: "0x.." hexadecimal, otherwise decimal (or hexadecimal when `hex`).
    std::uint32_t number(const json& j, const char* name, bool hex = false) const {
        if (j.is_number()) return WholeNumber<std::uint32_t>(j, where_ + ": " + name);
        if (!j.is_string()) bad(std::string(name) + ": expected a number, found " + JsonExcerpt(j));
        std::string text = j.get<std::string>();
        int base = hex ? 16 : 10;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            text = text.substr(2);
            base = 16;
        }
        // Digits only: the C library would also take a sign, and "-18446744073709551615" would wrap to 1.
        const bool digits = !text.empty() && text.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos;
        std::size_t used = 0;
        unsigned long long v = 0;
        try {
            if (digits) v = std::stoull(text, &used, base);
        } catch (const std::exception&) {
            used = 0;
        }
        if (!digits || used != text.size() || v > 0xFFFFFFFFull) bad(std::string(name) + ": bad number \"" + j.get<std::string>() + "\"");
        return static_cast<std::uint32_t>(v);
    }

    std::uint16_t number16(const json& j, const char* name, bool hex = false) const {
        const std::uint32_t v = number(j, name, hex);
        if (v > 0xFFFF) bad(std::string(name) + ": more than 16 bits");
        return static_cast<std::uint16_t>(v);
    }

    // Fractions allowed; capped so that no time computed from it can overflow.
    Nanos millis(const json& j, const char* name) const {
        if (!j.is_number() || !(j.get<double>() >= 0 && j.get<double>() <= kMaxTimingMs)) {
            bad(std::string(name) + ": expected milliseconds from 0 to " + std::to_string(kMaxTimingMs) + ", found " +
                JsonExcerpt(j));
        }
        return static_cast<Nanos>(std::llround(j.get<double>() * kMillisecond));
    }

    FirmwareVersion version(const json& j, const char* name) const {
        const auto v = j.is_string() ? ParseVersionText(j.get<std::string>()) : std::nullopt;
        if (!v) bad(std::string(name) + ": a version is 12 hexadecimal digits, found " + JsonExcerpt(j));
        return *v;
    }

    // true (every occurrence), false (none) or n, the n-th occurrence from 1.
    FaultOccasion occasion(const json& j, const char* name) const {
        if (j.is_boolean()) return FaultOccasion(j.get<bool>());
        const std::uint32_t n = number(j, name);
        if (n == 0) bad(std::string(name) + ": true, false or the occurrence from 1");
        return FaultOccasion::Nth(n);
    }

    // A fault rule's window: its "skip" and "times", where given.
    void window(const json& rule, FaultWindow& window) const {
        if (rule.contains("skip")) window.skip = number(rule.at("skip"), "skip");
        if (rule.contains("times")) window.times = number(rule.at("times"), "times");
    }

    std::string text(const json& j, const char* name) const {
        if (!j.is_string()) bad(std::string(name) + ": expected a text, found " + JsonExcerpt(j));
        return j.get<std::string>();
    }

private:
    std::string where_;
};

void ReadStrings(const Reader& r, const json& j, std::map<int, std::wstring>& strings);
json StringsToJson(const std::map<int, std::wstring>& strings);
std::string HexText(std::uint32_t value, int digits);
double Millis(Nanos t);
// The form Reader::occasion reads back.
json OccasionToJson(const FaultOccasion& occasion);
// Puts a fault rule's window into the rule, as Reader::window reads it back.
void PutWindow(json& rule, const FaultWindow& window);

}  // namespace sim
