#include "sim/scenarios/usb_bridge_scenario.h"

#include "sim/devices/bridge_firmware.h"
#include "sim/machine/saved_values.h"
#include "sim/scenarios/scenario.h"
#include "sim/scenarios/scenario_reader.h"
#include "storflash/bridge_contract.h"

namespace sim {
namespace {

using nlohmann::json;

const FirmwareVersion kDefaultVersion = *ParseVersionText("130319033915");
constexpr std::size_t kDefaultFirmwareSize = 0x6000;

std::uint8_t Byte(const Reader& r, const json& j, const char* name) {
    const std::uint32_t v = r.number(j, name);
    if (v > 0xFF) r.bad(std::string(name) + ": one byte");
    return static_cast<std::uint8_t>(v);
}

os::Bytes Hex128(const Reader& r, const std::string& text, const char* name) {
    if (text.size() != 2 * kBridgeConfigEepromSize) r.bad(std::string(name) + ": 256 hexadecimal digits");
    os::Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) bytes.push_back(Byte(r, json("0x" + text.substr(i, 2)), name));
    return bytes;
}

std::uint32_t ReadBusType(const Reader& r, const json& j) {
    if (j.is_string()) {
        const std::string t = j.get<std::string>();
        if (t == "usb") return storflash::kBusTypeUsb;
        if (t == "scsi") return storflash::kBusTypeScsi;
        if (t == "ata") return storflash::kBusTypeAta;
        if (t == "sata") return storflash::kBusTypeSata;
    }
    return r.number(j, "bus_type");
}

std::uint8_t ReadSpeed(const Reader& r, const json& j) {
    const std::string t = r.text(j, "speed");
    if (t == "super") return storflash::kSpeedSuper;
    if (t == "high") return storflash::kSpeedHigh;
    if (t == "full") return storflash::kSpeedFull;
    r.bad("speed: \"super\", \"high\" or \"full\"");
}

os::Bytes ReadFirmware(const Reader& r, const json& j, std::uint8_t code) {
    if (j.is_string()) {
        if (j.get<std::string>() != "blank") r.bad("firmware: \"blank\" or an object");
        return {};
    }
    r.onlyKeys(j, {"version", "size", "damage"});
    const FirmwareVersion v = j.contains("version") ? r.version(j.at("version"), "version") : kDefaultVersion;
    const std::uint32_t size = j.contains("size") ? r.number(j.at("size"), "size") : kDefaultFirmwareSize;
    if (size < kMinFirmwareBody || size + 4 > kBridgeFirmwareEepromSize) {
        r.bad("firmware size " + std::to_string(size) + " is not " + std::to_string(kMinFirmwareBody) + " to " +
              std::to_string(kBridgeFirmwareEepromSize - 4));
    }
    os::Bytes image = MakeBridgeWorkingImage(MakeBridgeFirmware(size, v), code);
    if (j.contains("damage")) {
        const std::string d = r.text(j.at("damage"), "damage");
        const std::size_t trailer = image.size() - storflash::kWorkingTrailerSize;
        if (d == "checksum") {
            image[trailer + 1] ^= 0xFF;
        } else if (d == "code") {
            image[trailer] ^= 0xFF;
        } else if (d == "length") {
            image[0] = 0xFF;
            image[1] = 0xFE;
        } else {
            r.bad("damage: \"checksum\", \"code\" or \"length\"");
        }
    }
    return image;
}

BridgeDrive ReadDrive(const Reader& r, const json& j) {
    r.onlyKeys(j, {"serial", "model", "capacity_bytes"});
    BridgeDrive drive;
    if (j.contains("serial")) drive.serial = Widen(r.text(j.at("serial"), "serial"));
    if (j.contains("model")) drive.model = Widen(r.text(j.at("model"), "model"));
    if (j.contains("capacity_bytes")) {
        if (!j.at("capacity_bytes").is_number_unsigned()) r.bad("capacity_bytes: a whole number");
        drive.capacityBytes = j.at("capacity_bytes").get<std::uint64_t>();
    }
    return drive;
}

BridgeCommandFault ReadCommandFault(const Reader& r, const json& j) {
    r.onlyKeys(j, {"kind", "opcode", "skip", "times", "error", "sense_key", "bytes"});
    BridgeCommandFault f;
    const std::string kind = j.contains("kind") ? r.text(j.at("kind"), "kind") : "fail";
    if (kind == "fail") {
        f.kind = BridgeCommandFault::Kind::Fail;
    } else if (kind == "check_condition") {
        f.kind = BridgeCommandFault::Kind::CheckCondition;
    } else if (kind == "short") {
        f.kind = BridgeCommandFault::Kind::Short;
    } else {
        r.bad("kind: \"fail\", \"check_condition\" or \"short\"");
    }
    if (j.contains("opcode")) f.match.opcode = Byte(r, j.at("opcode"), "opcode");
    r.window(j, f.match);
    if (j.contains("error")) f.error = r.number(j.at("error"), "error");
    if (j.contains("sense_key")) f.senseKey = Byte(r, j.at("sense_key"), "sense_key");
    if (j.contains("bytes")) f.bytes = r.number(j.at("bytes"), "bytes");
    return f;
}

void ReadFaults(const Reader& r, const json& j, BridgeFaults& faults) {
    r.onlyKeys(j, {"commands", "no_return_after_reset", "power_loss_on_reset", "power_loss_in_part",
                   "power_loss_before_command", "command_never_ends", "power_back_after_ms", "corrupt_part",
                   "driver_fails_on_return"});
    for (const auto& f : j.value("commands", json::array())) faults.commands.push_back(ReadCommandFault(r, f));
    if (j.contains("no_return_after_reset")) {
        faults.noReturnAfterReset = r.occasion(j.at("no_return_after_reset"), "no_return_after_reset");
    }
    if (j.contains("power_loss_on_reset")) {
        faults.powerLossOnReset = r.occasion(j.at("power_loss_on_reset"), "power_loss_on_reset");
    }
    if (j.contains("power_loss_in_part")) faults.powerLossInChunk = r.number(j.at("power_loss_in_part"), "power_loss_in_part");
    if (j.contains("power_loss_before_command")) {
        faults.powerLossBeforeCommand = r.number(j.at("power_loss_before_command"), "power_loss_before_command");
    }
    if (j.contains("command_never_ends")) {
        faults.commandNeverEnds = r.number(j.at("command_never_ends"), "command_never_ends");
    }
    if (j.contains("power_back_after_ms")) faults.powerBackAfter = r.millis(j.at("power_back_after_ms"), "power_back_after_ms");
    if (j.contains("corrupt_part")) faults.corruptPart = r.number(j.at("corrupt_part"), "corrupt_part");
    if (j.contains("driver_fails_on_return")) {
        const json& f = j.at("driver_fails_on_return");
        if (!f.is_boolean()) r.bad("driver_fails_on_return: true or false");
        faults.driverFailsOnReturn = f.get<bool>();
    }
}

void ReadTiming(const Reader& r, const json& j, BridgeTiming& t) {
    r.onlyKeys(j, {"command_ms", "config_read_ms", "config_write_ms", "firmware_per_kib_ms", "identify_ms", "reset_ms"});
    if (j.contains("command_ms")) t.command = r.millis(j.at("command_ms"), "command_ms");
    if (j.contains("config_read_ms")) t.configRead = r.millis(j.at("config_read_ms"), "config_read_ms");
    if (j.contains("config_write_ms")) t.configWrite = r.millis(j.at("config_write_ms"), "config_write_ms");
    if (j.contains("firmware_per_kib_ms")) t.firmwarePerKiB = r.millis(j.at("firmware_per_kib_ms"), "firmware_per_kib_ms");
    if (j.contains("identify_ms")) t.identify = r.millis(j.at("identify_ms"), "identify_ms");
    if (j.contains("reset_ms")) t.reset = r.millis(j.at("reset_ms"), "reset_ms");
}

std::wstring SerialOf(const UsbBridgeConfig& c) {
    auto it = c.strings.find(3);
    return it == c.strings.end() ? std::wstring() : it->second;
}

}  // namespace

