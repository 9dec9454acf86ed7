/*
 * Wraps os::System so that failures come back as false, an empty text or an unknown class.
 * Registry data passes through one decoder that drops zero units: reading a value copies the units
 * out, while the driver check joins them into one text to search. The redirection switch keeps a
 * flag between its two calls, so disable() has to come before revert() on the same object.
 */
#include "common/system_helpers.h"

#include <algorithm>
#include <exception>
#include <new>

#include "common/wide_text.h"
#include "common/wformat.h"
#include "os/registry.h"
#include "os/ui.h"

namespace common {
namespace {

// Key and value names travel in buffers of this many characters, terminator included.
constexpr std::size_t kNameBufferChars = 8192;
// Values are read into a buffer of this many bytes.
constexpr std::uint32_t kValueBufferBytes = 8192;
// WideStrToMultiStr keeps at most this many bytes.
constexpr std::size_t kMultiStrBytes = 259;

// Leaves room for the terminator: a name of 8192 characters or more is cut to 8191 without a
// message.
std::wstring CutName(const std::wstring& text) { return text.substr(0, kNameBufferChars - 1); }

// The stored data as 16-bit little-endian units; an odd last byte forms a unit of its own.
std::wstring NonZeroUnits(const os::Bytes& data) {
    std::wstring units;
    for (std::size_t i = 0; i < data.size(); i += 2) {
        const std::uint16_t unit = static_cast<std::uint16_t>(data[i] | (i + 1 < data.size() ? data[i + 1] << 8 : 0));
        // Terminators and string separators vanish here, and so do zero halves of a DWORD: bytes
        // 05 00 00 00 give the single unit 5, and a stored 0 gives no unit.
        if (unit != 0) units += static_cast<wchar_t>(unit);
    }
    return units;
}

}  // namespace

SystemHelpers::SystemHelpers(os::System& system, DebugLog& log, std::string owner)
    : system_(system), log_(log), owner_(std::move(owner)) {}

bool SystemHelpers::bRegistryReadWrite(std::span<std::uint16_t> units, const std::wstring& subKey,
                                       const std::wstring& valueName, std::uint8_t bWrite, std::uint8_t count) {
    if (bWrite != 0) return writeValue(units, CutName(subKey), CutName(valueName), count);
    return readValue(units, CutName(subKey), CutName(valueName));
}

bool SystemHelpers::writeValue(std::span<const std::uint16_t> units, const std::wstring& subKey,
                               const std::wstring& valueName, std::uint8_t count) {
    const std::string fn = name("bRegistryReadWrite");
    std::uint32_t value = 0;
    const std::size_t composed = std::min<std::size_t>(count, units.size());
    // Units {0x5678, 0x1234} give 0x12345678, and a count of 0 gives 0. A third unit is shifted by
    // 32 % 32 = 0 and ORed into the low half; without the modulo the shift would be undefined for
    // a 32-bit value.
    for (std::size_t k = 0; k < composed; ++k) value |= static_cast<std::uint32_t>(units[k]) << ((16 * k) % 32);

    os::Registry& registry = system_.registry();
    const long created = registry.createKey(subKey);
    if (created != 0) {
        log_.Err(L"\r\n%S:%d: RegCreateKeyEx fail, szSubKeyHub3=%s, dwErrorCode=%d", fn, __LINE__, subKey, created);
        return false;
    }
    // Low byte first, as REG_DWORD is stored: 0x12345678 becomes 78 56 34 12.
    const os::Bytes data = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    bool result = true;
    const long set = registry.setValue(subKey, valueName, os::kRegDword, data);
    if (set != 0) {
        log_.Err(L"\r\n%S:%d: RegSetValueEx fail, lResult%d, Reg[%s], dwErrorCode%d", fn, __LINE__, set, valueName,
                 system_.lastError());
        result = false;
    }
    registry.flushKey(subKey);
    return result;
}

bool SystemHelpers::readValue(std::span<std::uint16_t> units, const std::wstring& subKey,
                              const std::wstring& valueName) {
    os::Registry& registry = system_.registry();
    const long opened = registry.openKey(subKey);
    if (opened != 0) {
        log_.Err(L"\r\n%S:%d: RegOpenKeyExW fail,wSubKey[%s], dwErrorCode%d", name("bRegistryReadWrite"), __LINE__,
                 subKey, opened);
        return false;
    }
    std::uint32_t type = 0;
    os::Bytes data;
    // The type is not looked at, so strings and binary data are decoded in the same way as a
    // DWORD.
    if (registry.queryValue(subKey, valueName, type, data, kValueBufferBytes) != 0) return false;
    const std::wstring found = NonZeroUnits(data);
    // Surplus units are dropped and the result is still true. With no non-zero unit nothing is
    // written, so a caller must preset `units` to tell a stored 0 from leftovers.
    const std::size_t n = std::min(found.size(), units.size());
    for (std::size_t i = 0; i < n; ++i) units[i] = static_cast<std::uint16_t>(found[i]);
    return true;
}

bool SystemHelpers::bIsInstallVlmrFilterDriverFromRegistry() {
    os::Registry& registry = system_.registry();
    // A key or value that cannot be read counts as not installed and is not logged; the log line
    // below is for a value that was read but lacks the name.
    if (registry.openKey(kUsbClassKey) != 0) return false;
    std::uint32_t type = 0;
    os::Bytes data;
    if (registry.queryValue(kUsbClassKey, kUpperFiltersValue, type, data, kValueBufferBytes) != 0) return false;
    // The strings run together once their separators drop out, so even a name split across two
    // neighbouring strings is found; that is how the driver's presence has always been judged.
    const std::wstring strRegValue = UpperCase(NonZeroUnits(data));
    // The upper-casing above matches the capitals of the constant. This is a substring test: the
    // strings "abc" and "vlmrfilter" join to ABCVLMRFILTER and match.
    if (strRegValue.find(kFilterServiceName) != std::wstring::npos) return true;
    log_.Err(L"\r\n%S:%d: strRegValue[%s]", name("bIsInstallVlmrFilterDriverFromRegistry"), __LINE__, strRegValue);
    return false;
}

std::wstring SystemHelpers::vGetFileVersionInfo(const std::wstring& path) {
    try {
        std::uint16_t parts[4] = {};
        if (!system_.fileVersion(path, parts)) return {};
        return FormatWide(L"%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: vGetFileVersionInfo fail, dwErrorCode : %d", name("vGetFileVersionInfo"), __LINE__,
                 system_.lastError());
        return {};
    }
}

std::wstring SystemHelpers::WideStrToMultiStr(const std::wstring& text) {
    const std::string fn = name("WideStrToMultiStr");
    std::wstring result;
    try {
        // A C string ends at its first terminator, whatever follows it.
        const std::wstring source = text.substr(0, text.find(L'\0'));
        std::string bytes;
        if (!system_.toSystemCodePage(source, bytes)) {
            log_.Err(L"\r\n%S:%d: WideCharToMultiByte failed , dwErrorCode %d", fn, __LINE__, system_.lastError());
            return {};
        }
        // Without a zero byte find() gives npos, and the minimum is then the 259-byte limit. The
        // limit counts bytes, so in a double-byte code page fewer characters fit.
        bytes = bytes.substr(0, std::min(bytes.find('\0'), kMultiStrBytes));
        if (!system_.fromSystemCodePage(bytes, result)) {
            log_.Err(L"\r\n%S:%d: WideCharToMultiByte failed , dwErrorCode %d", fn, __LINE__, system_.lastError());
            return {};
        }
        return result;
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to stand first to be reached.
        log_.Err(L"\r\n%S:%d: malloc failed , nBytes=%d, dwErrorCode %d", fn, __LINE__,
                 static_cast<int>(text.size() * 2 + 1), system_.lastError());
        return {};
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: WideStrToMultiStr , dwErrorCode %d", fn, __LINE__, system_.lastError());
        return result;
    }
}

bool SystemHelpers::IsWow64() { return system_.isWow64(); }

std::uint8_t SystemHelpers::ucGetOSVersionClass() {
    constexpr std::uint32_t kPlatformWin32Nt = 2;
    const os::VersionInfo version = system_.version();
    if (version.platformId != kPlatformWin32Nt) return kOsClassUnknown;
    // 5.1 is XP; 5.0 and 5.2 share the general Windows 5 class.
    if (version.major == 5) return version.minor == 1 ? kOsClassWindowsXP : kOsClassWindows5;
    // Major versions above 6, such as 10.0, end here as unknown.
    if (version.major != 6) return kOsClassUnknown;
    switch (version.minor) {
    case 0:
        return kOsClassVista;
    case 1:
        return kOsClassWindows7;
    case 2:
        return kOsClassWindows8;
    case 3:
        // 17 shares bits with 16 and 1, so the classes have to be compared for equality, not
        // tested as bit masks.
        return kOsClassWindows81;
    default:
        return kOsClassUnknown;
    }
}

// No destructor is declared, so going out of scope does not restore redirection: the caller has to
// call revert(). Windows keeps this setting per thread, so both calls belong on the same one.
Wow64Redirection::Wow64Redirection(os::System& system, DebugLog& log, std::string operation)
    : system_(system), log_(log), operation_(std::move(operation)) {}

bool Wow64Redirection::disable() {
    if (!system_.isWow64()) return false;
    const os::Wow64RedirectionFunctions found = system_.wow64RedirectionFunctions();
    if (!found.kernel32) {
        log_.Err(L"\r\n%S:%d:   LoadLibrary( Kernel32.dll) Failed, Erroe=%d", operation_, __LINE__, system_.lastError());
        return false;
    }
    // A missing switch does not return at once, so that both are logged when both are missing.
    if (!found.disable) {
        log_.Err(L"\r\n%S:%d:   f_Wow64DisableWow64FsRedirection=NULL, Erroe=%d", operation_, __LINE__,
                 system_.lastError());
    }
    if (!found.revert) {
        log_.Err(L"\r\n%S:%d:   f_Wow64RevertWow64FsRedirection=NULL, Erroe=%d", operation_, __LINE__,
                 system_.lastError());
    }
    // Set before the attempt below, so revert() also calls the system when that attempt failed.
    switchesFound_ = found.disable && found.revert;
    if (!switchesFound_) return false;
    if (!system_.disableWow64Redirection()) {
        log_.Err(L"\r\n%S:%d:   f_Wow64DisableWow64FsRedirection failed, Erroe=%d", operation_, __LINE__,
                 system_.lastError());
        return false;
    }
    return true;
}

void Wow64Redirection::revert(const MessageBoxFunction& errorBox) {
    if (!switchesFound_) return;
    // Cleared first, so a second revert() does nothing until disable() has found the switches
    // again.
    switchesFound_ = false;
    if (!system_.revertWow64Redirection() && errorBox) {
        errorBox(L" f_Wow64DisableWow64FsRedirection Failed!!\r\n", os::kMbOkCancel);
    }
}

}  // namespace common
