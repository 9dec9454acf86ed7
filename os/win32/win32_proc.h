// Looks up a function of a system library at run time, for functions that older Windows versions lack
// or that the programs deliberately do not import.
#pragma once

#include <windows.h>

namespace os::win32 {

template <class Function>
Function procAddress(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    // Through void* because FARPROC and the real signature are unrelated function types.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace os::win32
