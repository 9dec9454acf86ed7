// A fresh host folder for one test's simulated machines, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace tests {

class Sandbox {
public:
    // The folder is named after the running test and the process id, so a Sandbox has to be made
    // while a test runs: outside one there is no current test info to read.
    Sandbox() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "hubtools-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                           std::to_string(::getpid());
        // Parameterized suites and tests carry a slash in their names, which would otherwise split
        // the name into nested folders.
        for (auto& c : name) {
            if (c == '/') c = '_';
        }
        root_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~Sandbox() { std::filesystem::remove_all(root_); }
    std::filesystem::path path(const std::string& name) const { return root_ / name; }

private:
    std::filesystem::path root_;
};

}  // namespace tests
