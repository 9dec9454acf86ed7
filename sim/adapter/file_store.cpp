/*
 * Plays a Windows file system on a host folder, with one subfolder of the root per drive letter.
 * FullPath turns what a program passes into a normal form, HostPath maps that form to a host path
 * regardless of case, and the file operations work on the result. Contents and folders live on the
 * host, while read-only, hidden, locked and version marks live only in memory, filed under
 * key(fullPath), so the operations have to keep both in step.
 */
#include "sim/adapter/file_store.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace sim {

// Tells whether the whole name fits the pattern, ignoring case. For A*C and ABCC the star first
// takes nothing, then B, then BC, until the last C meets the end of the name. A pattern left with
// only .* at the end also fits, so README.* finds README.
bool WildcardMatch(std::wstring_view pattern, std::wstring_view name) {
    // Iterative matcher with back-tracking to the last star.
    const std::wstring upperPattern = UpperCase(pattern), upperName = UpperCase(name);
    pattern = upperPattern;
    name = upperName;
    std::size_t p = 0, n = 0, star = std::wstring_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            mark = n;
        } else if (star != std::wstring_view::npos) {
            // Mismatch after a star: let the star take one more character and try the rest of the
            // pattern again from there.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    // "*.*" also matches names without a dot, as on Windows.
    if (p + 2 == pattern.size() && pattern.substr(p) == L".*") return true;
    return p == pattern.size();
}

// Gives "a" for "a. ." and an empty string for a name of blanks and dots alone.
std::wstring WithoutTrailingBlanksAndDots(std::wstring_view name) {
    const std::size_t last = name.find_last_not_of(L" .");
    return std::wstring(last == std::wstring_view::npos ? std::wstring_view() : name.substr(0, last + 1));
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::vector<std::wstring> SplitComponents(std::wstring_view path) {
    std::vector<std::wstring> parts;
    std::wstring part;
    for (wchar_t c : path) {
        if (IsSeparator(c)) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

bool IsDriveSpec(std::wstring_view s) {
    return s.size() == 2 && s[1] == L':' && ((s[0] >= L'A' && s[0] <= L'Z') || (s[0] >= L'a' && s[0] <= L'z'));
}

// A full path of the store: a drive letter, a colon and a backslash first.
bool OnDrive(std::wstring_view fullPath) {
    return fullPath.size() >= 3 && IsDriveSpec(fullPath.substr(0, 2)) && IsSeparator(fullPath[2]);
}

// The folder that holds a full path's last name (C:\ for C:\x, C:\a for C:\a\b); empty for a root.
std::wstring ParentFolder(const std::wstring& fullPath) {
    // Only backslashes count here, so the path must already be in FullPath's form. The empty
    // result for a root is what ends the climb in lockedAt.
    const std::size_t cut = fullPath.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut + 1 == fullPath.size()) return {};
    return fullPath.substr(0, cut == 2 ? 3 : cut);
}

}  // namespace

FileStore::FileStore(fs::path root) : root_(std::move(root)) { fs::create_directories(root_); }

// Works on the text alone and never looks at the disk. With the current folder C:\a\x, the path
// ..\b.txt is joined to C:\a\x\..\b.txt and comes out as C:\a\b.txt. An empty result means that no
// full path could be formed.
std::wstring FileStore::FullPath(const std::wstring& path, const std::wstring& currentDir) {
    if (path.empty()) return {};
    // A network name only has its slashes turned; OnDrive rejects it later, so the store finds
    // nothing there.
    if (IsSeparator(path[0]) && path.size() > 1 && IsSeparator(path[1])) {
        std::wstring name = path;
        std::replace(name.begin(), name.end(), L'/', L'\\');
        return name;
    }
    std::wstring combined;
    if (path.size() >= 2 && IsDriveSpec(path.substr(0, 2))) {
        if (path.size() == 2 || !IsSeparator(path[2])) {
            // "C:name" is relative to the current folder when that is on C:, else to the drive's root.
            const bool sameDrive =
                currentDir.size() >= 2 && UpperCase(currentDir.substr(0, 2)) == UpperCase(path.substr(0, 2));
            combined = (sameDrive ? currentDir : path.substr(0, 2)) + L"\\" + path.substr(2);
        } else {
            combined = path;
        }
    } else if (IsSeparator(path[0])) {
        if (currentDir.size() < 2) return {};
        combined = currentDir.substr(0, 2) + path;  // root of the current drive
    } else {
        combined = currentDir + L"\\" + path;
    }
    auto parts = SplitComponents(combined);
    if (parts.empty() || !IsDriveSpec(parts[0])) return {};
    std::vector<std::wstring> kept;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto& p = parts[i];
        if (p == L".") continue;
        if (p == L"..") {
            // At the root there is nothing to drop, so C:\..\a becomes C:\a.
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        // The wildcards * and ? are let through, because list takes its pattern as the last name
        // of a full path.
        if (p.find_first_of(L"<>\"|") != std::wstring::npos || p.find(L':') != std::wstring::npos) return {};
        kept.push_back(p);
    }
    if (!kept.empty()) {
        // Only the last name is trimmed, so a folder name in the middle keeps a trailing dot. A
        // last name of three dots is trimmed to nothing and disappears.
        kept.back() = WithoutTrailingBlanksAndDots(kept.back());
        if (kept.back().empty()) kept.pop_back();
    }
    std::wstring out = UpperCase(parts[0]);
    // A root keeps its backslash and other paths end without one; ParentFolder and list count on
    // that.
    if (kept.empty()) return out + L"\\";
    for (const auto& p : kept) out += L"\\" + p;
    return out;
}

// C:\Dir\x maps to root/C/Dir/x, with each name below the drive taken in the spelling the host
// already has. A missing name keeps the spelling given, so the result also serves for creating it.
fs::path FileStore::HostPath(const std::wstring& fullPath) const {
    if (!OnDrive(fullPath)) return {};
    auto parts = SplitComponents(fullPath);
    fs::path host = root_ / fs::path(std::wstring(1, UpperCase(parts[0])[0]));
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::wstring wanted = UpperCase(parts[i]);
        fs::path next = host / fs::path(parts[i]);
        std::error_code ec;
        // A name given in the case it has is found without reading the folder: no folder holds two names
        // that differ only in case, as every name is made through this look-up.
        if (fs::exists(fs::symlink_status(next, ec))) {
            host = next;
            continue;
        }
        if (fs::is_directory(host, ec)) {
            for (const auto& entry : fs::directory_iterator(host, ec)) {
                if (UpperCase(entry.path().filename().wstring()) == wanted) {
                    next = entry.path();
                    break;
                }
            }
        }
        host = next;
    }
    return host;
}

