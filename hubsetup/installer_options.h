// HubSetup's command line: the few options the installer acts on itself. Everything else reaches
// HubFlash unchanged.
#pragma once

#include <optional>
#include <string>

namespace hubsetup {

struct InstallerOptions {
    bool bOutputVersionFile = false;  // "/o": fetch HubFlash's version file
    bool bSilent = false;             // "/s": no message box at all
    bool bKeepFilterDriver = false;   // "/un": the driver installed by this run stays
    std::optional<int> debugLevel;    // "/dbg": the debug-output level
    bool createBin = false;           // "/bin": build a customised firmware package instead
    // What later options are searched in and what HubFlash receives: the whole command line, or what
    // follows "/un" and its separator.
    std::wstring workingCommandLine;
};

// Options are found by a case-sensitive search for either of their two spellings anywhere in the text.
InstallerOptions ParseInstallerOptions(const std::wstring& commandLine);

// Where an option given in either spelling begins; npos when it is absent.
std::size_t FindEitherSpelling(const std::wstring& text, const wchar_t* lower, const wchar_t* upper);

}  // namespace hubsetup
