#include "sim/scenarios/scenario.h"

#include <nlohmann/json.hpp>

namespace sim {

// A Windows 7 PC with the hub filter driver installed and HubFlash in C:\Velmora beside the packaged
// firmware image that HubSetup would unpack. One USB 3.0 host controller; on its root hub a cascade of two
// hub controllers that run an older firmware (hub1 on root port 1, hub2 on hub1's port 1: depths 1 and 2,
// each with its USB 3.0 side behind the USB 3.0 side above it and its USB 2.0 side behind the USB 2.0 side)
// and a mouse on root port 3.
const char* DemoScenarioText() {
    return R"json({
  "os": {"version": "6.1", "wow64": false, "program_dir": "C:\\Velmora"},
  "files": [
    {"path": "C:\\Windows\\System32\\drivers\\vlmrufdriver.sys", "hex": "4D5A", "version": "1.0.5.0"},
    {"path": "C:\\Velmora\\HubFlash.exe", "program": "HubFlash"},
    {"path": "C:\\Velmora\\VLM473xFW.bin",
     "firmware": {"version": "130509030201", "size": 40960, "form": "package", "vid": "7408"}}
  ],
  "registry": [
    {"key": "SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}",
     "values": [{"name": "UpperFilters", "type": "REG_MULTI_SZ", "data": ["VLMRFILTER"]}]}
  ],
  "processes": ["System", "smss.exe", "csrss.exe", "winlogon.exe", "explorer.exe"],
  "hub_controllers": [
    {"id": "hub1", "version": "121306000201", "chip_revision": "0x02",
     "strings": {"1": "Velmora", "2": "USB3.0 Hub", "3": "000000000001"},
     "usb3": {"product_id": "3473", "bcd_usb": "0300"},
     "usb2": {"product_id": "2473", "bcd_usb": "0210"}},
    {"id": "hub2", "version": "121306000201", "chip_revision": "0x02",
     "strings": {"1": "Velmora", "2": "USB3.0 Hub", "3": "000000000002"},
     "usb3": {"product_id": "3473", "bcd_usb": "0300"},
     "usb2": {"product_id": "2473", "bcd_usb": "0210"}}
  ],
  "usb_host_controllers": [
    {"id": "xhci", "description": "Intel(R) USB 3.0 eXtensible Host Controller",
     "pci": {"vendor_id": "8086", "device_id": "1E31"},
     "root_hub": {"usb": "3.0", "ports": 8},
     "ports": {
       "1": {"hub_controller": "hub1", "side": "usb2", "ports": {"1": {"hub_controller": "hub2", "side": "usb2"}}},
       "3": {"device": {"vendor_id": "046D", "product_id": "C52B", "class": "03", "description": "USB Input Device",
                        "strings": {"1": "Input Devices", "2": "USB Receiver"}}},
       "5": {"hub_controller": "hub1", "side": "usb3", "ports": {"1": {"hub_controller": "hub2", "side": "usb3"}}}
     }}
  ],
  "press_default_button_after_ms": 30000
})json";
}

// The whole chain as it ships, on the demo machine's PC and hubs: no hub filter driver, no HubFlash, only
// StorFlash in C:\\Velmora; a bridge that already runs 130509034501 on hub1's USB 3.0 port 2; the mouse
// behind another maker's USB 2.0 hub on root port 3. StorFlash "/S /E:130509034501" writes HubSetup, which
// installs the driver, switches the maker's hubs' power saving off, runs HubFlash (which updates both hubs
// to the package HubSetup carries) and removes the driver again; StorFlash then compares the bridge's
// version.
std::string ChainDemoScenarioText() {
    nlohmann::json chain = nlohmann::json::parse(DemoScenarioText());
    chain["files"] = nlohmann::json::array({{{"path", "C:\\Velmora\\StorFlash.exe"}, {"program", "StorFlash"}}});
    chain.erase("registry");
    chain.erase("press_default_button_after_ms");
    chain["usb_bridges"] = nlohmann::json::array(
        {{{"id", "bridge1"},
          {"strings", {{"1", "Velmora"}, {"2", "USB3.0 SATA Bridge"}, {"3", "BRG0000000001"}}},
          {"firmware", {{"version", "130509034501"}}}}});
    nlohmann::json& ports = chain["usb_host_controllers"][0]["ports"];
    ports["5"]["ports"]["2"] = {{"model", "bridge1"}, {"serial_instance", true}};
    ports["3"] = {{"hub", {{"vendor_id", "05E3"}, {"product_id", "0610"}, {"bcd_usb", "0210"}, {"ports", 4}}},
                  {"ports", {{"1", ports["3"]}}}};
    return chain.dump(2);
}

}  // namespace sim
