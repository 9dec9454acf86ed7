// A registry value as it stands, kept so that a registry script can put it back: the script a registry
// editor imports ("regedit.exe /s file.reg") to restore the value, or to remove what a change created.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os/registry.h"
#include "os/types.h"

namespace common {

struct RegistryValueState {
    enum class Kind {
        Value,         // the value exists: `type` and `data`
        MissingValue,  // the key exists, the value does not
        MissingKey,    // `missingKey` (the key itself or one above it) does not exist
    };
    Kind kind = Kind::Value;
    std::wstring key;  // below HKEY_LOCAL_MACHINE
    std::wstring valueName;
    std::uint32_t type = 0;
    os::Bytes data;
    std::wstring missingKey;  // MissingKey: the outermost key of `key` that is missing
};

// How the value stands now; nullopt when that cannot be told (a key or the value cannot be read).
std::optional<RegistryValueState> ReadRegistryValueState(os::Registry& registry, const std::wstring& key,
                                                         const std::wstring& valueName);

// The lines of a registry script that bring the value back to `state`: the value set again, the value
// removed, or the missing key removed with all that a change created below it.
std::wstring RegistryRestoreSection(const RegistryValueState& state);
// A "Windows Registry Editor Version 5.00" script of these sections, UTF-16LE after its byte-order mark as
// the registry editor writes them.
os::Bytes RegistryScriptFile(const std::wstring& sections);

}  // namespace common
