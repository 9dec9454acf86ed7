/*
 * Looks up raw resource bytes and table strings in the program file that started the process,
 * which a null module name stands for.
 */
#include "os/win32/win32_resources.h"

#include <windows.h>

namespace os::win32 {

bool Win32Resources::find(const std::wstring& type, int id, Bytes& out) {
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), type.c_str());
    if (resource == nullptr) return false;
    const HGLOBAL loaded = LoadResource(module, resource);
    if (loaded == nullptr) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
    const DWORD size = SizeofResource(module, resource);
    // An empty resource may lock to null and still counts as found; null together with a size is a
    // failure.
    if (bytes == nullptr && size != 0) return false;
    out.assign(bytes, bytes + size);
    return true;
}

std::wstring Win32Resources::string(int id) {
    // With a zero length LoadStringW hands out a pointer into the string table itself (not terminated).
    const wchar_t* text = nullptr;
    const int length = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
    // A missing string and an empty one both come back empty.
    if (length <= 0 || text == nullptr) return {};
    return std::wstring(text, static_cast<std::size_t>(length));
}

}  // namespace os::win32
