// Devices whose answers are whatever their functions say, handed to the program as they come: no access
// test, no cut to the caller's capacity, even a reply buffer resized. No Windows answers so; the fuzz
// targets that read device replies put the programs against it, on a simulated PC that is otherwise itself.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "common/wide_text.h"
#include "os/devices.h"
#include "os/system.h"
#include "tests/support/forwarding_system.h"

namespace fuzz {

class ScriptedDevices : public os::Devices {
public:
    using Handler = std::function<os::IoControlResult(std::uint32_t code, const os::Bytes& request, os::Bytes& reply)>;
    explicit ScriptedDevices(os::System& system) : system_(system) {}
    void add(const std::wstring& name, Handler handler) { devices_[common::UpperCase(name)] = std::move(handler); }

    os::DeviceHandle open(const std::wstring& name, const os::DeviceOpenMode&) override {
        const std::wstring key = common::UpperCase(name);
        if (!devices_.count(key)) {
            system_.setLastError(os::kErrorFileNotFound);
            return os::kInvalidDevice;
        }
        open_[next_] = key;
        return next_++;
    }
    void close(os::DeviceHandle handle) override { open_.erase(handle); }
    os::IoControlResult ioControl(os::DeviceHandle handle, std::uint32_t code, const os::Bytes& request,
                                  os::Bytes& reply) override {
        const auto it = open_.find(handle);
        if (it == open_.end()) return {os::IoControlResult::Status::Failed, os::kErrorInvalidHandle, 0};
        return devices_[it->second](code, request, reply);
    }

private:
    os::System& system_;
    std::map<std::wstring, Handler> devices_;
    std::map<os::DeviceHandle, std::wstring> open_;
    os::DeviceHandle next_ = 0x100;
};

// A process of the simulated PC whose devices are scripted.
class ScriptedDevicesSystem : public tests::ForwardingSystem {
public:
    explicit ScriptedDevicesSystem(os::System& process) : ForwardingSystem(process), scripted(process) {}
    os::Devices& devices() override { return scripted; }
    ScriptedDevices scripted;
};

}  // namespace fuzz