void ReadBridgeFaults(const json& j, const std::string& bridgeId, BridgeFaults& faults) {
    try {
        ReadFaults(Reader("usb bridge " + bridgeId + " faults"), j, faults);
    } catch (const json::exception& e) {
        throw std::runtime_error("usb bridge " + bridgeId + " faults: " + e.what());
    }
}

UsbBridgeConfig UsbBridgeConfigFromJson(const json& j, std::size_t position) {
    UsbBridgeConfig c;
    c.id = "bridge" + std::to_string(position + 1);
    if (j.is_object() && j.contains("id") && j.at("id").is_string()) c.id = j.at("id").get<std::string>();
    const Reader r("usb bridge " + c.id);
    r.onlyKeys(j, {"id", "vendor_id", "product_id", "bcd_device", "bcd_usb", "strings", "presents", "storage_instance",
                   "device_number", "bus_type", "medium", "inquiry", "chip_flags", "uasp", "config_flags", "speed", "config_eeprom",
                   "drive", "firmware", "running_version", "rom_version", "timing", "faults"});
    if (j.contains("vendor_id")) c.vendorId = r.number16(j.at("vendor_id"), "vendor_id", true);
    if (j.contains("product_id")) c.productId = r.number16(j.at("product_id"), "product_id", true);
    if (j.contains("bcd_device")) c.bcdDevice = r.number16(j.at("bcd_device"), "bcd_device", true);
    if (j.contains("bcd_usb")) c.bcdUSB = r.number16(j.at("bcd_usb"), "bcd_usb", true);
    if (j.contains("strings")) {
        c.strings.clear();
        ReadStrings(r, j.at("strings"), c.strings);
    }
    if (j.contains("presents")) {
        const std::string p = r.text(j.at("presents"), "presents");
        if (p != "disk" && p != "cdrom") r.bad("presents: \"disk\" or \"cdrom\"");
        c.cdRomOnly = p == "cdrom";
    }
    if (j.contains("storage_instance")) c.storageInstance = Widen(r.text(j.at("storage_instance"), "storage_instance"));
    if (j.contains("device_number")) {
        const std::uint32_t n = r.number(j.at("device_number"), "device_number");
        if (n > 254) r.bad("device_number: 0 to 254");
        c.deviceNumber = n;
    }
    if (j.contains("bus_type")) c.busType = ReadBusType(r, j.at("bus_type"));
    if (j.contains("medium")) c.medium = j.at("medium").get<bool>();
    if (j.contains("inquiry")) {
        const json& q = j.at("inquiry");
        r.onlyKeys(q, {"vendor", "product", "revision", "chip_number"});
        if (q.contains("vendor")) c.inquiryVendor = Widen(r.text(q.at("vendor"), "vendor")).substr(0, 8);
        if (q.contains("product")) c.inquiryProduct = Widen(r.text(q.at("product"), "product")).substr(0, 16);
        if (q.contains("revision")) c.inquiryRevision = Widen(r.text(q.at("revision"), "revision")).substr(0, 4);
        if (q.contains("chip_number")) c.chipNumber = r.number16(q.at("chip_number"), "chip_number", true);
    }
    if (j.contains("chip_flags")) c.chipFlags = Byte(r, j.at("chip_flags"), "chip_flags");
    if (j.contains("uasp")) c.uasp = j.at("uasp").get<bool>();
    if (j.contains("config_flags")) c.configFlags = Byte(r, j.at("config_flags"), "config_flags");
    if (j.contains("speed")) c.speed = ReadSpeed(r, j.at("speed"));
    c.configEeprom = BridgeConfigEepromWithSerial(SerialOf(c));
    if (j.contains("config_eeprom")) {
        const std::string e = r.text(j.at("config_eeprom"), "config_eeprom");
        if (e == "blank") {
            c.configEeprom.assign(kBridgeConfigEepromSize, storflash::kUnprogrammed);
        } else if (e != "serial") {
            c.configEeprom = Hex128(r, e, "config_eeprom");
        }
    }
    if (j.contains("drive")) {
        const json& d = j.at("drive");
        if (d.is_string() && d.get<std::string>() == "none") {
            c.drive.reset();
        } else {
            c.drive = ReadDrive(r, d);
        }
    }
    c.firmwareEeprom = ReadFirmware(r, j.value("firmware", json::object()), BridgeChipCode(c.chipFlags));
    if (j.contains("running_version")) c.runningVersion = r.version(j.at("running_version"), "running_version");
    if (j.contains("rom_version")) c.romVersion = r.version(j.at("rom_version"), "rom_version");
    if (j.contains("timing")) ReadTiming(r, j.at("timing"), c.timing);
    if (j.contains("faults")) ReadFaults(r, j.at("faults"), c.faults);
    return c;
}

