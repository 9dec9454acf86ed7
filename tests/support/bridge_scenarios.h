// Scenarios with simulated USB-to-SATA bridges for the tests of StorFlash and of the bridge: bridges on the
// ports of one host controller's root hub (or behind a hub there), and StorFlash run in them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "sim/machine/machine.h"
#include "sim/scenarios/scenario.h"
#include "sim/adapter/sim_process.h"
#include "sim/devices/usb_bridge.h"
#include "storflash/utility.h"

namespace tests {

using nlohmann::json;

// A bridge with its USB serial number; `extra` adds or replaces keys of its description.
inline json BridgeJson(const std::string& id, const std::string& serial, const json& extra = json::object()) {
    json j = {{"id", id}, {"strings", {{"1", "Velmora"}, {"2", "USB3.0 SATA Bridge"}, {"3", serial}}}};
    j.update(extra);
    return j;
}

// A bridge firmware file beside StorFlash, made by the simulator to order (sim/scenarios/usb_bridge_scenario.h):
// `extra` adds its size, form, chip or configuration.
inline json FirmwareFile(const std::string& name, const std::string& version, json extra = json::object()) {
    json spec = {{"version", version}};
    spec.update(extra);
    return {{"path", "C:\\Velmora\\" + name}, {"bridge_firmware", spec}};
}

// StorFlash's settings file with these lines.
inline json Settings(const std::string& lines) { return {{"path", "C:\\Velmora\\fwupgrade.ini"}, {"text", lines}}; }

// The bridges on root-hub ports 1, 2 ... of one host controller, each with its serial number as instance
// text; `behindHub` puts them on the ports of a hub on root port 1 instead. `nodes` adds other nodes by
// port.
inline json BridgeScenario(const std::vector<json>& bridges, bool behindHub = false, const json& nodes = json::object()) {
    json ports = json::object();
    for (std::size_t i = 0; i < bridges.size(); ++i) {
        ports[std::to_string(i + 1)] = {{"model", bridges[i].at("id")}, {"serial_instance", true}};
    }
    const int count = static_cast<int>(bridges.size() + nodes.size());
    json root = ports;
    if (behindHub) {
        root = {{"1", {{"hub", {{"vendor_id", "05E3"}, {"product_id", "0620"}, {"ports", std::max(count, 4)}}},
                       {"ports", ports}}}};
    }
    for (const auto& [port, node] : nodes.items()) (behindHub ? root["1"]["ports"] : root)[port] = node;
    return {{"os", {{"version", "6.1"}, {"program_dir", "C:\\Velmora"}}},
            {"usb_bridges", bridges},
            {"usb_host_controllers",
             json::array({{{"id", "xhci"}, {"root_hub", {{"ports", behindHub ? 4 : std::max(count, 4)}}}, {"ports", root}}})}};
}

// A machine with the project's programs, built from a scenario.
class BridgeMachine {
public:
    BridgeMachine(const std::filesystem::path& root, const json& scenario) : machine(root) {
        sim::RegisterPrograms(machine);
        sim::LoadScenario(machine, scenario);
    }

    std::shared_ptr<sim::UsbBridge> bridge(const std::string& id) { return machine.model<sim::UsbBridge>(id); }

    // StorFlash's discovery, run as a full scan in a simulated StorFlash process.
    storflash::DEV_LIST discover(std::wstring* trace = nullptr, const std::wstring& program = L"StorFlash") {
        storflash::DEV_LIST found;
        const auto result = machine.runFunction(program, [&](os::System& system) {
            common::DebugLog log(system);
            log.setLevel(common::kLogAll);
            storflash::CUtility utility(system, log);
            utility.Open(&utility.m_DevList);
            found = utility.m_DevList;
            return 0;
        });
        if (trace) *trace = traceOf(result.processId);
        return found;
    }

    std::wstring traceOf(std::uint32_t processId) const {
        std::wstring all;
        for (const auto& line : machine.trace()) {
            if (line.processId == processId) all += line.text;
        }
        return all;
    }

    sim::Machine machine;
};

}  // namespace tests
