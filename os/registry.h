// The registry below HKEY_LOCAL_MACHINE, value by value. Results are Win32 status codes (0 = success).
#pragma once

#include <cstdint>
#include <string>

#include "os/types.h"

namespace os {

enum RegType : std::uint32_t { kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7 };

class Registry {
public:
    virtual ~Registry() = default;

    // Opens an existing key for reading: kErrorFileNotFound when it is missing.
    virtual long openKey(const std::wstring& subKey) = 0;
    // Opens or creates a key for writing (RegCreateKeyExW).
    virtual long createKey(const std::wstring& subKey) = 0;
    // Reads a value: at most `capacity` bytes of data arrive; `size` receives the stored size.
    // kErrorMoreData when the data does not fit (nothing is copied then, as Windows does).
    virtual long queryValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t& type, Bytes& data,
                            std::uint32_t capacity) = 0;
    virtual long setValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                          const Bytes& data) = 0;
    virtual long flushKey(const std::wstring& subKey) = 0;
};

}  // namespace os
