// The registry below HKEY_LOCAL_MACHINE on Windows. Every call opens its key and closes it again, so no
// key handle outlives a call.
#pragma once

#include "os/registry.h"

namespace os::win32 {

class Win32Registry final : public Registry {
public:
    long openKey(const std::wstring& subKey) override;
    long createKey(const std::wstring& subKey) override;
    long queryValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t& type, Bytes& data,
                    std::uint32_t capacity) override;
    long setValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                  const Bytes& data) override;
    long flushKey(const std::wstring& subKey) override;
};

}  // namespace os::win32
