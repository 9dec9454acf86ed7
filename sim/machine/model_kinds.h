// The kinds of hardware model a machine can hold: the scenario key each is described under and how one is
// made from its description. Scenarios and saved machines read models through this one table.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace sim {

class DeviceModel;
class Machine;

struct ModelKind {
    const char* key;  // the scenario key, which is also DeviceModel::kind()
    // Makes a model from its description (`position`: its place in the scenario's list, for default ids);
    // throws std::runtime_error naming the fault.
    std::function<std::shared_ptr<DeviceModel>(Machine&, const nlohmann::json& description, std::size_t position)> make;
};

// In the order a machine is built: the devices before the trees that place them.
const std::vector<ModelKind>& ModelKinds();
const ModelKind* FindModelKind(const std::string& key);

}  // namespace sim
