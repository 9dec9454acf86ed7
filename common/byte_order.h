// Reading and writing numbers in byte buffers that cross a device boundary: little-endian for the USB
// structures and the filter driver's requests, big-endian for SCSI command blocks and their data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace common {

inline void PutLe16(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* at, std::uint32_t v) {
    PutLe16(at, v);
    PutLe16(at + 2, v >> 16);
}
inline void PutLe64(std::uint8_t* at, std::uint64_t v) {
    PutLe32(at, static_cast<std::uint32_t>(v));
    PutLe32(at + 4, static_cast<std::uint32_t>(v >> 32));
}
inline std::uint16_t GetLe16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }
inline std::uint32_t GetLe32(const std::uint8_t* at) {
    return GetLe16(at) | (static_cast<std::uint32_t>(GetLe16(at + 2)) << 16);
}
inline std::uint64_t GetLe64(const std::uint8_t* at) {
    return GetLe32(at) | (static_cast<std::uint64_t>(GetLe32(at + 4)) << 32);
}

inline void PutBe16(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 8);
    at[1] = static_cast<std::uint8_t>(v);
}
inline void PutBe32(std::uint8_t* at, std::uint32_t v) {
    PutBe16(at, v >> 16);
    PutBe16(at + 2, v);
}
inline std::uint16_t GetBe16(const std::uint8_t* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }
inline std::uint32_t GetBe32(const std::uint8_t* at) {
    return (static_cast<std::uint32_t>(GetBe16(at)) << 16) | GetBe16(at + 2);
}

}  // namespace common
