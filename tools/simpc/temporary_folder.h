// A host folder removed with everything in it when it goes out of scope (the sandbox of a run that keeps
// nothing, a campaign's working folder).
#pragma once

#include <filesystem>
#include <system_error>

namespace simpc {

struct TemporaryFolder {
    std::filesystem::path path;
    TemporaryFolder() = default;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

}  // namespace simpc
