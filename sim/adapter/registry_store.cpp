/*
 * Keeps registry keys in one flat map from upper-cased path to key, with the tree implied by the
 * backslashes in the paths. Paths pass through Normalise and UpperCase before a lookup, so
 * different spellings meet at one entry, while the stored path and value name keep their letter
 * case. Write refusals come from unwritable_, a separate set under the same upper-cased form that
 * does not need the key to exist. createKey must come before set, which does not create keys.
 */
#include "sim/adapter/registry_store.h"

#include <vector>

#include "sim/adapter/file_store.h"

namespace sim {

std::wstring RegistryStore::Normalise(const std::wstring& path) {
    std::wstring out;
    for (wchar_t c : path) {
        if (c == L'\\' && (out.empty() || out.back() == L'\\')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == L'\\') out.pop_back();
    return out;
}

std::wstring RegistryStore::KeyId(const std::wstring& path) { return UpperCase(Normalise(path)); }

bool RegistryStore::keyExists(const std::wstring& path) const { return keys_.count(KeyId(path)) != 0; }

long RegistryStore::createKey(const std::wstring& path) {
    const std::wstring norm = Normalise(path);
    if (norm.empty()) return os::kErrorInvalidParameter;
    const std::wstring k = UpperCase(norm);
    // An existing key counts as success even when it is unwritable; the rights matter only for a
    // key that has to be made.
    if (keys_.count(k)) return 0;
    if (unwritable_.count(k)) return os::kErrorAccessDenied;
    // Parent keys come into being with the key, as RegCreateKeyEx does.
    std::size_t pos = 0;
    // For A\B\C this files A, then A\B; try_emplace leaves a parent that exists, with its values,
    // as it is.
    while ((pos = norm.find(L'\\', pos + 1)) != std::wstring::npos) {
        const std::wstring parent = norm.substr(0, pos);
        keys_.try_emplace(UpperCase(parent), Key{parent, {}});
    }
    keys_.try_emplace(k, Key{norm, {}});
    return 0;
}

long RegistryStore::query(const std::wstring& path, const std::wstring& name, RegistryValue& out) const {
    auto key = keys_.find(KeyId(path));
    if (key == keys_.end()) return os::kErrorFileNotFound;
    auto value = key->second.values.find(UpperCase(name));
    if (value == key->second.values.end()) return os::kErrorFileNotFound;
    out = value->second;
    return 0;
}

long RegistryStore::set(const std::wstring& path, const std::wstring& name, std::uint32_t type, const os::Bytes& data) {
    const std::wstring k = KeyId(path);
    auto key = keys_.find(k);
    // The key is opened before its rights are checked, so a missing key is "not found" whatever its rights.
    if (key == keys_.end()) return os::kErrorFileNotFound;
    if (unwritable_.count(k)) return os::kErrorAccessDenied;
    key->second.values[UpperCase(name)] = RegistryValue{name, type, data};
    return 0;
}

long RegistryStore::removeValue(const std::wstring& path, const std::wstring& name) {
    const std::wstring k = UpperCase(Normalise(path));
    if (unwritable_.count(k)) return os::kErrorAccessDenied;
    auto key = keys_.find(k);
    if (key == keys_.end() || key->second.values.erase(UpperCase(name)) == 0) return os::kErrorFileNotFound;
    return 0;
}

long RegistryStore::removeKey(const std::wstring& path) {
    const std::wstring k = UpperCase(Normalise(path));
    if (k.empty() || !keys_.count(k)) return os::kErrorFileNotFound;
    // The added backslash keeps siblings out: removing A\B takes A\B\C but not A\BC.
    const std::wstring below = k + L"\\";
    auto inTree = [&](const std::wstring& key) { return key == k || key.rfind(below, 0) == 0; };
    // Rights are checked over the whole tree before anything is erased, so a refusal leaves it
    // complete.
    for (const auto& entry : keys_) {
        if (inTree(entry.first) && unwritable_.count(entry.first)) return os::kErrorAccessDenied;
    }
    std::erase_if(keys_, [&](const auto& entry) { return inTree(entry.first); });
    return 0;
}

void RegistryStore::setUnwritable(const std::wstring& path, bool on) {
    if (on) {
        unwritable_.insert(KeyId(path));
    } else {
        unwritable_.erase(KeyId(path));
    }
}

os::Bytes RegistryStore::Dword(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

static void AppendUtf16(os::Bytes& out, const std::wstring& text) {
    for (wchar_t c : text) {
        auto u = static_cast<std::uint32_t>(c);
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
    }
    out.push_back(0);
    out.push_back(0);
}

os::Bytes RegistryStore::Text(const std::wstring& text) {
    os::Bytes out;
    AppendUtf16(out, text);
    return out;
}

// Each text brings its own terminator and one more zero unit ends the list: "a" and "b" give 4 + 4
// + 2 = 10 bytes.
os::Bytes RegistryStore::MultiText(const std::vector<std::wstring>& texts) {
    os::Bytes out;
    for (const auto& t : texts) AppendUtf16(out, t);
    out.push_back(0);
    out.push_back(0);
    return out;
}

}  // namespace sim
