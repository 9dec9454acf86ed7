// Texts printed for people whatever bytes they hold: shown whole, control characters escaped.
#include "sim/machine/printable_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs sim::PrintableText over a table of texts and checks the escaped result, then checks that
// sim::PrintText writes text to a stream by its length, not up to the first NUL.
struct TextCase {
    const char* name;
    std::string text;
    bool keepLineBreaks;
    std::string shown;
};

class PrintableTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PrintableTextTest, ShowsEveryByte) {
    EXPECT_EQ(sim::PrintableText(GetParam().text, GetParam().keepLineBreaks), GetParam().shown);
}

// Only the line feed can be kept: with keepLineBreaks set, "a\nb\r\n" still has its carriage
// return shown as \x0D. Bytes from 0x80 up pass through, so UTF-8 stays readable.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintableTextTest,
    ::testing::Values(TextCase{"Plain", "serial \"AB12\" C:\\Velmora", false, "serial \"AB12\" C:\\Velmora"},
                      TextCase{"NulInTheMiddle", std::string("AB\0CD", 5), false, "AB\\x00CD"},
                      TextCase{"Controls", "\x1B[2J\t\r\x7F", false, "\\x1B[2J\\x09\\x0D\\x7F"},
                      TextCase{"LineBreakEscaped", "a\nb", false, "a\\x0Ab"},
                      TextCase{"LineBreakKept", "a\nb\r\n", true, "a\nb\\x0D\n"},
                      TextCase{"Utf8Untouched", "Velmora \xC3\xA9", false, "Velmora \xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintText, WritesPastANul) {
    char* buffer = nullptr;
    std::size_t size = 0;
    // The buffer and size are settled only once the stream is closed, and the buffer is then the
    // caller's to free.
    std::FILE* out = open_memstream(&buffer, &size);
    sim::PrintText(out, std::string("serial \"AB\0CD\"\nnext line\n", 25));
    std::fclose(out);
    const std::string printed(buffer, size);
    std::free(buffer);
    EXPECT_EQ(printed, "serial \"AB\\x00CD\"\nnext line\n");
}

}  // namespace
