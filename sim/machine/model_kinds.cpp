/*
 * Ties each model's key to a function that builds the model from JSON, so that a caller can get
 * from a key to an object without knowing the class. FindModelKind searches the table that
 * ModelKinds holds.
 */
#include "sim/machine/model_kinds.h"

#include "sim/devices/hub_controller.h"
#include "sim/scenarios/hub_controller_scenario.h"
#include "sim/machine/machine.h"
#include "sim/devices/usb_bridge.h"
#include "sim/scenarios/usb_bridge_scenario.h"
#include "sim/devices/usb_tree.h"
#include "sim/scenarios/usb_tree_scenario.h"

namespace sim {

// The table is built at the first call and stays unchanged until the program ends, so pointers
// into it remain valid. A new device kind belongs before the tree that places it.
const std::vector<ModelKind>& ModelKinds() {
    static const std::vector<ModelKind> kinds = {
        {HubController::kKind,
         [](Machine& machine, const nlohmann::json& j, std::size_t position) -> std::shared_ptr<DeviceModel> {
             return std::make_shared<HubController>(machine.scheduler(), HubControllerConfigFromJson(j, position));
         }},
        {UsbBridge::kKind,
         [](Machine& machine, const nlohmann::json& j, std::size_t position) -> std::shared_ptr<DeviceModel> {
             return std::make_shared<UsbBridge>(machine, UsbBridgeConfigFromJson(j, position));
         }},
        {UsbHostController::kKind,
         [](Machine& machine, const nlohmann::json& j, std::size_t position) -> std::shared_ptr<DeviceModel> {
             return std::make_shared<UsbHostController>(machine, UsbHostControllerConfigFromJson(j, position));
         }},
    };
    return kinds;
}

// Compares exactly, with case. An unknown key gives null, which the caller must test.
const ModelKind* FindModelKind(const std::string& key) {
    for (const ModelKind& k : ModelKinds()) {
        if (key == k.key) return &k;
    }
    return nullptr;
}

}  // namespace sim
