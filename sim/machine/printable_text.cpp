/*
 * Makes control characters visible as escapes, byte by byte, and prints text in that form.
 */
#include "sim/machine/printable_text.h"

namespace sim {

std::string PrintableText(std::string_view text, bool keepLineBreaks) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // char may be signed, and a byte such as 0xC3 would then be negative and pass for a
        // control character.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte == 0x7F) && !(keepLineBreaks && c == '\n')) {
            // The byte 0x1B comes out as \x1B, high digit first.
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

void PrintText(std::FILE* out, std::string_view text) {
    const std::string printable = PrintableText(text, true);
    std::fwrite(printable.data(), 1, printable.size(), out);
}

}  // namespace sim