json UsbBridgeConfigToJson(const UsbBridgeConfig& c) {
    static const char* const kKinds[] = {"fail", "check_condition", "short"};
    json commands = json::array();
    for (const BridgeCommandFault& f : c.faults.commands) {
        json fault = {{"kind", kKinds[static_cast<int>(f.kind)]}, {"error", f.error},
                      {"sense_key", f.senseKey}, {"bytes", f.bytes}};
        PutWindow(fault, f.match);
        if (f.match.opcode) fault["opcode"] = *f.match.opcode;
        commands.push_back(fault);
    }
    json faults = {{"commands", commands},
                   {"no_return_after_reset", OccasionToJson(c.faults.noReturnAfterReset)},
                   {"power_loss_on_reset", OccasionToJson(c.faults.powerLossOnReset)},
                   {"driver_fails_on_return", c.faults.driverFailsOnReturn}};
    if (c.faults.powerLossInChunk) faults["power_loss_in_part"] = *c.faults.powerLossInChunk;
    if (c.faults.powerLossBeforeCommand) faults["power_loss_before_command"] = *c.faults.powerLossBeforeCommand;
    if (c.faults.commandNeverEnds) faults["command_never_ends"] = *c.faults.commandNeverEnds;
    if (c.faults.powerBackAfter) faults["power_back_after_ms"] = Millis(*c.faults.powerBackAfter);
    if (c.faults.corruptPart) faults["corrupt_part"] = *c.faults.corruptPart;
    static const char* const kSpeeds[] = {"full", "high", "super"};
    const BridgeTiming& t = c.timing;
    json j = {{"id", c.id},
              {"vendor_id", HexText(c.vendorId, 4)},
              {"product_id", HexText(c.productId, 4)},
              {"bcd_device", HexText(c.bcdDevice, 4)},
              {"bcd_usb", HexText(c.bcdUSB, 4)},
              {"strings", StringsToJson(c.strings)},
              {"presents", c.cdRomOnly ? "cdrom" : "disk"},
              {"bus_type", c.busType},
              {"medium", c.medium},
              {"inquiry",
               {{"vendor", Narrow(c.inquiryVendor)},
                {"product", Narrow(c.inquiryProduct)},
                {"revision", Narrow(c.inquiryRevision)},
                {"chip_number", HexText(c.chipNumber, 4)}}},
              {"chip_flags", c.chipFlags},
              {"uasp", c.uasp},
              {"config_flags", c.configFlags},
              {"speed", kSpeeds[std::min<int>(c.speed, 2)]},
              {"config_eeprom", saved::ToHex(c.configEeprom.data(), c.configEeprom.size())},
              {"firmware", "blank"},
              {"rom_version", VersionText(c.romVersion)},
              {"timing",
               {{"command_ms", Millis(t.command)},
                {"config_read_ms", Millis(t.configRead)},
                {"config_write_ms", Millis(t.configWrite)},
                {"firmware_per_kib_ms", Millis(t.firmwarePerKiB)},
                {"identify_ms", Millis(t.identify)},
                {"reset_ms", Millis(t.reset)}}},
              {"faults", faults}};
    if (c.deviceNumber) j["device_number"] = *c.deviceNumber;
    if (c.storageInstance) j["storage_instance"] = Narrow(*c.storageInstance);
    if (c.drive) {
        j["drive"] = {{"serial", Narrow(c.drive->serial)},
                      {"model", Narrow(c.drive->model)},
                      {"capacity_bytes", c.drive->capacityBytes}};
    } else {
        j["drive"] = "none";
    }
    if (c.runningVersion) j["running_version"] = VersionText(*c.runningVersion);
    return j;
}

