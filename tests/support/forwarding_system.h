// An os::System that passes every call on to another one. A test derives from it to change one answer of
// the machine it runs on (a fault, a missing function), and leaves every other answer to that machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "os/system.h"

namespace tests {

class ForwardingSystem : public os::System {
public:
    explicit ForwardingSystem(os::System& inner) : inner_(inner) {}

    os::FileSystem& files() override { return inner_.files(); }
    os::Registry& registry() override { return inner_.registry(); }
    os::Threads& threads() override { return inner_.threads(); }
    os::Ui& ui() override { return inner_.ui(); }
    os::Processes& processes() override { return inner_.processes(); }
    os::Resources& resources() override { return inner_.resources(); }
    os::Devices& devices() override { return inner_.devices(); }
    os::PlugAndPlay& pnp() override { return inner_.pnp(); }
    void debugOutput(const std::wstring& line) override { inner_.debugOutput(line); }
    std::uint32_t lastError() override { return inner_.lastError(); }
    void setLastError(std::uint32_t error) override { inner_.setLastError(error); }
    os::VersionInfo version() override { return inner_.version(); }
    bool isWow64() override { return inner_.isWow64(); }
    std::size_t pointerSize() override { return inner_.pointerSize(); }
    os::Wow64RedirectionFunctions wow64RedirectionFunctions() override { return inner_.wow64RedirectionFunctions(); }
    bool disableWow64Redirection() override { return inner_.disableWow64Redirection(); }
    bool revertWow64Redirection() override { return inner_.revertWow64Redirection(); }
    bool fileVersion(const std::wstring& path, std::uint16_t out[4]) override { return inner_.fileVersion(path, out); }
    bool toSystemCodePage(const std::wstring& text, std::string& out) override {
        return inner_.toSystemCodePage(text, out);
    }
    bool fromSystemCodePage(const std::string& text, std::wstring& out) override {
        return inner_.fromSystemCodePage(text, out);
    }
    bool enableShutdownPrivilege() override { return inner_.enableShutdownPrivilege(); }
    bool restartSystem() override { return inner_.restartSystem(); }
    [[noreturn]] void exitProcess(int code) override {
        inner_.exitProcess(code);
        std::abort();  // not reached: the process has ended
    }

protected:
    os::System& inner_;
};

}  // namespace tests
