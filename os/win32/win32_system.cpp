/*
 * Answers questions about the running Windows and changes process-wide or machine-wide state with
 * direct Win32 calls. Functions that may be absent are looked up at run time through procAddress,
 * and an absent one turns into a false result. The redirection calls share kernel32_ and
 * redirectionCookie_: disabling fills the cookie and reverting hands it back. A restart needs the
 * shutdown privilege enabled first.
 */
#include "os/win32/win32_system.h"

#include <vector>

#include "os/win32/system_libraries.h"
#include "os/win32/win32_handle.h"
#include "os/win32/win32_proc.h"

namespace os::win32 {
namespace {

using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
using Wow64RedirectionFn = BOOL(WINAPI*)(PVOID*);
using Wow64RevertFn = BOOL(WINAPI*)(PVOID);
using GetFileVersionInfoSizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using GetFileVersionInfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using VerQueryValueFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BD;

}  // namespace

Win32System::Win32System() : version_(LoadSystemLibrary(L"version.dll")) {}

// Each handle came from a load of its own, which one FreeLibrary balances; kernel32_ stays null if
// no redirection call was made.
Win32System::~Win32System() {
    if (kernel32_ != nullptr) FreeLibrary(kernel32_);
    if (version_ != nullptr) FreeLibrary(version_);
}

void Win32System::debugOutput(const std::wstring& line) { OutputDebugStringW(line.c_str()); }

std::uint32_t Win32System::lastError() { return GetLastError(); }

void Win32System::setLastError(std::uint32_t error) { SetLastError(error); }

VersionInfo Win32System::version() {
    // What GetVersionExW reports, compatibility shims included, is what the programs classify.
    OSVERSIONINFOW info{};
    // GetVersionExW rejects a structure whose size field is not set.
    info.dwOSVersionInfoSize = sizeof(info);
    VersionInfo version;
    if (GetVersionExW(&info)) {
        version.platformId = info.dwPlatformId;
        version.major = info.dwMajorVersion;
        version.minor = info.dwMinorVersion;
    }
    return version;
}

// True for a 32-bit process on 64-bit Windows; a native process and a Windows without the function
// both give false.
bool Win32System::isWow64() {
    const auto isWow64Process = procAddress<IsWow64ProcessFn>(GetModuleHandleW(L"kernel32"), "IsWow64Process");
    BOOL wow64 = FALSE;
    if (isWow64Process == nullptr || !isWow64Process(GetCurrentProcess(), &wow64)) return false;
    return wow64 != FALSE;
}

// Loads on first use and keeps the handle for later calls; after a failure the next call tries
// again.
bool Win32System::loadKernel32() {
    if (kernel32_ == nullptr) kernel32_ = LoadLibraryW(L"Kernel32.dll");
    return kernel32_ != nullptr;
}

Wow64RedirectionFunctions Win32System::wow64RedirectionFunctions() {
    Wow64RedirectionFunctions found;
    found.kernel32 = loadKernel32();
    if (!found.kernel32) return found;
    // Revert first: a failed look-up of the disable switch is what the caller's error code should tell.
    found.revert = procAddress<Wow64RevertFn>(kernel32_, "Wow64RevertWow64FsRedirection") != nullptr;
    // Saved at once, because the second look-up may overwrite it; it is put back only when revert
    // alone is missing.
    const DWORD revertError = GetLastError();
    found.disable = procAddress<Wow64RedirectionFn>(kernel32_, "Wow64DisableWow64FsRedirection") != nullptr;
    if (found.disable && !found.revert) SetLastError(revertError);
    return found;
}

// Redirection is switched per thread, so the matching revert has to run on the same thread. Only
// one cookie is kept, so calls do not nest.
bool Win32System::disableWow64Redirection() {
    if (!loadKernel32()) return false;
    const auto disable = procAddress<Wow64RedirectionFn>(kernel32_, "Wow64DisableWow64FsRedirection");
    return disable != nullptr && disable(&redirectionCookie_) != FALSE;
}

bool Win32System::revertWow64Redirection() {
    if (!loadKernel32()) return false;
    const auto revert = procAddress<Wow64RevertFn>(kernel32_, "Wow64RevertWow64FsRedirection");
    return revert != nullptr && revert(redirectionCookie_) != FALSE;
}

// Asks for the size first, then reads the version block, then points info at the fixed part inside
// block, so info is valid only while block lives.
bool Win32System::fileVersion(const std::wstring& path, std::uint16_t out[4]) {
    const auto infoSize = procAddress<GetFileVersionInfoSizeFn>(version_, "GetFileVersionInfoSizeW");
    const auto infoBlock = procAddress<GetFileVersionInfoFn>(version_, "GetFileVersionInfoW");
    const auto query = procAddress<VerQueryValueFn>(version_, "VerQueryValueW");
    if (infoSize == nullptr || infoBlock == nullptr || query == nullptr) return false;
    DWORD ignored = 0;
    const DWORD size = infoSize(path.c_str(), &ignored);
    if (size == 0) return false;
    std::vector<std::uint8_t> block(size);
    if (!infoBlock(path.c_str(), 0, size, block.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!query(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length) || info == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != kFixedFileInfoSignature) {
        return false;
    }
    // Each DWORD packs two parts, high word first: dwFileVersionMS 0x00060001 gives 6 and 1.
    out[0] = HIWORD(info->dwFileVersionMS);
    out[1] = LOWORD(info->dwFileVersionMS);
    out[2] = HIWORD(info->dwFileVersionLS);
    out[3] = LOWORD(info->dwFileVersionLS);
    return true;
}

// Converts in two calls, one to measure and one to fill. The explicit length means that no
// terminator is counted or written, and empty text returns early because a zero length is an error
// to the API.
bool Win32System::toSystemCodePage(const std::wstring& text, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    out.resize(static_cast<std::size_t>(size));
    if (WideCharToMultiByte(CP_ACP, 0, text.data(), length, out.data(), size, nullptr, nullptr) != size) {
        out.clear();
        return false;
    }
    return true;
}

// The reverse of toSystemCodePage in the same two steps; out is empty after a failure.
bool Win32System::fromSystemCodePage(const std::string& text, std::wstring& out) {
    out.clear();
    if (text.empty()) return true;
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (size <= 0) return false;
    out.resize(static_cast<std::size_t>(size));
    if (MultiByteToWideChar(CP_ACP, 0, text.data(), length, out.data(), size) != size) {
        out.clear();
        return false;
    }
    return true;
}

bool Win32System::enableShutdownPrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    // From here on each return closes the token.
    ScopedHandle owned(token);
    TOKEN_PRIVILEGES privileges{};
    if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid)) return false;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // AdjustTokenPrivileges succeeds even when it could not enable the privilege; only the last error
    // (ERROR_NOT_ALL_ASSIGNED) tells.
    if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) return false;
    return GetLastError() == ERROR_SUCCESS;
}

// EWX_FORCE ends programs without letting them object. True means that the restart has begun, not
// that it is done.
bool Win32System::restartSystem() { return ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0) != FALSE; }

void Win32System::exitProcess(int code) { ExitProcess(static_cast<UINT>(code)); }

}  // namespace os::win32
