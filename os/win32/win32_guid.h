// The seam's GUID and Windows' own, field for field.
#pragma once

#include <windows.h>

#include <cstddef>

#include "os/guid.h"

namespace os::win32 {

inline GUID toGuid(const Guid& guid) {
    GUID out{guid.data1, guid.data2, guid.data3, {}};
    for (std::size_t i = 0; i < guid.data4.size(); ++i) out.Data4[i] = guid.data4[i];
    return out;
}

inline Guid fromGuid(const GUID& guid) {
    Guid out{guid.Data1, guid.Data2, guid.Data3, {}};
    for (std::size_t i = 0; i < out.data4.size(); ++i) out.data4[i] = guid.Data4[i];
    return out;
}

}  // namespace os::win32
