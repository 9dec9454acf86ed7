// Fuzz input bytes in the forms the readers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace fuzz {

// Windows' wide text: little-endian 16-bit units (an odd last byte is dropped).
inline std::wstring WideText(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    text.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    return text;
}

// A buffer on the heap of exactly `size` bytes (one when none are asked for), so that AddressSanitizer sees
// any byte past it.
inline std::unique_ptr<std::uint8_t[]> ExactBuffer(std::size_t size, std::uint8_t fill = 0) {
    auto buffer = std::make_unique<std::uint8_t[]>(size ? size : 1);
    std::memset(buffer.get(), fill, size ? size : 1);
    return buffer;
}

inline std::string NarrowText(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
