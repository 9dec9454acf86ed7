// The seam on real Windows: one object per process, holding one adapter per concern.
#pragma once

#include <windows.h>

#include "os/system.h"
#include "os/win32/win32_devices.h"
#include "os/win32/win32_files.h"
#include "os/win32/win32_pnp.h"
#include "os/win32/win32_processes.h"
#include "os/win32/win32_registry.h"
#include "os/win32/win32_resources.h"
#include "os/win32/win32_threads.h"
#include "os/win32/win32_ui.h"

namespace os::win32 {

class Win32System final : public System {
public:
    Win32System();
    ~Win32System() override;

    FileSystem& files() override { return files_; }
    Registry& registry() override { return registry_; }
    Threads& threads() override { return threads_; }
    Ui& ui() override { return ui_; }
    Processes& processes() override { return processes_; }
    Resources& resources() override { return resources_; }
    Devices& devices() override { return devices_; }
    PlugAndPlay& pnp() override { return pnp_; }

    void debugOutput(const std::wstring& line) override;
    std::uint32_t lastError() override;
    void setLastError(std::uint32_t error) override;
    VersionInfo version() override;
    bool isWow64() override;
    Wow64RedirectionFunctions wow64RedirectionFunctions() override;
    bool disableWow64Redirection() override;
    bool revertWow64Redirection() override;
    bool fileVersion(const std::wstring& path, std::uint16_t out[4]) override;
    bool toSystemCodePage(const std::wstring& text, std::string& out) override;
    bool fromSystemCodePage(const std::string& text, std::wstring& out) override;
    bool enableShutdownPrivilege() override;
    bool restartSystem() override;
    [[noreturn]] void exitProcess(int code) override;

private:
    bool loadKernel32();

    Win32FileSystem files_;
    Win32Registry registry_;
    Win32Threads threads_;
    Win32Ui ui_;
    Win32Processes processes_;
    Win32Resources resources_;
    Win32Devices devices_;
    Win32PlugAndPlay pnp_;

    // The redirection functions exist only on 64-bit capable Windows, hence the run-time lookup; the
    // cookie from switching redirection off is what switching it back needs.
    HMODULE kernel32_ = nullptr;
    PVOID redirectionCookie_ = nullptr;
    // The version library, loaded from the system folder while redirection is still on.
    HMODULE version_ = nullptr;
};

}  // namespace os::win32
