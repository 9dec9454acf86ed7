// Values of a saved machine, read strictly: a damaged save must never load as some other machine. Each
// reader throws std::runtime_error naming what it read (`what`) and what it found.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "os/types.h"
#include "sim/scheduler.h"

namespace sim::saved {

[[noreturn]] void Bad(const std::string& what);

std::string ToHex(const std::uint8_t* data, std::size_t size);
os::Bytes FromHex(const nlohmann::json& j, const std::string& what);

template <class T>
T Number(const nlohmann::json& j, const std::string& what, T max = std::numeric_limits<T>::max()) {
    if (!j.is_number_unsigned() || j.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
        Bad(what + ": expected a whole number from 0 to " + std::to_string(max) + ", found " + j.dump());
    }
    return static_cast<T>(j.get<std::uint64_t>());
}

std::optional<Nanos> OptionalTime(const nlohmann::json& j, const std::string& what);
nlohmann::json OptionalTime(const std::optional<Nanos>& t);
bool Flag(const nlohmann::json& j, const std::string& what);
std::wstring Text(const nlohmann::json& j, const std::string& what);
const nlohmann::json& List(const nlohmann::json& j, const std::string& what);
nlohmann::json TextList(const std::set<std::wstring>& texts);

// A byte space that is mostly zero, as runs of non-zero bytes by their start address
// ({"07F0": "121306000201..."}), and back into `size` bytes.
nlohmann::json SparseBytes(const os::Bytes& bytes);
os::Bytes FromSparseBytes(const nlohmann::json& j, std::size_t size, const std::string& what);

}  // namespace sim::saved
