// Checks a fact of the shared table (tests/support/windows_facts.h) against the real system.
#pragma once

#include <windows.h>

#include <string>

#include "os/win32/win32_system.h"
#include "tests/support/windows_facts.h"

inline void CheckOnWindows(const facts::Fact& fact, const std::wstring& folder = L"", const std::wstring& key = L"") {
    os::win32::Win32System system;
    facts::Place at{system, folder, key, GetACP()};
    fact.check(at);
}
