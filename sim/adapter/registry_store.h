// The simulated PC's registry below HKEY_LOCAL_MACHINE: keys by path, values by name, both compared
// without regard to case. A key can be made unwritable to model a denied access.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "os/types.h"

namespace sim {

struct RegistryValue {
    std::wstring name;
    std::uint32_t type = 0;
    os::Bytes data;
};

class RegistryStore {
public:
    // The form a key path is filed under: upper-cased, without empty names (A\\B\ is filed as A\B).
    static std::wstring KeyId(const std::wstring& path);

    bool keyExists(const std::wstring& path) const;
    // Status codes as the Win32 registry functions return them.
    long createKey(const std::wstring& path);
    long query(const std::wstring& path, const std::wstring& name, RegistryValue& out) const;
    long set(const std::wstring& path, const std::wstring& name, std::uint32_t type, const os::Bytes& data);
    // RegDeleteValueW, and RegDeleteTreeW of a key with everything below it.
    long removeValue(const std::wstring& path, const std::wstring& name);
    long removeKey(const std::wstring& path);
    void setUnwritable(const std::wstring& path, bool unwritable);

    // Every key with its values, for reports and saving.
    struct Key {
        std::wstring path;
        std::map<std::wstring, RegistryValue> values;  // by upper-cased name
    };
    const std::map<std::wstring, Key>& keys() const { return keys_; }
    // The keys made unwritable, by upper-cased path.
    const std::set<std::wstring>& unwritableKeys() const { return unwritable_; }

    // Helpers that build value data.
    static os::Bytes Dword(std::uint32_t value);
    static os::Bytes Text(const std::wstring& text);  // REG_SZ: UTF-16LE with terminator
    static os::Bytes MultiText(const std::vector<std::wstring>& texts);

private:
    static std::wstring Normalise(const std::wstring& path);
    std::map<std::wstring, Key> keys_;  // by upper-cased path
    std::set<std::wstring> unwritable_;
};

}  // namespace sim
