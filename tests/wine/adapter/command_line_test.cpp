/*
 * Checks how the program name is cut from a raw command line. A quoted name ends at its closing
 * quote, an unquoted one at the first blank or tab.
 */
#include <gtest/gtest.h>

#include "os/win32/command_line.h"

namespace {

struct Case {
    const wchar_t* commandLine;
    const wchar_t* arguments;
};

class CommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, ProgramNameAndTheBlanksAfterItAreSkipped) {
    EXPECT_EQ(os::win32::argumentsOf(GetParam().commandLine), GetParam().arguments);
}

// Blanks inside and after the arguments are kept. A quote that is never closed makes the whole
// rest the program name, so no arguments remain.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLineTest,
    testing::Values(Case{L"\"C:\\Temp\\VLM473xFW\\HubFlash.exe\" /s 130509_03_45_01", L"/s 130509_03_45_01"},
                    Case{L"\"C:\\dir with blanks\\HubFlash.exe\"/S", L"/S"},
                    Case{L"HubFlash.exe /V 2109 /A", L"/V 2109 /A"},
                    Case{L"C:\\x\\HubFlash.exe\t/F  Maker Name\t", L"/F  Maker Name\t"},
                    Case{L"HubFlash.exe   ", L""}, Case{L"HubFlash.exe", L""},
                    Case{L"\"C:\\unterminated /S", L""}, Case{L"", L""}));

TEST(ArgumentsOfTest, NoCommandLineAtAll) { EXPECT_EQ(os::win32::argumentsOf(nullptr), L""); }

}  // namespace
