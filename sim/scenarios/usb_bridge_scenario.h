// Simulated USB-to-SATA bridges described in a scenario, and bridge firmware files made to order.
//
// "usb_bridges" is an array of objects; every key is optional. Numbers may be JSON numbers or texts
// ("0x25"); ids and BCD values are hexadecimal texts without a prefix ("7408"). Where a bridge sits is the
// business of the USB tree ("usb_host_controllers": a port holding {"model": "bridge1"}, usually with
// "serial_instance": true, sim/scenarios/usb_tree_scenario.h); a bridge that no port names is not on the bus.
//
//   {"id": "bridge1",
//    "vendor_id": "7408", "product_id": "9631", "bcd_device": "0100", "bcd_usb": "0300",
//    "strings": {"1": "Velmora", "2": "USB3.0 SATA Bridge", "3": "000000000001"},   3: the serial number
//    "presents": "disk" | "cdrom",            the storage device Windows shows (cdrom: only a CD-ROM)
//    "storage_instance": "7&2d4c11a&0",       its instance text, when Windows does not use the serial number
//    "device_number": 2,                      fixed instead of the lowest free one
//    "bus_type": "usb" | "scsi" | "ata" | "sata" | 7,
//    "medium": true,                          false: no geometry (ERROR_NOT_READY)
//    "inquiry": {"vendor": "Velmora", "product": "SATA Bridge", "revision": "0100", "chip_number": "9631"},
//    "chip_flags": "0x25", "uasp": true, "config_flags": "0x00", "speed": "super" | "high" | "full",
//    "config_eeprom": "serial" | "blank" | "<256 hex digits>",  serial: the USB serial in bytes 4 to 23
//    "drive": {"serial": "WD-WCAV00000001", "model": "...", "capacity_bytes": 500107862016} | "none",
//    "firmware": {"version": "130319033915", "size": 24576,                 the firmware EEPROM's image
//                 "damage": "checksum" | "code" | "length"} | "blank",
//    "running_version": "...",                what it runs now, whatever the EEPROM holds (default: boot)
//    "rom_version": "000000000000",           reported when the EEPROM holds no valid image
//    "timing": {"command_ms": 1, "config_read_ms": 5, "config_write_ms": 30, "firmware_per_kib_ms": 4,
//               "identify_ms": 10, "reset_ms": 4000},
//    "faults": {"commands": [{"kind": "fail" | "check_condition" | "short", "opcode": "0xE3",
//                             "skip": 0, "times": 1,
//                             "error": 1117,        kind fail: the system error
//                             "sense_key": 3,       kind check_condition
//                             "bytes": 4}],         kind short: the bytes moved
//                 a rule without "opcode", "skip": N-1, "times": 1 hits command N as the report's "commands"
//                 counts it (sim/devices/usb_bridge.h, fault points)
//               "no_return_after_reset": true | 2,  every reset, or only the 2nd since start
//               "power_loss_on_reset": true | 2,    the power fails at the reset (every, or the 2nd)
//               "power_loss_in_part": 2,            the n-th firmware part since start loses power halfway
//               "power_loss_before_command": 9,     as the 9th command to reach the chip arrives
//               "command_never_ends": 9,            the 9th command to reach the chip is never finished
//               "power_back_after_ms": 5000,        absent: power never returns
//               "corrupt_part": 1,                  the n-th firmware part since start lands with a byte changed
//               "driver_fails_on_return": true}}    back on the bus, it stays unconfigured, without storage
//
// A bridge firmware file ("files": [{"path": ..., "bridge_firmware": {...}}]):
//   {"version": "130319033916", "size": 24576, "form": "plain" | "combined",
//    "chip_flags": "0x25",                   combined: the chip its working image is for
//    "config": "blank" | "serial:TEXT" | "<256 hex digits>"}   combined: its configuration EEPROM image
#pragma once

#include <nlohmann/json.hpp>

#include "os/types.h"
#include "sim/devices/usb_bridge.h"

namespace sim {

// Reads one bridge's description (throws std::runtime_error naming the fault).
UsbBridgeConfig UsbBridgeConfigFromJson(const nlohmann::json& description, std::size_t position);
// The description that UsbBridgeConfigFromJson reads back into the same configuration, the firmware
// EEPROM left out (a saved machine keeps it beside it).
nlohmann::json UsbBridgeConfigToJson(const UsbBridgeConfig& config);

// Reads a "faults" object into `faults`: its rules follow those there, the keys it holds replace theirs
// (throws std::runtime_error naming the bridge and the fault).
void ReadBridgeFaults(const nlohmann::json& description, const std::string& bridgeId, BridgeFaults& faults);

// The bytes of a bridge firmware file made to order: a plain body, or a combined file (a configuration
// EEPROM image followed by a working image).
os::Bytes BridgeFirmwareFile(const nlohmann::json& description);

}  // namespace sim
