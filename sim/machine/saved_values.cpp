/*
 * Converts single values between JSON and the machine's types and checks them on the way in. The
 * readers take `what`, the place where the value stands, and a value of the wrong shape ends in
 * Bad with that text in front. Byte images go through SparseBytes, which leaves long stretches of
 * zeros out, and FromSparseBytes, which lays the runs over zeros again.
 */
#include "sim/machine/saved_values.h"

#include <cstdio>
#include <stdexcept>

#include "sim/machine/json_text.h"
#include "sim/scenarios/scenario.h"

namespace sim::saved {

using nlohmann::json;

namespace {
// Non-zero bytes closer together than this share one run of hex text.
constexpr std::size_t kSparseGap = 8;
}  // namespace

// Always throws, so callers go on after a check without returning.
void Bad(const std::string& what) { throw std::runtime_error(what); }

std::string ToHex(const std::uint8_t* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0xF];
    }
    return out;
}

os::Bytes FromHex(const json& j, const std::string& what) {
    if (!j.is_string()) Bad(what + ": expected hexadecimal text, found " + JsonExcerpt(j));
    const std::string& text = j.get_ref<const std::string&>();
    // With both tests passed, the loop can take two digits at a time, and stoul meets no sign,
    // space or half byte.
    if (text.size() % 2 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        Bad(what + ": \"" + text.substr(0, 40) + "\" is not bytes in hexadecimal");
    }
    os::Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Nanos Time(const json& j, const std::string& what) { return Number<Nanos>(j, what, kLatestSavedTime); }

// Null stands for "no time", as the overload below writes it.
std::optional<Nanos> OptionalTime(const json& j, const std::string& what) {
    if (j.is_null()) return std::nullopt;
    return Time(j, what);
}

json OptionalTime(const std::optional<Nanos>& t) { return t ? json(*t) : json(nullptr); }

bool Flag(const json& j, const std::string& what) {
    if (!j.is_boolean()) Bad(what + ": expected true or false, found " + JsonExcerpt(j));
    return j.get<bool>();
}

std::wstring Text(const json& j, const std::string& what) {
    if (!j.is_string()) Bad(what + ": expected a text, found " + JsonExcerpt(j));
    return Widen(j.get<std::string>());
}

const json& List(const json& j, const std::string& what) {
    if (!j.is_array()) Bad(what + ": expected an array, found " + JsonExcerpt(j));
    return j;
}

json TextList(const std::set<std::wstring>& texts) {
    json out = json::array();
    for (const auto& t : texts) out.push_back(Narrow(t));
    return out;
}

json SparseBytes(const os::Bytes& bytes) {
    json out = json::object();
    std::size_t a = 0;
    while (a < bytes.size()) {
        if (bytes[a] == 0) {
            ++a;
            continue;
        }
        // `end` stays one past the last non-zero byte, so zeros that close a run are not written.
        // The bytes 05 00 00 07 followed by eight zeros give the run "05000007". Seven zeros
        // between two non-zero bytes stay inside a run; eight split it.
        std::size_t end = a + 1, zeros = 0;
        for (std::size_t i = end; i < bytes.size() && zeros < kSparseGap; ++i) {
            zeros = bytes[i] == 0 ? zeros + 1 : 0;
            if (bytes[i] != 0) end = i + 1;
        }
        char address[24];
        // At least four hexadecimal digits, more when needed: 18 becomes "0012" and 262144 becomes
        // "40000".
        std::snprintf(address, sizeof address, "%04zX", a);
        out[address] = ToHex(bytes.data() + a, end - a);
        a = end;
    }
    return out;
}

// The text does not show how many zeros ended the image, so the caller must supply its size.
os::Bytes FromSparseBytes(const json& j, std::size_t size, const std::string& what) {
    if (!j.is_object()) Bad(what + ": expected an object of address: hex bytes");
    os::Bytes bytes(size, 0);
    for (const auto& item : j.items()) {
        const std::string& key = item.key();
        // Eight digits at most keep the address within 32 bits, which an unsigned long can hold on
        // any platform.
        if (key.empty() || key.size() > 8 || key.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            Bad(what + ": \"" + key + "\" is not an address");
        }
        const std::size_t address = std::stoul(key, nullptr, 16);
        const os::Bytes run = FromHex(item.value(), what + " at " + key);
        // Subtracting after the first test avoids a sum that could overflow. With size 16 and
        // address 14, two bytes fit and three are refused.
        if (address > size || run.size() > size - address) Bad(what + " at " + key + ": runs past the end");
        std::copy(run.begin(), run.end(), bytes.begin() + address);
    }
    return bytes;
}

}  // namespace sim::saved
