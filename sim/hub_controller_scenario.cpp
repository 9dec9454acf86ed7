// Placeholder until the hub controller model lands (owned by the hub-controller work; replace freely).
#include "sim/hub_controller_scenario.h"

#include <stdexcept>

namespace sim {

void loadHubControllers(Machine&, const nlohmann::json& list) {
    if (!list.empty()) throw std::runtime_error("scenario: hub controllers are not supported yet");
}

std::string describeHubControllers(const Machine&) { return {}; }

}  // namespace sim
