/*
 * Reads and writes registry keys and values below HKEY_LOCAL_MACHINE. Each method opens the key
 * for itself with the access it needs, does one operation and closes the key on return, so no
 * handle is kept between calls. Results are the registry functions' own status codes,
 * ERROR_SUCCESS for success, and not the last error.
 */
#include "os/win32/win32_registry.h"

#include <windows.h>

namespace os::win32 {
namespace {

// Closes its key on every way out of a method. Call open or create once per object, since a second
// success would overwrite the handle still to be closed.
class OpenKey {
public:
    OpenKey() = default;
    ~OpenKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    long open(const std::wstring& subKey, REGSAM access) {
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, access, &key_);
    }
    long create(const std::wstring& subKey, REGSAM access) {
        // Opens the key if it already exists, so creating it twice succeeds.
        return RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                               nullptr, &key_, nullptr);
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

long Win32Registry::openKey(const std::wstring& subKey) {
    OpenKey key;
    // The key closes again on return; the status alone is the answer.
    return key.open(subKey, KEY_READ);
}

long Win32Registry::createKey(const std::wstring& subKey) {
    OpenKey key;
    return key.create(subKey, KEY_READ | KEY_WRITE);
}

long Win32Registry::queryValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t& type,
                               Bytes& data, std::uint32_t capacity) {
    OpenKey key;
    if (const long status = key.open(subKey, KEY_QUERY_VALUE); status != ERROR_SUCCESS) return status;
    // Never a null buffer: with one Windows answers the size instead of reporting that the data does
    // not fit, and a capacity of 0 must still report kErrorMoreData for a non-empty value.
    Bytes buffer(capacity == 0 ? 1 : capacity);
    DWORD valueType = REG_NONE;
    // The caller's capacity, not the buffer's size: at capacity 0 the spare byte must not count as
    // room, or a one-byte value would fit.
    DWORD size = capacity;
    const long status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &valueType, buffer.data(), &size);
    // Also set when the data did not fit, whereas a failure to open the key returns earlier and
    // leaves both outputs untouched.
    type = valueType;
    if (status == ERROR_SUCCESS) {
        // By now `size` holds the number of bytes stored, which may be less than the capacity.
        buffer.resize(size);
        data = std::move(buffer);
    } else {
        data.clear();
    }
    return status;
}

long Win32Registry::setValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                             const Bytes& data) {
    OpenKey key;
    if (const long status = key.open(subKey, KEY_SET_VALUE); status != ERROR_SUCCESS) return status;
    // The bytes are stored as given, so text must already include its terminator.
    return RegSetValueExW(key.get(), name.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                          static_cast<DWORD>(data.size()));
}

long Win32Registry::flushKey(const std::wstring& subKey) {
    OpenKey key;
    // KEY_READ includes the query right that RegFlushKey needs, so no write access is asked for.
    if (const long status = key.open(subKey, KEY_READ); status != ERROR_SUCCESS) return status;
    return RegFlushKey(key.get());
}

}  // namespace os::win32
