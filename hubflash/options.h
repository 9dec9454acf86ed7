// HubFlash's command-line options, read from the upper-cased command line in a fixed order. An option is
// recognised only where it begins the text or follows a blank or tab (its first such place counts), so a
// file name or value that holds "/" and an option letter keeps its meaning. A value ends where the next
// option begins, or sooner where the option says so; /U, read last, takes the rest of the text. Once
// handled, an option leaves the working text with its value, at each place where it begins a word and
// nowhere else, so that later options do not see it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hubflash {

struct CommandLineOptions {
    bool bShowHelp = false;           // /?
    bool bMPMode = false;             // /M
    bool bSilent = false;             // /S
    bool bAutoMode = false;           // /A
    bool bOutputVersionFile = false;  // /O
    std::optional<std::wstring> strVID;         // /V: at most 5 characters from 2 after the option, trimmed
    std::optional<std::wstring> strPID30;       // /P3: at most 4 characters from 4 after the option, trimmed
    std::optional<std::wstring> strPID20;       // /P2
    std::optional<std::wstring> strManuString;  // /F: to the next "/", trimmed
    std::optional<std::uint8_t> ucHubNumber;    // /N: to the next "/", hexadecimal
    std::optional<int> iMessageLevel;           // /DBG: to the next option, hexadecimal, low byte
    bool bCompareSerialNumber = false;          // /I
    bool bExportFW = false;                     // /E
    bool bCheckFWVersion = false;               // /C
    std::wstring strChkCurFileFWVer;            // its version up to the next option, underscores removed;
                                                // empty when missing
    // /U: given, and its value (trimmed, every "./" removed when it begins with one); empty when missing.
    // With /E the value is not read.
    bool bAssignFWFile = false;
    std::wstring strFWFile;
    std::wstring strWorkingText;  // what is left of the command line
};

// Reads the options of a command line (upper-cased here first, as the program does).
CommandLineOptions ParseCommandLineOptions(std::wstring_view commandLine);

}  // namespace hubflash