bool FileStore::exists(const std::wstring& fullPath) const {
    std::error_code ec;
    return OnDrive(fullPath) && fs::exists(HostPath(fullPath), ec);
}

bool FileStore::isDirectory(const std::wstring& fullPath) const {
    std::error_code ec;
    return OnDrive(fullPath) && fs::is_directory(HostPath(fullPath), ec);
}

// Windows tells a missing file from a missing folder: for C:\a\x the answer is file not found if
// C:\a exists, else path not found.
std::uint32_t FileStore::missingError(const std::wstring& fullPath) const {
    return isDirectory(ParentFolder(fullPath)) ? os::kErrorFileNotFound : os::kErrorPathNotFound;
}

std::vector<os::FileEntry> FileStore::list(const std::wstring& fullPattern, std::uint32_t& error) const {
    std::vector<os::FileEntry> out;
    const std::wstring folder = ParentFolder(fullPattern);
    if (!isDirectory(folder)) {
        error = os::kErrorPathNotFound;
        return out;
    }
    const std::wstring pattern = fullPattern.substr(fullPattern.find_last_of(L'\\') + 1);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(HostPath(folder), ec)) {
        std::wstring name = entry.path().filename().wstring();
        if (!WildcardMatch(pattern, name)) continue;
        std::wstring full = (folder.back() == L'\\' ? folder : folder + L"\\") + name;
        os::FileEntry e;
        e.name = name;
        e.directory = entry.is_directory(ec);
        e.size = e.directory ? 0 : entry.file_size(ec);
        e.readOnly = readOnly(full);
        e.hidden = hidden(full);
        out.push_back(e);
    }
    // NTFS returns names in upper-case order.
    std::sort(out.begin(), out.end(),
              [](const os::FileEntry& a, const os::FileEntry& b) { return UpperCase(a.name) < UpperCase(b.name); });
    // error is set on success too, and a folder without a match counts as file not found.
    error = out.empty() ? os::kErrorFileNotFound : os::kErrorSuccess;
    return out;
}

