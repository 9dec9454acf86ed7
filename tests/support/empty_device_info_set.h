// A device-information set without elements, as a base for a test's own set: every call fails as past the
// end of a set, and a derived set answers only what it models.
#pragma once

#include <cstdint>
#include <string>

#include "os/pnp.h"

namespace tests {

class EmptyDeviceInfoSet : public os::DeviceInfoSet {
public:
    bool enumInterface(const os::Guid&, std::uint32_t, os::DeviceInterfaceElement&) override { return false; }
    bool interfaceDetail(const os::DeviceInterfaceElement&, std::wstring&, os::DeviceInfoElement&) override {
        return false;
    }
    bool enumDevice(std::uint32_t, os::DeviceInfoElement&) override { return false; }
    bool registryProperty(const os::DeviceInfoElement&, std::uint32_t, std::uint32_t&, os::Bytes&, std::uint32_t,
                          std::uint32_t&) override {
        return false;
    }
    bool instanceId(const os::DeviceInfoElement&, std::wstring&) override { return false; }
    bool listDetail(os::Guid&, std::wstring& remoteMachine) override {
        remoteMachine.clear();
        return true;
    }
    bool setPropertyChangeParams(const os::DeviceInfoElement&, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return false;
    }
    bool callClassInstaller(std::uint32_t, const os::DeviceInfoElement&) override { return false; }
};

}  // namespace tests
