// Typed, numbered resources of the running program file.
#pragma once

#include <string>

#include "os/types.h"

namespace os {

class Resources {
public:
    virtual ~Resources() = default;
    // The bytes of resource `id` of type `type` (such as L"INI"); false when the program has none.
    virtual bool find(const std::wstring& type, int id, Bytes& out) = 0;
    // String-table entry `id`; empty when missing.
    virtual std::wstring string(int id) = 0;
};

}  // namespace os
