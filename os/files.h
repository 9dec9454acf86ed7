// Files and folders, in Windows terms: paths are wide texts with drive letters and backslashes,
// names compare without regard to case, listings take wildcard patterns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/types.h"

namespace os {

struct FileEntry {
    std::wstring name;  // bare name, as the folder stores it
    bool directory = false;
    bool readOnly = false;
    bool hidden = false;
    std::uint64_t size = 0;
};

// Access-test modes of the C runtime's _waccess.
enum AccessMode : int { kAccessExists = 0, kAccessWrite = 2, kAccessRead = 4, kAccessReadWrite = 6 };
// errno values that the access test reports.
enum : int { kErrnoNoEntry = 2, kErrnoAccess = 13 };

class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual std::wstring modulePath() = 0;  // full path of the running program file
    virtual std::wstring currentDirectory() = 0;
    virtual bool setCurrentDirectory(const std::wstring& path) = 0;
    virtual std::wstring tempPath() = 0;         // ends with a backslash, as GetTempPathW
    virtual std::wstring systemDirectory() = 0;  // as GetSystemDirectoryW: no trailing backslash

    // Entries matching a pattern whose last component may hold * and ?, in the order the folder
    // returns them. An empty result with lastError() set when nothing matches or the folder is missing.
    virtual std::vector<FileEntry> list(const std::wstring& pattern) = 0;

    // The C runtime's access test: 0 when allowed, else -1 with *err set to an errno value.
    virtual int access(const std::wstring& path, int mode, int* err) = 0;

    // Whole-file operations; false with lastError() set on failure.
    virtual bool readFile(const std::wstring& path, Bytes& out) = 0;
    virtual bool writeFile(const std::wstring& path, const Bytes& data, bool hidden = false) = 0;
    virtual bool deleteFile(const std::wstring& path) = 0;
    virtual bool copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) = 0;
    virtual bool createDirectory(const std::wstring& path) = 0;
    virtual bool removeDirectory(const std::wstring& path) = 0;
    virtual bool setReadOnly(const std::wstring& path, bool readOnly) = 0;
};

}  // namespace os
