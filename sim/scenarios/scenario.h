// Scenario files: a machine described in JSON. Every part is optional; see the demo scenario
// (sim/scenarios/demo_scenario.cpp) for a complete example.
//
//   "os":       {"version": "6.1", "wow64": false, "windows_dir": "C:\\Windows", "temp_dir": "...",
//                "program_dir": "C:\\Velmora"}     wow64: 64-bit Windows, with its SysWOW64\\drivers folder
//   "files":    [{"path": "C:\\...", "text": "..." | "hex": "00 01" | "program": "HubFlash" | "folder": true
//                 | "firmware": {"version": "121306000201", "size": 24576, "form": "plain|framed|config|package",
//                                "a2": true, "config_seed": 1, "package_config": false,
//                                "vid": "7408", "pid30": "0", "pid20": "0", "manufacturer": ""},
//                 | "bridge_firmware": {...} (sim/scenarios/usb_bridge_scenario.h),
//                 "read_only": true, "hidden": true, "locked": true, "version": "1.0.5.0"}]
//   "registry": [{"key": "SYSTEM\\...", "unwritable": false,
//                 "values": [{"name": "...", "type": "REG_DWORD|REG_SZ|REG_MULTI_SZ|REG_BINARY",
//                             "data": 1 | "text" | ["a", "b"] | "hex bytes"}]}]
//   "processes": ["explorer.exe", ...]            other programs that are running
//   "message_boxes": [{"contains": "text", "answer": "IDOK|IDCANCEL|IDYES|IDNO|..."}]
//   "press_default_button_after_ms": 60000        how long a person waits before pressing OK
//   "hub_controllers": [...]                      simulated hub controllers (sim/scenarios/hub_controller_scenario.h)
//   "usb_bridges": [...]                          simulated USB-to-SATA bridges (sim/scenarios/usb_bridge_scenario.h)
//   "usb_host_controllers": [...]                 the USB tree: host controllers and what hangs on their
//                                                 ports (sim/scenarios/usb_tree_scenario.h)
//   "os": {..., "cfgmgr32": true}                 false: the configuration manager library is missing
//   "os": {..., "shutdown_privilege": true}       false: the user may not restart the PC
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/machine/machine.h"

namespace sim {

// Fills a machine from a scenario; throws std::runtime_error with a clear message for a bad scenario.
void LoadScenario(Machine& machine, const nlohmann::json& scenario);

// The machine that simpc uses when none is given.
const char* DemoScenarioText();
// The machine of the second demo: StorFlash with HubSetup and HubFlash nested, the driver not installed.
std::string ChainDemoScenarioText();

// Registers every program of the project with the machine.
void RegisterPrograms(Machine& machine);

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& text);

}  // namespace sim
