// os::FileSystem over a FileStore: what a program sees of the store through the seam, with Windows'
// path rules, error codes and access test. Each process of the simulated PC has one.
//
// What differs from one user of a store to the next (its current folder, program file, temp and Windows
// folders, whether System32 is redirected for the calling thread, where the last error goes) is asked of a
// User.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/files.h"
#include "sim/adapter/file_store.h"

namespace sim {

class StoreFileSystem : public os::FileSystem {
public:
    class User {
    public:
        virtual ~User() = default;
        virtual std::wstring workingFolder() = 0;  // a full path
        // Called with the full path of an existing folder.
        virtual void changeWorkingFolder(const std::wstring& fullPath) = 0;
        virtual std::wstring programFile() = 0;  // full path
        virtual std::wstring tempFolder() = 0;   // ends with a backslash
        virtual std::wstring windowsFolder() = 0;
        // A 32-bit program on 64-bit Windows whose calling thread has not switched redirection off.
        virtual bool redirectsSystem32() = 0;
        virtual void setLastError(std::uint32_t error) = 0;
    };

    StoreFileSystem(FileStore& store, User& user) : store_(store), user_(user) {}

    std::wstring modulePath() override;
    std::wstring currentDirectory() override;
    bool setCurrentDirectory(const std::wstring& path) override;
    std::wstring tempPath() override;
    std::wstring systemDirectory() override;
    std::vector<os::FileEntry> list(const std::wstring& pattern) override;
    int access(const std::wstring& path, int mode, int* err) override;
    bool readFile(const std::wstring& path, os::Bytes& out) override;
    bool writeFile(const std::wstring& path, const os::Bytes& data, bool hidden = false) override;
    bool deleteFile(const std::wstring& path) override;
    bool copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) override;
    bool createDirectory(const std::wstring& path) override;
    bool removeDirectory(const std::wstring& path) override;
    bool setReadOnly(const std::wstring& path, bool readOnly) override;

    // The version resource of a file, as os::System::fileVersion gives it.
    bool fileVersion(const std::wstring& path, std::uint16_t out[4]);

    // The full path a program's path names, with WOW64 file-system redirection applied.
    std::wstring resolve(const std::wstring& path);

private:
    bool result(bool ok, std::uint32_t error);
    // Runs a store operation on the full path a program's path names; its error becomes the last error.
    template <typename Operation>
    bool act(const std::wstring& path, Operation operation);

    FileStore& store_;
    User& user_;
};

}  // namespace sim
