// Fuzz input bytes in the forms the readers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Windows' wide text: little-endian 16-bit units (an odd last byte is dropped).
inline std::wstring WideText(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    text.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    return text;
}

inline std::string NarrowText(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
