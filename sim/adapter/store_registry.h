// os::Registry over a RegistryStore: the Win32 registry functions' results for the store's keys and values.
// Each process of the simulated PC has one.
#pragma once

#include <cstdint>
#include <string>

#include "os/registry.h"
#include "sim/adapter/registry_store.h"

namespace sim {

class StoreRegistry : public os::Registry {
public:
    explicit StoreRegistry(RegistryStore& store) : store_(store) {}

    long openKey(const std::wstring& subKey) override;
    long createKey(const std::wstring& subKey) override;
    long queryValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t& type, os::Bytes& data,
                    std::uint32_t capacity) override;
    long setValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                  const os::Bytes& data) override;
    // A missing key fails as opening it does.
    long flushKey(const std::wstring& subKey) override;

private:
    RegistryStore& store_;
};

}  // namespace sim
