/*
 * Builds the JSON description of a PC whose hub controllers form a tree. CascadeLevels turns a
 * number of hubs into a list of hubs per level, and CascadeScenario turns such a list into a full
 * scenario. A hub stands once in the controller list and twice in the port tree, once per USB
 * side, tied together by its id. The tree is laid out as flat levels first, then folded from the
 * bottom up into level 1, which goes onto the root hub's ports.
 */
#include "sim/scenarios/cascade_machine.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace sim {
namespace {

using nlohmann::json;

// Serves both as the port count given to a hub and as the limit on children per parent, so the two
// cannot drift apart.
constexpr int kHubPorts = 4;
constexpr int kMinRootPorts = 4;

// Twelve zero-padded digits and the terminator take 13 of the 16 characters; number 7 gives
// 000000000007.
json HubController(int number) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "%012d", number);
    return {{"id", "hub" + std::to_string(number)},
            {"version", "121306000201"},
            {"chip_revision", "0x02"},
            {"ports", kHubPorts},
            {"strings", {{"1", "Velmora"}, {"2", "USB3.0 Hub"}, {"3", serial}}},
            {"usb3", {{"product_id", "3473"}, {"bcd_usb", "0300"}}},
            {"usb2", {{"product_id", "2473"}, {"bcd_usb", "0210"}}}};
}

// One side of a hub and the same side of every hub below it.
struct Side {
    std::string hubId;
    json ports = json::object();
};

}  // namespace

std::vector<int> CascadeLevels(int hubs) {
    if (hubs < 1 || hubs > kMaxCascadeHubs) {
        throw std::invalid_argument("a cascade holds 1 to " + std::to_string(kMaxCascadeHubs) + " hubs");
    }
    std::vector<int> levels{hubs <= 2 ? 1 : 2};
    int placed = levels.back();
    // The last level takes just what is left: for 8 hubs, 2 are placed, then min(4, 6) = 4, then
    // min(8, 2) = 2.
    while (placed < hubs) {
        levels.push_back(std::min(2 * levels.back(), hubs - placed));
        placed += levels.back();
    }
    return levels;
}

json CascadeScenario(const std::vector<int>& levels, std::size_t firmwareBody) {
    if (levels.empty() || levels.size() > static_cast<std::size_t>(kMaxCascadeLevels)) {
        throw std::invalid_argument("a cascade has 1 to " + std::to_string(kMaxCascadeLevels) + " levels");
    }
    // A level without hubs would make n zero in the modulo below, and more than four children per
    // parent would give port numbers the parent lacks.
    for (std::size_t level = 0; level < levels.size(); ++level) {
        if (levels[level] < 1) throw std::invalid_argument("every level of a cascade holds a hub");
        if (level > 0 && levels[level] > kHubPorts * levels[level - 1]) {
            throw std::invalid_argument("a level of a cascade holds more hubs than the ports of the level above");
        }
    }

    json hubs = json::array();
    // Each hub's two sides as nodes of the tree, level by level; children are put into their parents'
    // nodes from the deepest level up, so every node is complete when its parent takes it.
    std::vector<std::vector<std::pair<Side, Side>>> nodes;  // [level][hub] = (USB 3.0 side, USB 2.0 side)
    int number = 0;
    for (int count : levels) {
        nodes.emplace_back();
        for (int j = 0; j < count; ++j) {
            hubs.push_back(HubController(++number));
            const std::string id = hubs.back()["id"];
            nodes.back().push_back({Side{id}, Side{id}});
        }
    }
    for (std::size_t level = nodes.size() - 1; level > 0; --level) {
        auto& parents = nodes[level - 1];
        const int n = static_cast<int>(parents.size());
        for (std::size_t j = 0; j < nodes[level].size(); ++j) {
            // Each parent gets one child before any gets a second. With n = 2, hubs j = 0 to 3 go
            // to parent 0 port 1, parent 1 port 1, parent 0 port 2 and parent 1 port 2.
            auto& parent = parents[j % n];
            const std::string port = std::to_string(static_cast<int>(j) / n + 1);
            const auto& [usb3, usb2] = nodes[level][j];
            parent.first.ports[port] = {{"hub_controller", usb3.hubId}, {"side", "usb3"}, {"ports", usb3.ports}};
            parent.second.ports[port] = {{"hub_controller", usb2.hubId}, {"side", "usb2"}, {"ports", usb2.ports}};
        }
    }
    const int top = static_cast<int>(nodes[0].size());
    // Half the root ports are at least `top`, so the two sides never claim the same port: one hub
    // gets ports 1 and 3 of 4, three hubs get 1 to 3 and 4 to 6 of 6.
    const int rootPorts = std::max(kMinRootPorts, 2 * top);
    json rootHubPorts = json::object();
    for (int i = 0; i < top; ++i) {
        const auto& [usb3, usb2] = nodes[0][i];
        rootHubPorts[std::to_string(i + 1)] = {{"hub_controller", usb2.hubId}, {"side", "usb2"}, {"ports", usb2.ports}};
        rootHubPorts[std::to_string(rootPorts / 2 + i + 1)] = {
            {"hub_controller", usb3.hubId}, {"side", "usb3"}, {"ports", usb3.ports}};
    }

    // A list of pairs that each start with a text becomes a JSON object; the extra braces round a
    // lone object, as in usb_host_controllers, make it an array of one.
    return {{"os", {{"version", "6.1"}, {"wow64", false}, {"program_dir", "C:\\Velmora"}}},
            {"files",
             {{{"path", "C:\\Windows\\System32\\drivers\\vlmrufdriver.sys"}, {"hex", "4D5A"}, {"version", "1.0.5.0"}},
              {{"path", "C:\\Velmora\\HubFlash.exe"}, {"program", "HubFlash"}},
              {{"path", "C:\\Velmora\\VLM473xFW.bin"},
               {"firmware",
                {{"version", "130509030201"}, {"size", firmwareBody}, {"form", "package"}, {"vid", "7408"}}}}}},
            {"registry",
             {{{"key", "SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}"},
               {"values", {{{"name", "UpperFilters"}, {"type", "REG_MULTI_SZ"}, {"data", {"VLMRFILTER"}}}}}}}},
            {"hub_controllers", hubs},
            {"usb_host_controllers",
             {{{"id", "xhci"},
               {"description", "Intel(R) USB 3.0 eXtensible Host Controller"},
               {"pci", {{"vendor_id", "8086"}, {"device_id", "1E31"}}},
               {"root_hub", {{"usb", "3.0"}, {"ports", rootPorts}}},
               {"ports", rootHubPorts}}}}};
}

}  // namespace sim
