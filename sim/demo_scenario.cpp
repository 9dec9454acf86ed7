#include "sim/scenario.h"

namespace sim {

// A Windows 7 PC with the hub filter driver installed and HubFlash in C:\Velmora beside a firmware file.
const char* DemoScenarioText() {
    return R"json({
  "os": {"version": "6.1", "wow64": false, "program_dir": "C:\\Velmora"},
  "files": [
    {"path": "C:\\Windows\\System32\\drivers\\vlmrufdriver.sys", "hex": "4D5A", "version": "1.0.5.0"},
    {"path": "C:\\Velmora\\HubFlash.exe", "program": "HubFlash"}
  ],
  "registry": [
    {"key": "SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}",
     "values": [{"name": "UpperFilters", "type": "REG_MULTI_SZ", "data": ["VLMRFILTER"]}]}
  ],
  "processes": ["System", "smss.exe", "csrss.exe", "winlogon.exe", "explorer.exe"],
  "press_default_button_after_ms": 30000
})json";
}

}  // namespace sim
