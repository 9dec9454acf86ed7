/*
 * Carries a program's file calls to the shared store. A path first goes through resolve, which
 * makes it full and applies redirection; the store then works on the result, and the outcome lands
 * in the User's last error. The calls whose store operation reports its own error share act, which
 * ends in result; the others call resolve themselves because they check more or report
 * differently. access answers through an errno value and leaves the last error alone.
 */
#include "sim/adapter/store_file_system.h"

#include <algorithm>

namespace sim {

// Success overwrites the last error with kErrorSuccess whatever `error` holds, so a store
// operation need not clear its error argument.
bool StoreFileSystem::result(bool ok, std::uint32_t error) {
    user_.setLastError(ok ? os::kErrorSuccess : error);
    return ok;
}

std::wstring StoreFileSystem::resolve(const std::wstring& path) {
    std::wstring full = FileStore::FullPath(path, user_.workingFolder());
    if (user_.redirectsSystem32()) {
        // A 32-bit program on 64-bit Windows sees SysWOW64 where it names System32.
        const std::wstring windows = user_.windowsFolder();
        const std::wstring system32 = UpperCase(windows + L"\\System32");
        const std::wstring upper = UpperCase(full);
        // The match must end the path or stop at a backslash: C:\Windows\System32\a.dll becomes
        // C:\Windows\SysWOW64\a.dll, while C:\Windows\System32x stays. Cutting `full` at a length
        // measured on upper-case text needs UpperCase to keep the number of characters.
        if (upper.rfind(system32, 0) == 0 && (upper.size() == system32.size() || upper[system32.size()] == L'\\')) {
            full = windows + L"\\SysWOW64" + full.substr(system32.size());
        }
    }
    return full;
}

std::wstring StoreFileSystem::modulePath() {
    return user_.programFile();
}

std::wstring StoreFileSystem::currentDirectory() {
    return user_.workingFolder();
}

bool StoreFileSystem::setCurrentDirectory(const std::wstring& path) {
    const std::wstring full = resolve(path);
    if (!store_.exists(full)) return result(false, store_.missingError(full));
    if (!store_.isDirectory(full)) return result(false, os::kErrorPathNotFound);
    // A trailing backslash is dropped except on a drive root: "C:\Temp\" is kept as "C:\Temp", but
    // the three characters of "C:\" stay, since "C:" alone would not name the root.
    user_.changeWorkingFolder(full.size() > 3 && full.back() == L'\\' ? full.substr(0, full.size() - 1) : full);
    return result(true, os::kErrorSuccess);
}

std::wstring StoreFileSystem::tempPath() {
    return user_.tempFolder();
}

std::wstring StoreFileSystem::systemDirectory() {
    return user_.windowsFolder() + L"\\system32";
}

std::vector<os::FileEntry> StoreFileSystem::list(const std::wstring& pattern) {
    const std::wstring full = resolve(pattern);
    // This default stands when the path resolves to nothing and the store is not asked.
    std::uint32_t error = os::kErrorFileNotFound;
    auto entries = full.empty() ? std::vector<os::FileEntry>{} : store_.list(full, error);
    user_.setLastError(error);
    return entries;
}

int StoreFileSystem::access(const std::wstring& path, int mode, int* err) {
    const std::wstring full = resolve(path);
    int e = 0;
    if (!store_.exists(full)) {
        e = os::kErrnoNoEntry;
    } else if ((mode & os::kAccessWrite) && store_.readOnly(full) && !store_.isDirectory(full)) {
        // The C runtime takes every folder as writable, whatever its read-only attribute says.
        e = os::kErrnoAccess;
    }
    // `err` may be null; on success it receives 0.
    if (err) *err = e;
    return e == 0 ? 0 : -1;
}

template <typename Operation>
bool StoreFileSystem::act(const std::wstring& path, Operation operation) {
    const std::wstring full = resolve(path);
    std::uint32_t error = 0;
    const bool ok = operation(full, error);
    return result(ok, error);
}

bool StoreFileSystem::readFile(const std::wstring& path, os::Bytes& out) {
    return act(path,
               [&](const std::wstring& full, std::uint32_t& error) { return store_.read(full, out, error); });
}

bool StoreFileSystem::writeFile(const std::wstring& path, const os::Bytes& data, bool hidden) {
    return act(path,
               [&](const std::wstring& full, std::uint32_t& error) { return store_.write(full, data, hidden, error); });
}

bool StoreFileSystem::deleteFile(const std::wstring& path) {
    return act(path,
               [&](const std::wstring& full, std::uint32_t& error) { return store_.remove(full, error); });
}

bool StoreFileSystem::copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) {
    return act(to, [&](const std::wstring& target, std::uint32_t& error) {
        // act has resolved just the target, so the source is resolved here and gets the same
        // redirection.
        return store_.copy(resolve(from), target, failIfExists, error);
    });
}

bool StoreFileSystem::createDirectory(const std::wstring& path) {
    return act(path,
               [&](const std::wstring& full, std::uint32_t& error) { return store_.makeDirectory(full, error); });
}

bool StoreFileSystem::removeDirectory(const std::wstring& path) {
    return act(path,
               [&](const std::wstring& full, std::uint32_t& error) { return store_.removeDirectory(full, error); });
}

bool StoreFileSystem::setReadOnly(const std::wstring& path, bool readOnly) {
    const std::wstring full = resolve(path);
    if (!store_.exists(full)) return result(false, store_.missingError(full));
    store_.setReadOnly(full, readOnly);
    return result(true, os::kErrorSuccess);
}

bool StoreFileSystem::fileVersion(const std::wstring& path, std::uint16_t out[4]) {
    const std::wstring full = resolve(path);
    const auto version = store_.version(full);
    // A version alone is not enough, the file must exist too. On failure `out` stays as it was; on
    // success the last error does.
    if (!version || !store_.exists(full)) {
        user_.setLastError(os::kErrorResourceTypeNotFound);
        return false;
    }
    std::copy(version->parts, version->parts + 4, out);
    return true;
}

}  // namespace sim
