/*
 * Carries out a simulated program's file calls against the machine's file store. Paths passed in
 * go through `resolve`, which makes them absolute and applies 32-bit redirection, before the store
 * sees them. Most calls then pass the store's outcome to `result`, which records it as the
 * process's last error; `access` reports through an errno-style value instead. The current
 * directory lives in the process, so changing it alters how later relative paths resolve.
 */
#include "sim/sim_process.h"

namespace sim {

// Success sets the last error to 0, so the `error` passed in counts only when `ok` is false.
bool SimFiles::result(bool ok, std::uint32_t error) {
    p_.setLastError(ok ? 0 : error);
    return ok;
}

std::wstring SimFiles::resolve(const std::wstring& path) {
    std::wstring full = FileStore::FullPath(path, p_.currentDir());
    const auto& os = p_.machine().os();
    if (os.wow64 && !p_.redirectionDisabled()) {
        // A 32-bit program on 64-bit Windows sees SysWOW64 where it names System32.
        const std::wstring system32 = UpperCase(os.windowsDir + L"\\System32");
        const std::wstring upper = UpperCase(full);
        // The match must end at the end of the path or at a backslash: C:\Windows\System32\drivers
        // becomes C:\Windows\SysWOW64\drivers, while C:\Windows\System32x stays as it is.
        if (upper.rfind(system32, 0) == 0 && (upper.size() == system32.size() || upper[system32.size()] == L'\\')) {
            full = os.windowsDir + L"\\SysWOW64" + full.substr(system32.size());
        }
    }
    return full;
}

std::wstring SimFiles::modulePath() { return p_.imagePath(); }
std::wstring SimFiles::currentDirectory() { return p_.currentDir(); }

bool SimFiles::setCurrentDirectory(const std::wstring& path) {
    const std::wstring full = resolve(path);
    if (full.empty() || !p_.machine().files().isDirectory(full)) return result(false, os::kErrorPathNotFound);
    p_.currentDir() = full.size() > 3 && full.back() == L'\\' ? full.substr(0, full.size() - 1) : full;
    return result(true, 0);
}

std::wstring SimFiles::tempPath() { return p_.machine().os().tempDir + L"\\"; }
// This is the unredirected name even for a 32-bit program; redirection happens when the path comes
// back through `resolve`, which compares in upper case.
std::wstring SimFiles::systemDirectory() { return p_.machine().os().windowsDir + L"\\system32"; }

std::vector<os::FileEntry> SimFiles::list(const std::wstring& pattern) {
    const std::wstring full = resolve(pattern);
    auto entries = full.empty() ? std::vector<os::FileEntry>{} : p_.machine().files().list(full);
    // An empty list counts as "file not found", whether the pattern did not resolve or nothing
    // matched it.
    p_.setLastError(entries.empty() ? os::kErrorFileNotFound : 0);
    return entries;
}

int SimFiles::access(const std::wstring& path, int mode, int* err) {
    const std::wstring full = resolve(path);
    auto& store = p_.machine().files();
    int e = 0;
    if (full.empty() || !store.exists(full)) {
        e = os::kErrnoNoEntry;
    } else if ((mode & os::kAccessWrite) && store.readOnly(full)) {
        // Only the write bit is tested against the read-only mark; for other modes it is enough
        // that the path exists.
        e = os::kErrnoAccess;
    }
    if (err) *err = e;
    return e == 0 ? 0 : -1;
}

bool SimFiles::readFile(const std::wstring& path, os::Bytes& out) {
    std::uint32_t error = 0;
    const bool ok = p_.machine().files().read(resolve(path), out, error);
    return result(ok, error);
}

bool SimFiles::writeFile(const std::wstring& path, const os::Bytes& data, bool hidden) {
    std::uint32_t error = 0;
    const bool ok = p_.machine().files().write(resolve(path), data, hidden, error);
    return result(ok, error);
}

bool SimFiles::deleteFile(const std::wstring& path) {
    std::uint32_t error = 0;
    const bool ok = p_.machine().files().remove(resolve(path), error);
    return result(ok, error);
}

bool SimFiles::copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) {
    std::uint32_t error = 0;
    const bool ok = p_.machine().files().copy(resolve(from), resolve(to), failIfExists, error);
    return result(ok, error);
}

bool SimFiles::createDirectory(const std::wstring& path) {
    std::uint32_t error = 0;
    const bool ok = p_.machine().files().makeDirectory(resolve(path), error);
    return result(ok, error);
}

bool SimFiles::removeDirectory(const std::wstring& path) {
    std::uint32_t error = 0;
    const bool ok = p_.machine().files().removeDirectory(resolve(path), error);
    return result(ok, error);
}

bool SimFiles::setReadOnly(const std::wstring& path, bool readOnly) {
    const std::wstring full = resolve(path);
    // Existence is checked here because the outcome of the store's `setReadOnly` is not looked at.
    if (!p_.machine().files().exists(full)) return result(false, os::kErrorFileNotFound);
    p_.machine().files().setReadOnly(full, readOnly);
    return result(true, 0);
}

}  // namespace sim
