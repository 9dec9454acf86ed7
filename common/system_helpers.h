// Registry, file-version and system helpers that the update programs share: one 32-bit registry value
// under HKEY_LOCAL_MACHINE, the filter driver's registration, a file's version text, a text passed
// through the system code page, the WOW64 test, the Windows version class and the switching off of
// file-system redirection.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/debug_log.h"
#include "common/message_box_function.h"
#include "os/system.h"

namespace common {

// The USB device class, whose "UpperFilters" names the hub filter driver once it is installed.
constexpr wchar_t kUsbClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}";
constexpr wchar_t kUpperFiltersValue[] = L"UpperFilters";
constexpr wchar_t kFilterServiceName[] = L"VLMRFILTER";

// Windows version classes (ucGetOSVersionClass); 1 is any other Windows 5 (2000, Server 2003).
enum : std::uint8_t {
    kOsClassUnknown = 0,
    kOsClassWindows5 = 1,
    kOsClassWindowsXP = 2,
    kOsClassVista = 4,
    kOsClassWindows7 = 8,
    kOsClassWindows8 = 16,
    kOsClassWindows81 = 17,
};

class SystemHelpers {
public:
    // `owner` names the class in log lines ("Utility" gives "Utility::bRegistryReadWrite"; none gives
    // "bRegistryReadWrite").
    SystemHelpers(os::System& system, DebugLog& log, std::string owner);

    // Writing (bWrite non-zero): the DWORD composed of the first `count` units, unit k shifted left by
    // 16 k bits modulo 32 and ORed in. Reading: the non-zero 16-bit units of the stored data, in order, to
    // the front of `units` (as many as fit); the rest of `units` stays as it was.
    bool bRegistryReadWrite(std::span<std::uint16_t> units, const std::wstring& subKey,
                            const std::wstring& valueName, std::uint8_t bWrite, std::uint8_t count);
    // True when "UpperFilters" of the USB class names VLMRFILTER in any letter case. The value's strings
    // are joined without their separators before the search.
    bool bIsInstallVlmrFilterDriverFromRegistry();
    // "a.b.c.d" from the file's version resource; empty when it has none or cannot be read.
    std::wstring vGetFileVersionInfo(const std::wstring& path);
    // The text as the system code page can hold it, cut to 259 bytes; empty when the conversion fails.
    std::wstring WideStrToMultiStr(const std::wstring& text);
    bool IsWow64();
    std::uint8_t ucGetOSVersionClass();

private:
    // HubSetup's helpers are free functions: no owner, no "::".
    std::string name(const char* operation) const { return owner_.empty() ? operation : owner_ + "::" + operation; }
    bool writeValue(std::span<const std::uint16_t> units, const std::wstring& subKey, const std::wstring& valueName,
                    std::uint8_t count);
    bool readValue(std::span<std::uint16_t> units, const std::wstring& subKey, const std::wstring& valueName);

    os::System& system_;
    DebugLog& log_;
    std::string owner_;
};

// Switching file-system redirection off for a 32-bit program on 64-bit Windows, so that the system
// folder names the native one, and back again. Outside WOW64 neither step does anything.
class Wow64Redirection {
public:
    // `operation` names the caller in log lines, such as "Utility::Utility".
    Wow64Redirection(os::System& system, DebugLog& log, std::string operation);

    // Looks up the two switches and turns redirection off; true when it is off now. Each failure is
    // logged and leaves redirection on.
    bool disable();
    // Turns redirection back on when both switches were found by disable(); a failure shows `errorBox`
    // with OK and Cancel buttons.
    void revert(const MessageBoxFunction& errorBox);

private:
    os::System& system_;
    DebugLog& log_;
    std::string operation_;
    bool switchesFound_ = false;
};

}  // namespace common
