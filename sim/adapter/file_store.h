// The simulated PC's file system: Windows path rules (drive letters, backslashes, names that compare
// without regard to case, wildcard listing) over a sandbox folder on the host. Attributes that the host
// cannot keep for us (read-only as seen by an administrator, hidden, a version resource, a file that
// refuses writes) are held beside the files. A simulated program or driver file may carry its version
// resource in its own bytes instead, as the text "FileVersion a.b.c.d" (the files an installer unpacks
// from its resources): that one goes along wherever the file is written or copied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "os/files.h"

namespace sim {

// Names and keys compare by their upper-cased form.
using common::UpperCase;
// Matches a name against a pattern of * and ?, ignoring case.
bool WildcardMatch(std::wstring_view pattern, std::wstring_view name);
// The last name of a path as Windows takes it: without trailing blanks and full stops ("a.exe " is "a.exe").
std::wstring WithoutTrailingBlanksAndDots(std::wstring_view name);

struct FileVersion {
    std::uint16_t parts[4] = {0, 0, 0, 0};
};

class FileStore {
public:
    explicit FileStore(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }

    // Turns a path into its full form ("C:\A\b.txt") relative to `currentDir`; empty when it is malformed.
    // Network and device names ("\\server\share", "\\.\X") stay as they are: no drive of the store holds them.
    static std::wstring FullPath(const std::wstring& path, const std::wstring& currentDir);
    // The host path of a full Windows path, following existing names case-insensitively; empty for a path
    // that is on no drive.
    std::filesystem::path HostPath(const std::wstring& fullPath) const;

    bool exists(const std::wstring& fullPath) const;
    bool isDirectory(const std::wstring& fullPath) const;
    // What Windows reports for a missing file: "file not found" in an existing folder, else "path not found".
    std::uint32_t missingError(const std::wstring& fullPath) const;
    // Entries matching the pattern in upper-case name order. `error` tells an empty result apart: the
    // folder is missing ("path not found") or nothing matches ("file not found").
    std::vector<os::FileEntry> list(const std::wstring& fullPattern, std::uint32_t& error) const;
    bool read(const std::wstring& fullPath, os::Bytes& out, std::uint32_t& error) const;
    // Creates or replaces a file. As when a program creates it anew, a hidden file is only replaced by a
    // hidden one, and attributes asked for add to those the file has.
    bool write(const std::wstring& fullPath, const os::Bytes& data, bool hidden, std::uint32_t& error);
    bool remove(const std::wstring& fullPath, std::uint32_t& error);
    // The copy takes the source's attributes and version along.
    bool copy(const std::wstring& from, const std::wstring& to, bool failIfExists, std::uint32_t& error);
    bool makeDirectory(const std::wstring& fullPath, std::uint32_t& error);
    bool removeDirectory(const std::wstring& fullPath, std::uint32_t& error);
    // Creates the folder and its parents as needed (set-up), each new one with the case the path gives it.
    void makeDirectories(const std::wstring& fullPath);
    // Creates the parent folders as needed (scenario set-up).
    void ensureParents(const std::wstring& fullPath);

    void setReadOnly(const std::wstring& fullPath, bool readOnly);
    bool readOnly(const std::wstring& fullPath) const;
    bool hidden(const std::wstring& fullPath) const;
    // A file that cannot be written or deleted even by an administrator (a fault of the scenario); a locked
    // folder is so for everything in it and below it, and nothing can be made in it.
    void setLocked(const std::wstring& fullPath, bool locked);
    void setVersion(const std::wstring& fullPath, const FileVersion& version);
    // The version held beside the file, else the one its bytes carry.
    std::optional<FileVersion> version(const std::wstring& fullPath) const;
    void setHidden(const std::wstring& fullPath, bool hidden);

    // What is held beside the files, by upper-cased full path (for saving a machine).
    const std::set<std::wstring>& readOnlyPaths() const { return readOnly_; }
    const std::set<std::wstring>& hiddenPaths() const { return hidden_; }
    const std::set<std::wstring>& lockedPaths() const { return locked_; }
    const std::map<std::wstring, FileVersion>& versions() const { return versions_; }

private:
    std::wstring key(const std::wstring& fullPath) const { return UpperCase(fullPath); }
    // The path or a folder above it is locked.
    bool lockedAt(const std::wstring& fullPath) const;

    std::filesystem::path root_;
    std::set<std::wstring> readOnly_;
    std::set<std::wstring> hidden_;
    std::set<std::wstring> locked_;
    std::map<std::wstring, FileVersion> versions_;
};

}  // namespace sim