os::Bytes BridgeFirmwareFile(const json& j) {
    const Reader r("bridge firmware file");
    r.onlyKeys(j, {"version", "size", "form", "chip_flags", "config"});
    const FirmwareVersion v = j.contains("version") ? r.version(j.at("version"), "version") : kDefaultVersion;
    const std::uint32_t size = j.contains("size") ? r.number(j.at("size"), "size") : kDefaultFirmwareSize;
    if (size < kMinFirmwareBody) r.bad("size: at least " + std::to_string(kMinFirmwareBody));
    const os::Bytes body = MakeBridgeFirmware(size, v);
    const std::string form = j.contains("form") ? r.text(j.at("form"), "form") : "plain";
    if (form == "plain") return body;
    if (form != "combined") r.bad("form: \"plain\" or \"combined\"");
    const std::uint8_t flags = j.contains("chip_flags") ? Byte(r, j.at("chip_flags"), "chip_flags") : UsbBridgeConfig{}.chipFlags;
    os::Bytes file(kBridgeConfigEepromSize, storflash::kUnprogrammed);
    if (j.contains("config")) {
        const std::string config = r.text(j.at("config"), "config");
        if (config.rfind("serial:", 0) == 0) {
            file = BridgeConfigEepromWithSerial(Widen(config.substr(7)));
        } else if (config != "blank") {
            file = Hex128(r, config, "config");
        }
    }
    const os::Bytes image = MakeBridgeWorkingImage(body, BridgeChipCode(flags));
    file.insert(file.end(), image.begin(), image.end());
    return file;
}

}  // namespace sim
