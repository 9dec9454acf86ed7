// HubFlash's command-line options, read from the upper-cased command line in a fixed order. Each option
// is found by a plain substring search (no word boundaries, the first occurrence counts); once handled,
// its letters and, where it takes one, its value are removed from the working text (every occurrence),
// so that later searches do not see them.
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
    std::optional<std::wstring> strVID;         // /V: 5 characters from 2 after the option, trimmed
    std::optional<std::wstring> strPID30;       // /P3: 4 characters from 4 after the option, trimmed
    std::optional<std::wstring> strPID20;       // /P2
    std::optional<std::wstring> strManuString;  // /F: to the next "/", trimmed
    std::optional<std::uint8_t> ucHubNumber;    // /N: hexadecimal
    std::optional<int> iMessageLevel;           // /DBG: hexadecimal, low byte
    bool bCompareSerialNumber = false;          // /I
    bool bExportFW = false;                     // /E
    bool bCheckFWVersion = false;               // /C
    std::wstring strChkCurFileFWVer;            // its version, underscores removed; empty when missing
    // /U: given, and its value (trimmed, every "./" removed when it begins with one); empty when missing.
    // With /E the value is not read.
    bool bAssignFWFile = false;
    std::wstring strFWFile;
    std::wstring strWorkingText;  // what is left of the command line
};

// Reads the options of a command line (upper-cased here first, as the program does).
CommandLineOptions ParseCommandLineOptions(std::wstring_view commandLine);

}  // namespace hubflash
