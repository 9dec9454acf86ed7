// Plug and Play on Windows: SetupAPI device-information sets, and the configuration manager loaded from
// "cfgmgr32.dll" at run time, so that the program file does not import it.
#pragma once

#include "os/pnp.h"

namespace os::win32 {

class Win32PlugAndPlay final : public PlugAndPlay {
public:
    std::unique_ptr<DeviceInfoSet> classDevices(const Guid* classGuid, const std::wstring& enumerator,
                                                std::uint32_t flags) override;
    std::unique_ptr<ConfigManager> loadConfigManager() override;
};

}  // namespace os::win32
