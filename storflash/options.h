// StorFlash's command line: options found as substrings anywhere in the upper-cased text.
#pragma once

#include <string>

namespace storflash {

struct StorFlashOptions {
    bool bShowHelp = false;  // "/?": nothing else is looked at
    bool bSilent = false;    // "/S"
    bool bCheckFW = false;   // "/C:" or "/E:"
    bool bEnableHub = false;  // "/E:" (only when "/C:" is absent)
    std::wstring strChkFWVersion;
    std::wstring strRemaining;  // the text with the options recognised so far taken out
};

// The command line as the application hands it to the dialog: its parts between tabs and line feeds,
// joined.
std::wstring JoinCommandLine(const std::wstring& commandLine);

// `text` is the upper-cased command line. "/S" is taken out wherever it stands; "/C:" (else "/E:") takes
// the 15 characters that start at it out, and the rest of them, trimmed, is the version.
StorFlashOptions ParseStorFlashOptions(const std::wstring& text);

}  // namespace storflash
