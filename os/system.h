// The seam: everything a program needs from an operating system. One System belongs to one running
// process; the Windows adapter has exactly one, the simulated PC one per simulated process.
//
// Ending a process: exitProcess() does not return. In the simulated PC it unwinds the calling thread
// with an exception that is not a std::exception, so program code catches std::exception only and
// never uses catch (...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

// The seam's parts, each in a header of its own (os/files.h, os/registry.h, ...): a file includes those
// it uses.
class FileSystem;
class Registry;
class Threads;
class Ui;
class Processes;
class Resources;
class Devices;
class PlugAndPlay;

struct VersionInfo {
    std::uint32_t platformId = 2;  // 2 = Windows NT
    std::uint32_t major = 6;
    std::uint32_t minor = 1;
};

// What the look-up of the redirection switches found: Kernel32.dll loaded, and each of the two functions.
struct Wow64RedirectionFunctions {
    bool kernel32 = false;
    bool disable = false;
    bool revert = false;
};

class System {
public:
    virtual ~System() = default;

    virtual FileSystem& files() = 0;
    virtual Registry& registry() = 0;
    virtual Threads& threads() = 0;
    virtual Ui& ui() = 0;
    virtual Processes& processes() = 0;
    virtual Resources& resources() = 0;
    virtual Devices& devices() = 0;
    virtual PlugAndPlay& pnp() = 0;

    // The debugger channel (OutputDebugStringW).
    virtual void debugOutput(const std::wstring& line) = 0;

    virtual std::uint32_t lastError() = 0;
    virtual void setLastError(std::uint32_t error) = 0;

    virtual VersionInfo version() = 0;
    // True for a 32-bit process on 64-bit Windows.
    virtual bool isWow64() = 0;
    // The size of a pointer in the running process, 4 or 8: some device requests lay out their fields by
    // it. A Windows program's is its build's; the simulated PC answers for the program it simulates.
    virtual std::size_t pointerSize() { return sizeof(void*); }
    // Looks up the redirection switches (they exist only on 64-bit capable Windows); lastError() tells
    // why when one is missing.
    virtual Wow64RedirectionFunctions wow64RedirectionFunctions() = 0;
    // Switches file-system redirection off for the calling thread (other threads keep theirs); false with
    // lastError() on failure.
    virtual bool disableWow64Redirection() = 0;
    virtual bool revertWow64Redirection() = 0;

    // The file version of a file's version resource as four numbers; false when it has none.
    virtual bool fileVersion(const std::wstring& path, std::uint16_t out[4]) = 0;

    // Conversions through the system code page (WideCharToMultiByte and MultiByteToWideChar with CP_ACP):
    // a character that the code page lacks becomes its default character. False with lastError().
    virtual bool toSystemCodePage(const std::wstring& text, std::string& out) = 0;
    virtual bool fromSystemCodePage(const std::string& text, std::wstring& out) = 0;

    // Enables the shutdown privilege in the process token (OpenProcessToken, LookupPrivilegeValueW,
    // AdjustTokenPrivileges): true only when the privilege is now enabled, that is, the adjustment
    // succeeded and the system's last error then reports no error.
    virtual bool enableShutdownPrivilege() = 0;
    // Asks for a forced restart of the PC (ExitWindowsEx with EWX_REBOOT | EWX_FORCE); the caller goes on
    // running until the system ends it. False with lastError() when the request is refused.
    virtual bool restartSystem() = 0;

    [[noreturn]] virtual void exitProcess(int code) = 0;
};

}  // namespace os
