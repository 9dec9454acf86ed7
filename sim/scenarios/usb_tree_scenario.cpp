/*
 * Turns the JSON description of a USB host controller, with the tree of nodes on its ports, into a
 * configuration, and writes such a configuration back as JSON. Reading starts at the controller
 * and descends through ReadPorts and ReadNode, which call each other once per level; NodeToJson
 * recurses the same way. A Reader goes along to check keys and values and to say where in the tree
 * a fault lies. Keys left out keep the values the configuration structures start with, or those
 * set just before reading.
 */
#include "sim/scenarios/usb_tree_scenario.h"

#include "sim/scenarios/scenario.h"
#include "sim/scenarios/scenario_reader.h"
#include "sim/devices/usb_tree.h"

namespace sim {
namespace {

// The value is read as 32 bits and checked before narrowing, so "100" in hexadecimal is refused
// instead of being cut to 0. The cast relies on bad() not returning.
std::uint8_t Byte(const Reader& r, const json& j, const char* name, bool hex) {
    const std::uint32_t v = r.number(j, name, hex);
    if (v > 0xFF) r.bad(std::string(name) + ": one byte");
    return static_cast<std::uint8_t>(v);
}

// Zero is refused, which also lets ReadNode use a port count of 0 to mean "no hub".
std::uint8_t PortCount(const Reader& r, const json& j) {
    const std::uint32_t n = r.number(j, "ports");
    if (n < 1 || n > 127) r.bad("ports: 1 to 127");
    return static_cast<std::uint8_t>(n);
}

// Declared ahead because ReadNode calls it and it calls ReadNode.
void ReadPorts(const Reader& r, const json& j, std::uint8_t portCount, std::map<int, UsbNodeConfig>& ports);

// Overwrites only the fields whose keys are present, so the caller must set the default ids first.
// The hub flag merely picks the permitted keys: "ports" belongs to a hub, "class" to a plain
// device.
void ReadDevice(const Reader& r, const json& j, UsbNodeConfig& node, bool hub) {
    r.onlyKeys(j, hub ? std::initializer_list<const char*>{"vendor_id", "product_id", "bcd_usb", "bcd_device", "ports",
                                                           "strings", "description"}
                      : std::initializer_list<const char*>{"vendor_id", "product_id", "bcd_usb", "bcd_device", "class",
                                                           "strings", "description"});
    if (j.contains("vendor_id")) node.vendorId = r.number16(j.at("vendor_id"), "vendor_id", true);
    if (j.contains("product_id")) node.productId = r.number16(j.at("product_id"), "product_id", true);
    if (j.contains("bcd_usb")) node.bcdUSB = r.number16(j.at("bcd_usb"), "bcd_usb", true);
    if (j.contains("bcd_device")) node.bcdDevice = r.number16(j.at("bcd_device"), "bcd_device", true);
    if (j.contains("class")) node.deviceClass = Byte(r, j.at("class"), "class", true);
    // This is the hub's number of ports; the nodes on them stand in a separate "ports" object
    // beside "hub", which ReadNode handles.
    if (j.contains("ports")) node.ports = PortCount(r, j.at("ports"));
    if (j.contains("strings")) ReadStrings(r, j.at("strings"), node.strings);
    if (j.contains("description")) node.description = Widen(r.text(j.at("description"), "description"));
}

UsbNodeConfig ReadNode(const Reader& r, const json& j) {
    r.onlyKeys(j, {"hub_controller", "side", "model", "function", "hub", "device", "ports", "serial_instance",
                   "node_name", "appears_after_rescan", "brace_guid"});
    UsbNodeConfig node;
    // Each contains() adds 0 or 1, so a node with both "model" and "hub" gives 2 and one with
    // neither gives 0; both are refused.
    const int kinds = j.contains("hub_controller") + j.contains("model") + j.contains("hub") + j.contains("device");
    if (kinds != 1) r.bad("a port holds one of \"hub_controller\", \"model\", \"hub\" or \"device\"");
    std::uint8_t portCount = 0;
    if (j.contains("hub_controller")) {
        // A hub controller is stored as an ordinary model whose function number is its side: usb3
        // is 0, usb2 is 1. NodeToJson therefore writes it back as "model" and "function", which
        // read into the same values.
        node.kind = UsbNodeConfig::Kind::Model;
        node.modelId = r.text(j.at("hub_controller"), "hub_controller");
        const std::string side = j.contains("side") ? r.text(j.at("side"), "side") : "usb3";
        if (side != "usb3" && side != "usb2") r.bad("side: \"usb3\" or \"usb2\"");
        node.function = side == "usb3" ? 0 : 1;
        portCount = 127;  // the controller's own count applies; the tree checks the ports against it
    } else if (j.contains("model")) {
        node.kind = UsbNodeConfig::Kind::Model;
        node.modelId = r.text(j.at("model"), "model");
        if (j.contains("function")) node.function = Byte(r, j.at("function"), "function", false);
        portCount = 127;
    } else if (j.contains("hub")) {
        node.kind = UsbNodeConfig::Kind::Hub;
        // Default ids, set before ReadDevice so that the description can replace them.
        node.vendorId = 0x05E3;
        node.productId = 0x0610;
        ReadDevice(r, j.at("hub"), node, true);
        // Taken after ReadDevice, which may have changed the count.
        portCount = node.ports;
    } else {
        node.kind = UsbNodeConfig::Kind::Device;
        node.vendorId = 0x046D;
        node.productId = 0xC52B;
        ReadDevice(r, j.at("device"), node, false);
    }
    // Only the hub_controller branch looks at "side", so elsewhere it is refused instead of being
    // silently ignored.
    if (j.contains("side") && !j.contains("hub_controller")) r.bad("side: only for a hub_controller");
    if (j.contains("ports")) {
        // The device branch leaves the count at 0, so even an empty "ports" object is refused
        // there.
        if (portCount == 0) r.bad("ports: a device that is no hub has no ports");
        ReadPorts(r, j.at("ports"), portCount, node.children);
    }
    node.serialInstance = j.value("serial_instance", false);
    if (j.contains("node_name")) node.nodeName = Widen(r.text(j.at("node_name"), "node_name"));
    node.appearsAfterRescan = j.value("appears_after_rescan", false);
    if (j.contains("brace_guid")) {
        os::Guid g;
        if (!os::Guid::parse(Widen(r.text(j.at("brace_guid"), "brace_guid")), g)) r.bad("brace_guid: not a GUID");
        node.braceGuid = g;
    }
    return node;
}

void ReadPorts(const Reader& r, const json& j, std::uint8_t portCount, std::map<int, UsbNodeConfig>& ports) {
    if (!j.is_object()) r.bad("ports: expected an object of port number: node");
    for (const auto& item : j.items()) {
        // Object keys are always texts; wrapping the key in a JSON value lets the Reader parse it
        // like any other number.
        const std::uint32_t port = r.number(json(item.key()), "port number");
        if (port < 1 || port > portCount) r.bad("port " + item.key() + " is not 1 to " + std::to_string(portCount));
        // The nested Reader's name grows with each level, so a fault two levels down is reported
        // with a place such as "usb host controller xhci port 2 port 1".
        ports[static_cast<int>(port)] = ReadNode(Reader(r.where() + " port " + item.key()), item.value());
    }
}

// The inverse of ReadNode: ids go out as hexadecimal digits of fixed width, 0x046D as "046D",
// since ReadDevice reads them as hexadecimal.
json NodeToJson(const UsbNodeConfig& n) {
    json j;
    switch (n.kind) {
        case UsbNodeConfig::Kind::Model:
            j["model"] = n.modelId;
            j["function"] = n.function;
            break;
        case UsbNodeConfig::Kind::Hub:
        case UsbNodeConfig::Kind::Device: {
            json d = {{"vendor_id", HexText(n.vendorId, 4)},
                      {"product_id", HexText(n.productId, 4)},
                      {"bcd_usb", HexText(n.bcdUSB, 4)},
                      {"bcd_device", HexText(n.bcdDevice, 4)},
                      {"strings", StringsToJson(n.strings)},
                      {"description", Narrow(n.description)}};
            if (n.kind == UsbNodeConfig::Kind::Hub) {
                d["ports"] = n.ports;
                j["hub"] = d;
            } else {
                d["class"] = HexText(n.deviceClass, 2);
                j["device"] = d;
            }
            break;
        }
    }
    if (!n.children.empty()) {
        json ports = json::object();
        // Port numbers become texts here; ReadPorts turns them back into integers, so the order of
        // the keys in the JSON does not matter.
        for (const auto& [port, child] : n.children) ports[std::to_string(port)] = NodeToJson(child);
        j["ports"] = ports;
    }
    // The flags are written only when set, because ReadNode takes a missing one as false.
    if (n.serialInstance) j["serial_instance"] = true;
    if (n.nodeName) j["node_name"] = Narrow(*n.nodeName);
    if (n.appearsAfterRescan) j["appears_after_rescan"] = true;
    if (n.braceGuid) j["brace_guid"] = Narrow(n.braceGuid->text());
    return j;
}

}  // namespace

UsbHostControllerConfig UsbHostControllerConfigFromJson(const json& j, std::size_t position) {
    UsbHostControllerConfig c;
    // The position counts from 0, so the first controller without an id is "usb1". The id is
    // settled before the Reader exists because the Reader's name contains it, hence the type
    // checks made by hand.
    c.id = "usb" + std::to_string(position + 1);
    if (j.is_object() && j.contains("id") && j.at("id").is_string()) c.id = j.at("id").get<std::string>();
    const Reader r("usb host controller " + c.id);
    r.onlyKeys(j, {"id", "description", "pci", "interface_path", "stack", "root_hub", "timing", "ports"});
    if (j.contains("description")) c.description = Widen(r.text(j.at("description"), "description"));
    if (j.contains("pci")) {
        const json& p = j.at("pci");
        r.onlyKeys(p, {"vendor_id", "device_id", "revision", "subsystem", "slot"});
        if (p.contains("vendor_id")) c.pciVendor = r.number16(p.at("vendor_id"), "vendor_id", true);
        if (p.contains("device_id")) c.pciDevice = r.number16(p.at("device_id"), "device_id", true);
        if (p.contains("revision")) c.revision = Byte(r, p.at("revision"), "revision", true);
        if (p.contains("subsystem")) c.subsystem = r.number(p.at("subsystem"), "subsystem", true);
        if (p.contains("slot")) c.slot = Byte(r, p.at("slot"), "slot", true);
    }
    if (j.contains("interface_path")) c.interfacePath = Widen(r.text(j.at("interface_path"), "interface_path"));
    if (j.contains("stack")) {
        const json& s = j.at("stack");
        r.onlyKeys(s, {"enumerator", "hub_names"});
        if (s.contains("enumerator")) c.enumerator = Widen(r.text(s.at("enumerator"), "enumerator"));
        // Windows separates the parts of an instance id with "\" and those of an interface path
        // with "#", so either one inside the name would break them apart wrongly. The check also
        // covers the default when only "hub_names" is given.
        if (c.enumerator.empty() || c.enumerator.find_first_of(L"\\#") != std::wstring::npos) {
            r.bad("enumerator: a name without \"\\\" or \"#\"");
        }
        if (s.contains("hub_names")) {
            const std::string names = r.text(s.at("hub_names"), "hub_names");
            if (names != "interface" && names != "brace") r.bad("hub_names: \"interface\" or \"brace\"");
            c.braceHubNames = names == "brace";
        }
    }
    if (j.contains("root_hub")) {
        const json& h = j.at("root_hub");
        r.onlyKeys(h, {"usb", "ports"});
        if (h.contains("usb")) {
            const std::string v = r.text(h.at("usb"), "usb");
            if (v != "3.0" && v != "2.0") r.bad("usb: \"3.0\" or \"2.0\"");
            c.usb3 = v == "3.0";
        }
        if (h.contains("ports")) c.rootPorts = PortCount(r, h.at("ports"));
    }
    if (j.contains("timing")) {
        const json& t = j.at("timing");
        r.onlyKeys(t, {"restart_ms", "enumeration_ms"});
        if (t.contains("restart_ms")) c.restartTime = r.millis(t.at("restart_ms"), "restart_ms");
        if (t.contains("enumeration_ms")) c.enumerationTime = r.millis(t.at("enumeration_ms"), "enumeration_ms");
    }
    // Must follow the "root_hub" block, whose count is the limit here: with 4 root ports, a node
    // on port "5" is refused.
    if (j.contains("ports")) ReadPorts(r, j.at("ports"), c.rootPorts, c.ports);
    return c;
}

// Writes the default values out too, so the result does not depend on what the defaults are when
// it is read again.
json UsbHostControllerConfigToJson(const UsbHostControllerConfig& c) {
    json ports = json::object();
    for (const auto& [port, node] : c.ports) ports[std::to_string(port)] = NodeToJson(node);
    json j = {{"id", c.id},
              {"description", Narrow(c.description)},
              {"pci",
               {{"vendor_id", HexText(c.pciVendor, 4)},
                {"device_id", HexText(c.pciDevice, 4)},
                {"revision", HexText(c.revision, 2)},
                {"subsystem", HexText(c.subsystem, 8)},
                {"slot", HexText(c.slot, 2)}}},
              {"stack", {{"enumerator", Narrow(c.enumerator)}, {"hub_names", c.braceHubNames ? "brace" : "interface"}}},
              {"root_hub", {{"usb", c.usb3 ? "3.0" : "2.0"}, {"ports", c.rootPorts}}},
              {"timing", {{"restart_ms", Millis(c.restartTime)}, {"enumeration_ms", Millis(c.enumerationTime)}}},
              {"ports", ports}};
    // An empty path means that none was given, so the key is left out and the path stays empty on
    // reading.
    if (!c.interfacePath.empty()) j["interface_path"] = Narrow(c.interfacePath);
    return j;
}

// Hands out the controller's configuration in the form UsbHostControllerConfigFromJson accepts.
nlohmann::json UsbHostController::configJson() const { return UsbHostControllerConfigToJson(config_); }

}  // namespace sim
