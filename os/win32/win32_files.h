// Files and folders on Windows.
#pragma once

#include "os/files.h"

namespace os::win32 {

// Implements the FileSystem interface without any fields, so an instance carries nothing from call
// to call and needs no set-up. The one link between methods is the process-wide current directory:
// setCurrentDirectory changes what relative paths mean to the others.
class Win32FileSystem final : public FileSystem {
public:
    std::wstring modulePath() override;
    std::wstring currentDirectory() override;
    bool setCurrentDirectory(const std::wstring& path) override;
    std::wstring tempPath() override;
    std::wstring systemDirectory() override;
    std::vector<FileEntry> list(const std::wstring& pattern) override;
    // The error pointer may be null when the caller needs only the result.
    int access(const std::wstring& path, int mode, int* err) override;
    bool readFile(const std::wstring& path, Bytes& out) override;
    bool writeFile(const std::wstring& path, const Bytes& data, bool hidden) override;
    bool deleteFile(const std::wstring& path) override;
    bool copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) override;
    bool createDirectory(const std::wstring& path) override;
    bool removeDirectory(const std::wstring& path) override;
    bool setReadOnly(const std::wstring& path, bool readOnly) override;
};

}  // namespace os::win32
