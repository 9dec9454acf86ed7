// The command line as a program receives it in its WinMain: without the program name.
#pragma once

#include <string>

namespace os::win32 {

// Skips the program name (a quoted name up to its closing quote, otherwise up to the first blank or
// control character) and the blanks after it, as the C runtime does for WinMain's command line.
std::wstring argumentsOf(const wchar_t* commandLine);

}  // namespace os::win32
