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
#include "sim/machine/json_number.h"
#include "sim/machine/scheduler.h"

namespace sim::saved {

[[noreturn]] void Bad(const std::string& what);

std::string ToHex(const std::uint8_t* data, std::size_t size);
os::Bytes FromHex(const nlohmann::json& j, const std::string& what);

// A simulated century: the latest moment a save may hold, so that a run's time limit and every wake-up
// computed from a loaded clock stay far from overflowing it.
constexpr Nanos kLatestSavedTime = 100ull * 365 * 24 * 3600 * 1000 * kMillisecond;

template <class T>
T Number(const nlohmann::json& j, const std::string& what, T max = std::numeric_limits<T>::max()) {
    return WholeNumber<T>(j, what, T{0}, max);
}

// A count the machine goes on counting from (requests, restarts, boots, fault hits ...): at most half its
// type's range, so that no count a machine's life brings can make it wrap.
template <class T>
T Count(const nlohmann::json& j, const std::string& what) {
    return Number<T>(j, what, std::numeric_limits<T>::max() / 2);
}

// A moment of virtual time, at most kLatestSavedTime.
Nanos Time(const nlohmann::json& j, const std::string& what);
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
