// Typed, numbered resources of the running program file on Windows.
#pragma once

#include "os/resources.h"

namespace os::win32 {

class Win32Resources final : public Resources {
public:
    bool find(const std::wstring& type, int id, Bytes& out) override;
    std::wstring string(int id) override;
};

}  // namespace os::win32
