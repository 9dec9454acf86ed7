/*
 * Cuts the program name off a raw command line by moving one pointer over it: "C:\a b.exe" /s
 * leaves /s.
 */
#include "os/win32/command_line.h"

namespace os::win32 {

std::wstring argumentsOf(const wchar_t* commandLine) {
    if (commandLine == nullptr) return {};
    const wchar_t* p = commandLine;
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p > L' ') ++p;
    }
    while (*p != L'\0' && *p <= L' ') ++p;
    return p;
}

}  // namespace os::win32
