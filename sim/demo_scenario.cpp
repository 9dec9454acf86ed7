#include "sim/scenario.h"

namespace sim {

// A Windows 7 PC with the hub filter driver installed, two cascaded hub controllers that run an older
// firmware, and HubFlash in C:\Velmora beside the packaged firmware image that HubSetup would unpack.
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
     "usb3": {"names": ["\\\\.\\USBPDO_5", "\\\\.\\USBPDO_9"], "product_id": "3473", "bcd_usb": "0300"},
     "usb2": {"names": ["\\\\.\\USBPDO_6", "\\\\.\\USBPDO_10"], "product_id": "2473", "bcd_usb": "0210"}},
    {"id": "hub2", "version": "121306000201", "chip_revision": "0x02",
     "strings": {"1": "Velmora", "2": "USB3.0 Hub", "3": "000000000002"},
     "usb3": {"names": ["\\\\.\\USBPDO_7", "\\\\.\\USBPDO_11"], "product_id": "3473", "bcd_usb": "0300"},
     "usb2": {"names": ["\\\\.\\USBPDO_8", "\\\\.\\USBPDO_12"], "product_id": "2473", "bcd_usb": "0210"}}
  ],
  "press_default_button_after_ms": 30000
})json";
}

}  // namespace sim
