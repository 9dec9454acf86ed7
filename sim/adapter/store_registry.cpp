/*
 * Passes registry calls to the shared store and returns its status codes directly, with no last
 * error involved. Opening a key is just a test that it exists, so there is no handle to close.
 */
#include "sim/adapter/store_registry.h"

namespace sim {

long StoreRegistry::openKey(const std::wstring& subKey) {
    return store_.keyExists(subKey) ? os::kErrorSuccess : os::kErrorFileNotFound;
}

long StoreRegistry::createKey(const std::wstring& subKey) {
    return store_.createKey(subKey);
}

long StoreRegistry::queryValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t& type,
                               os::Bytes& data, std::uint32_t capacity) {
    RegistryValue value;
    const long status = store_.query(subKey, name, value);
    if (status != os::kErrorSuccess) return status;
    type = value.type;
    // `type` is already set here, so a caller whose buffer is too small, say 8 bytes for a 12-byte
    // value, still learns the type but gets empty data.
    if (value.data.size() > capacity) {
        data.clear();
        return os::kErrorMoreData;
    }
    data = value.data;
    return os::kErrorSuccess;
}

long StoreRegistry::setValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                             const os::Bytes& data) {
    return store_.set(subKey, name, type, data);
}

long StoreRegistry::flushKey(const std::wstring& subKey) { return openKey(subKey); }

}  // namespace sim
