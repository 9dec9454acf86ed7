// USB host controllers and the trees behind them, described in a scenario.
//
// "usb_host_controllers" is an array of objects; every key but "ports" is optional. Ids and BCD values are
// hexadecimal texts without a prefix ("8086").
//
//   {"id": "xhci",
//    "description": "USB xHCI Compliant Host Controller",   the device description Windows shows
//    "pci": {"vendor_id": "8086", "device_id": "1E31", "revision": "04", "subsystem": "00000000", "slot": "A0"},
//    "interface_path": "\\\\?\\pci#ven_8086...",             given instead of the one formed from the instance id
//    "stack": {"enumerator": "USB",                          "IUSB3", "AMDUSB30", "NUSB3" ... for other makers
//              "hub_names": "interface" | "brace"},          brace: hubs named by bare GUIDs
//    "root_hub": {"usb": "3.0" | "2.0", "ports": 4},
//    "timing": {"restart_ms": 1000, "enumeration_ms": 100},
//    "ports": {"1": node, "2": node, ...}}
//
// A node is what hangs on a port:
//   {"hub_controller": "hub1", "side": "usb3" | "usb2", "ports": {...}}    a side of a hub controller
//   {"model": "bridge1", "function": 0}                                    another model that sits on USB
//   {"hub": {"vendor_id": "05E3", "product_id": "0610", "bcd_usb": "0210", "bcd_device": "0100",
//            "ports": 4, "strings": {"1": "..."}}, "ports": {...}}         another maker's hub
//   {"device": {"vendor_id": "046D", "product_id": "C52B", "class": "03", "bcd_usb": "0200",
//               "strings": {...}, "description": "USB Input Device"}}      any other device
// with, on every node:
//   "serial_instance": true          Windows uses the serial number (string 3) as the instance text
//   "node_name": "..."               the connection name its hub answers (to model a broken name)
//   "appears_after_rescan": true     detected only by a hardware rescan, each time it arrives
//   "brace_guid": "{...}"            the first GUID a brace-naming stack gives this hub
#pragma once

#include <nlohmann/json.hpp>

#include "sim/devices/usb_tree.h"

namespace sim {

UsbHostControllerConfig UsbHostControllerConfigFromJson(const nlohmann::json& description, std::size_t position);
nlohmann::json UsbHostControllerConfigToJson(const UsbHostControllerConfig& config);

}  // namespace sim
