// A host folder for the simulated machines of one fuzz process (under TMPDIR; /dev/shm is fastest),
// emptied before each input and removed when the process ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace fuzz {

class Sandbox {
public:
    explicit Sandbox(const std::string& name)
        : root_(std::filesystem::temp_directory_path() / ("fuzz-" + name + "-" + std::to_string(::getpid()))) {}
    ~Sandbox() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // The empty folder for the next input.
    const std::filesystem::path& fresh() {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        return root_;
    }
    // True when nothing but `inside` was made in the folder: no file reached past a machine's sandbox.
    bool holdsOnly(const std::filesystem::path& inside) const {
        for (const auto& entry : std::filesystem::directory_iterator(root_)) {
            if (entry.path() != inside) return false;
        }
        return true;
    }

private:
    std::filesystem::path root_;
};

}  // namespace fuzz