// out changes only on success and error only on failure.
bool FileStore::read(const std::wstring& fullPath, os::Bytes& out, std::uint32_t& error) const {
    const fs::path host = OnDrive(fullPath) ? HostPath(fullPath) : fs::path();
    std::error_code ec;
    const fs::file_status status = fs::status(host, ec);
    if (host.empty() || !fs::exists(status)) {
        error = missingError(fullPath);
        return false;
    }
    if (fs::is_directory(status)) {
        error = os::kErrorAccessDenied;
        return false;
    }
    std::ifstream in(host, std::ios::binary);
    if (!in) {
        error = os::kErrorAccessDenied;
        return false;
    }
    std::ostringstream whole;
    // An empty file makes this insertion set the fail bit of whole, which is not tested, so it
    // reads as zero bytes and success.
    whole << in.rdbuf();
    const std::string bytes = std::move(whole).str();
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool FileStore::write(const std::wstring& fullPath, const os::Bytes& data, bool hiddenFile, std::uint32_t& error) {
    if (fullPath.empty()) {
        error = os::kErrorInvalidParameter;
        return false;
    }
    const auto k = key(fullPath);
    // As on Windows, overwriting a hidden file is refused unless the caller asks for a hidden one.
    // The lock test also covers the folders above.
    if (readOnly_.count(k) || lockedAt(fullPath) || isDirectory(fullPath) || (hidden_.count(k) && !hiddenFile)) {
        error = os::kErrorAccessDenied;
        return false;
    }
    if (!isDirectory(ParentFolder(fullPath))) {
        error = os::kErrorPathNotFound;
        return false;
    }
    std::ofstream out(HostPath(fullPath), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) {
        error = os::kErrorAccessDenied;
        return false;
    }
    if (hiddenFile) hidden_.insert(k);
    // The recorded version belonged to the old contents; version will look into the new bytes
    // instead.
    versions_.erase(k);
    return true;
}

bool FileStore::remove(const std::wstring& fullPath, std::uint32_t& error) {
    if (!exists(fullPath)) {
        error = missingError(fullPath);
        return false;
    }
    const auto k = key(fullPath);
    if (isDirectory(fullPath) || readOnly_.count(k) || lockedAt(fullPath)) {
        error = os::kErrorAccessDenied;
        return false;
    }
    std::error_code ec;
    fs::remove(HostPath(fullPath), ec);
    // readOnly_ needs no cleaning here, since a read-only file was refused above.
    hidden_.erase(k);
    versions_.erase(k);
    return !ec;
}

bool FileStore::copy(const std::wstring& from, const std::wstring& to, bool failIfExists, std::uint32_t& error) {
    os::Bytes data;
    if (!read(from, data, error)) return false;
    if (failIfExists && exists(to)) {
        error = os::kErrorFileExists;
        return false;
    }
    // The order matters: write refuses a read-only target and erases its recorded version, so both
    // marks are copied after it. A visible file cannot replace a hidden one, as write gets the
    // source's hidden mark.
    if (!write(to, data, hidden(from), error)) return false;
    setReadOnly(to, readOnly(from));
    if (auto v = version(from)) versions_[key(to)] = *v;
    return true;
}

bool FileStore::makeDirectory(const std::wstring& fullPath, std::uint32_t& error) {
    if (fullPath.empty()) {
        error = os::kErrorPathNotFound;
        return false;
    }
    if (exists(fullPath)) {
        error = os::kErrorAlreadyExists;
        return false;
    }
    if (!isDirectory(ParentFolder(fullPath))) {
        error = os::kErrorPathNotFound;
        return false;
    }
    if (lockedAt(fullPath)) {
        error = os::kErrorAccessDenied;
        return false;
    }
    std::error_code ec;
    return fs::create_directory(HostPath(fullPath), ec);
}

bool FileStore::removeDirectory(const std::wstring& fullPath, std::uint32_t& error) {
    if (!exists(fullPath)) {
        error = missingError(fullPath);
        return false;
    }
    std::error_code ec;
    const fs::path host = HostPath(fullPath);
    if (!fs::is_directory(host, ec)) {
        error = os::kErrorPathNotFound;
        return false;
    }
    if (!fs::is_empty(host, ec)) {
        error = os::kErrorDirNotEmpty;
        return false;
    }
    if (!fs::remove(host, ec)) {
        error = os::kErrorAccessDenied;
        return false;
    }
    // Otherwise a later file or folder of this name would inherit the marks.
    readOnly_.erase(key(fullPath));
    hidden_.erase(key(fullPath));
    return true;
}

void FileStore::makeDirectories(const std::wstring& fullPath) {
    if (!OnDrive(fullPath)) return;
    std::error_code ec;
    // Each missing folder is made on its own so that it takes the case the path gives it; a folder that
    // exists keeps its own.
    auto parts = SplitComponents(fullPath);
    std::wstring built = UpperCase(parts[0]) + L"\\";
    fs::create_directories(HostPath(built), ec);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // For C:\a\b this builds C:\a, then C:\a\b; the root already ends in a backslash, hence no
        // separator before the first name.
        built += (i > 1 ? L"\\" : L"") + parts[i];
        fs::create_directories(HostPath(built), ec);
    }
}

