// Simulated hub controllers described in a scenario, and the report of what they hold.
//
// "hub_controllers" is an array of objects; every key is optional. Numbers may be JSON numbers or texts
// ("0x5A"); ids and BCD values are read as hexadecimal texts without a prefix ("7408").
//
// Where the sides sit is the business of the USB tree ("usb_host_controllers", sim/scenarios/usb_tree_scenario.h);
// a side that no port names is not on the bus.
//
//   {"id": "hub1",
//    "usb3": {"product_id": "3473", "bcd_usb": "0300", "strings": {"2": "USB3.0 Hub"}},
//    "usb2": {"product_id": "2473", "bcd_usb": "0210"},
//    "vendor_id": "7408", "bcd_device": "0100", "ports": 4,             downstream ports of each side
//    "strings": {"1": "Velmora", "2": "USB Hub", "3": "000000000001"},   both sides; a side's own win
//    "chip_revision": "0x02",                                            A2; 0x01 A1, 0x12 B2 ...
//    "command_set": "current" | "legacy" | "none",
//    "version": "121306000201",         firmware in both images unless "images" says otherwise
//    "running_version": "...",          what it runs now, whatever the flash holds (default: boot)
//    "rom_version": "000000000000",     reported when no image is valid
//    "images": [image 0, image 1], each
//        "blank" | {"firmware": {"size": 24576, "version": "...", "a2": true,
//                                "damage": "checksum" | "marker" | "crc" | "length"} | "blank",
//                   "config": "blank" | "pattern" | {"seed": 7} | "<512 hex digits>"},
//    "timing": {"request_ms": 1, "download_chunk_ms": 2, "image_read_ms": 1, "legacy_word_ms": 1,
//               "block_erase_ms": 400, "reset_ms": 1500},
//    "faults": {"requests": [{"kind": "fail" | "fail_on_completion" | "no_event" | "short" | "corrupt",
//                             "control": "basic" | "vendor_out" | "vendor_in", "request": "0x55",
//                             "index": ..., "value": ..., "side": "usb3" | "usb2",
//                             "skip": 0, "times": 1,
//                             "error": "gen_failure" | "failure" | 1167,   fail and fail_on_completion
//                             "bytes": 4}],                               short: bytes left; corrupt: byte hit
//                 fail: the request fails when issued; fail_on_completion: it is taken (pending), then
//                 completes with the error; no_event: its completion event cannot be created, so it is
//                 never issued; short and corrupt: the reply loses its end or has one bit flipped.
//                 Faults hit only requests that pass the filter driver's layout checks.
//                 A rule with no match keys, "skip": N-1 and "times": 1 hits request N, counted as the
//                 report's "checked_requests" counts (sim/devices/hub_controller.h, fault points).
//               "erase_never_completes": true | 2,    every erase, or only the 2nd since start
//               "power_loss_after_chunk": 100,        once the 100th download chunk since start is written
//               "power_loss_before_request": 40,      as the 40th request past the driver's checks arrives
//               "power_back_after_ms": 5000,          absent: the power never returns
//               "no_return_after_reset": true | 2,    every restart, or only the 2nd since start
//               "power_loss_on_reset": true | 2,      the power fails at the processor restart (every, or the 2nd)
//               "filter_needs_host_restart": true}}     the filter object appears only after a host restart
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/devices/hub_controller.h"
#include "sim/machine/machine.h"

namespace sim {

// Reads one controller's description (throws std::runtime_error naming the fault).
HubControllerConfig HubControllerConfigFromJson(const nlohmann::json& description, std::size_t position);
// The description that HubControllerConfigFromJson reads back into the same configuration, images left
// out (a saved machine keeps them beside it).
nlohmann::json HubControllerConfigToJson(const HubControllerConfig& config);

// Reads a "faults" object into `faults`: its rules follow those there, the keys it holds replace theirs
// (throws std::runtime_error naming the hub and the fault).
void ReadHubFaults(const nlohmann::json& description, const std::string& hubId, HubFaults& faults);

// Puts a controller on the machine (its sides are on the bus where a USB tree places them).
std::shared_ptr<HubController> AddHubController(Machine& machine, HubControllerConfig config);

}  // namespace sim
