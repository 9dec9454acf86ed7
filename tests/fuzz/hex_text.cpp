// Hexadecimal text as the options and version parts are read: digit by digit, modulo 2^32. Any text
// splits into two parts whose values combine into the whole's, and a text of hexadecimal digits reads
// as the C library reads it.
#include <cstdlib>
#include <string>

#include "common/hex_text.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t split = data[0];
    const std::wstring text = fuzz::WideText(data + 1, size - 1);
    const std::uint32_t whole = common::ParseHexText(text);

    const std::size_t at = split < text.size() ? split : text.size();
    std::uint32_t scale = 1;
    for (std::size_t i = at; i < text.size(); ++i) scale *= 16;
    const std::uint32_t front = common::ParseHexText(std::wstring_view(text).substr(0, at));
    const std::uint32_t back = common::ParseHexText(std::wstring_view(text).substr(at));
    FUZZ_CHECK(whole == static_cast<std::uint32_t>(front * scale + back));

    std::string digits;
    for (wchar_t c : text) {
        if ((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')) digits.push_back(static_cast<char>(c));
    }
    if (!digits.empty() && digits.size() == text.size() && digits.size() <= 8) {
        FUZZ_CHECK(whole == std::strtoul(digits.c_str(), nullptr, 16));
    }
    return 0;
}