void FileStore::ensureParents(const std::wstring& fullPath) {
    const std::wstring parent = ParentFolder(fullPath);
    if (!parent.empty()) makeDirectories(parent);
}

void FileStore::setReadOnly(const std::wstring& fullPath, bool on) {
    if (on) {
        readOnly_.insert(key(fullPath));
    } else {
        readOnly_.erase(key(fullPath));
    }
}
bool FileStore::readOnly(const std::wstring& fullPath) const { return readOnly_.count(key(fullPath)) != 0; }
bool FileStore::hidden(const std::wstring& fullPath) const { return hidden_.count(key(fullPath)) != 0; }
void FileStore::setHidden(const std::wstring& fullPath, bool on) {
    if (on) {
        hidden_.insert(key(fullPath));
    } else {
        hidden_.erase(key(fullPath));
    }
}
// A lock covers everything below its path and stops write, remove and makeDirectory; read does not
// ask for it.
void FileStore::setLocked(const std::wstring& fullPath, bool on) {
    if (on) {
        locked_.insert(key(fullPath));
    } else {
        locked_.erase(key(fullPath));
    }
}
bool FileStore::lockedAt(const std::wstring& fullPath) const {
    // Climbs from C:\a\b to C:\a and then C:\, so one locked folder above is enough; ParentFolder
    // shortens the path each time, which ends the loop.
    for (std::wstring path = key(fullPath); !path.empty(); path = ParentFolder(path)) {
        if (locked_.count(path)) return true;
    }
    return false;
}
void FileStore::setVersion(const std::wstring& fullPath, const FileVersion& v) { versions_[key(fullPath)] = v; }
// A version recorded by setVersion or copy wins. Otherwise the file's bytes are searched for the
// first FileVersion mark, and text such as FileVersion 5.1.2600.0 gives 5, 1, 2600 and 0.
std::optional<FileVersion> FileStore::version(const std::wstring& fullPath) const {
    auto it = versions_.find(key(fullPath));
    if (it != versions_.end()) return it->second;
    os::Bytes bytes;
    std::uint32_t error = 0;
    if (!read(fullPath, bytes, error)) return std::nullopt;
    static constexpr std::string_view kMark = "FileVersion ";
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find(kMark);
    if (at == std::string::npos) return std::nullopt;
    FileVersion version;
    std::istringstream parts(text.substr(at + kMark.size()));
    for (std::uint16_t& part : version.parts) {
        unsigned number = 0;
        // Each part must fit 16 bits, so 70000 in one place gives no version at all.
        if (!(parts >> number) || number > 0xFFFF) return std::nullopt;
        part = static_cast<std::uint16_t>(number);
        // A dot must follow each of the first three parts; what comes after the fourth is ignored.
        if (&part != &version.parts[3] && parts.get() != '.') return std::nullopt;
    }
    return version;
}

}  // namespace sim
