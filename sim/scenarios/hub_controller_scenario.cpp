/*
 * Turns the JSON description of a hub controller into a HubControllerConfig and a config back into
 * JSON. HubControllerConfigFromJson settles the id first, because the Reader that checks the
 * values names the controller by it, and then hands sides, images, timing and faults to the
 * helpers above it. Keys that are absent leave the config's defaults in place, except that both
 * flash images are always built. ReadHubFaults uses the same fault reader on its own, for faults
 * given apart from a controller, and AddHubController makes a finished config into a model of a
 * machine.
 */
#include "sim/scenarios/hub_controller_scenario.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>

#include "sim/scenarios/scenario.h"
#include "sim/scenarios/scenario_reader.h"

namespace sim {
namespace {

using nlohmann::json;

// Writes only what the JSON names, so the defaults and the strings already set for both sides stay
// where this side is silent.
void ReadSide(const Reader& r, const json& j, HubSideConfig& side) {
    r.onlyKeys(j, {"product_id", "bcd_usb", "strings"});
    if (j.contains("product_id")) side.productId = r.number16(j.at("product_id"), "product_id", true);
    if (j.contains("bcd_usb")) side.bcdUSB = r.number16(j.at("bcd_usb"), "bcd_usb", true);
    if (j.contains("strings")) ReadStrings(r, j.at("strings"), side.strings);
}

// Gives the table as bytes, or no bytes at all for "blank". An object must hold a seed, since at()
// throws without one; the text "pattern" takes the caller's seed instead.
os::Bytes ReadConfigTable(const Reader& r, const json& j, std::uint32_t defaultSeed) {
    if (j.is_object()) {
        r.onlyKeys(j, {"seed"});
        return MakeConfigTable(r.number(j.at("seed"), "seed"));
    }
    const std::string t = r.text(j, "config");
    if (t == "blank") return {};
    if (t == "pattern") return MakeConfigTable(defaultSeed);
    if (t.size() != 2 * kConfigTableBytes) r.bad("config: \"blank\", \"pattern\", {\"seed\": n} or 512 hexadecimal digits");
    os::Bytes bytes;
    // Two digits make one byte: "A0" is passed on as "0xA0" and gives 160. Two hexadecimal digits
    // are at most 0xFF, so the cast loses nothing.
    for (std::size_t i = 0; i < t.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(r.number(json("0x" + t.substr(i, 2)), "config")));
    }
    return bytes;
}

// Returns the framed firmware, not the bare body; "blank" gives no bytes, so an image can hold a
// configuration table without firmware. Damage is applied after framing, which leaves the other
// fields as they were computed for the intact body.
os::Bytes ReadFirmware(const Reader& r, const json& j, const FirmwareVersion& defaultVersion) {
    if (j.is_string() && j.get<std::string>() == "blank") return {};
    r.onlyKeys(j, {"size", "version", "a2", "damage"});
    const std::uint32_t size = j.contains("size") ? r.number(j.at("size"), "size") : 0x6000;
    // Checked before the body is made, so the offsets used for the damage below rest on a size
    // within the limits.
    if (size < kMinFirmwareBody || size > kMaxFirmwareBody) {
        r.bad("firmware size " + std::to_string(size) + " is not " + std::to_string(kMinFirmwareBody) + " to " +
              std::to_string(kMaxFirmwareBody));
    }
    const FirmwareVersion v = j.contains("version") ? r.version(j.at("version"), "version") : defaultVersion;
    // The version picks the frame unless "a2" says otherwise, which lets a scenario put a version
    // into the other kind of frame.
    const bool a2 = j.contains("a2") ? j.at("a2").get<bool>() : IsA2Version(v);
    os::Bytes framed = FrameFirmware(MakeFirmwareBody(size, v), a2);
    // The frame is two length bytes, the body, a marker, a checksum and, for A2, the CRC. With the
    // default size of 0x6000 the marker is at 0x6002, the checksum at 0x6003 and the CRC starts at
    // 0x6004.
    if (j.contains("damage")) {
        const std::string d = r.text(j.at("damage"), "damage");
        if (d == "checksum") {
            // Flipping all the bits changes the byte whatever its value, so the damage cannot
            // happen to leave a matching checksum.
            framed[2 + size + 1] ^= 0xFF;
        } else if (d == "marker") {
            framed[2 + size] = 0x00;
        } else if (d == "crc") {
            if (!a2) r.bad("damage \"crc\" needs an A2 image");
            framed[2 + size + 2] ^= 0xFF;
        } else if (d == "length") {
            // Both length bytes are overwritten with fixed values, whatever the size of the body.
            framed[0] = 0xFF;
            framed[1] = 0xFE;
        } else {
            r.bad("damage: \"checksum\", \"marker\", \"crc\" or \"length\"");
        }
    }
    return framed;
}

// Firmware and table fall back separately: an empty object gives a full image with a 0x6000-byte
// body of `version` and the table for `seed`, while the text "blank" gives an image made from
// neither.
os::Bytes ReadImage(const Reader& r, const json& j, const FirmwareVersion& version, std::uint32_t seed) {
    if (j.is_string()) {
        if (j.get<std::string>() != "blank") r.bad("an image is \"blank\" or an object");
        return MakeHubImage({}, {});
    }
    r.onlyKeys(j, {"firmware", "config"});
    const os::Bytes framed = j.contains("firmware") ? ReadFirmware(r, j.at("firmware"), version)
                                                    : FrameFirmware(MakeFirmwareBody(0x6000, version), IsA2Version(version));
    const os::Bytes table = j.contains("config") ? ReadConfigTable(r, j.at("config"), seed) : MakeConfigTable(seed);
    return MakeHubImage(table, framed);
}

// Has no return after the last line, so it relies on r.bad not returning.
HubCommandSet ReadCommandSet(const Reader& r, const json& j) {
    const std::string t = r.text(j, "command_set");
    if (t == "current") return HubCommandSet::Current;
    if (t == "legacy") return HubCommandSet::Legacy;
    if (t == "none") return HubCommandSet::None;
    r.bad("command_set: \"current\", \"legacy\" or \"none\"");
}

// Each delay is optional and keeps its value in `t` when absent. A new delay needs its key in the
// list here and in HubControllerConfigToJson.
void ReadTiming(const Reader& r, const json& j, HubTiming& t) {
    r.onlyKeys(j, {"request_ms", "download_chunk_ms", "image_read_ms", "legacy_word_ms", "block_erase_ms", "reset_ms"});
    if (j.contains("request_ms")) t.request = r.millis(j.at("request_ms"), "request_ms");
    if (j.contains("download_chunk_ms")) t.downloadChunk = r.millis(j.at("download_chunk_ms"), "download_chunk_ms");
    if (j.contains("image_read_ms")) t.imageRead = r.millis(j.at("image_read_ms"), "image_read_ms");
    if (j.contains("legacy_word_ms")) t.legacyWord = r.millis(j.at("legacy_word_ms"), "legacy_word_ms");
    if (j.contains("block_erase_ms")) t.blockErase = r.millis(j.at("block_erase_ms"), "block_erase_ms");
    if (j.contains("reset_ms")) t.reset = r.millis(j.at("reset_ms"), "reset_ms");
}

// Builds one request fault. Without "kind" it is a plain failure, and the match fields that the
// JSON does not name stay unset, which FaultsToJson shows by leaving them out.
HubRequestFault ReadRequestFault(const Reader& r, const json& j) {
    r.onlyKeys(j, {"kind", "control", "request", "index", "value", "side", "skip", "times", "error", "bytes"});
    HubRequestFault f;
    const std::string kind = j.contains("kind") ? r.text(j.at("kind"), "kind") : "fail";
    if (kind == "fail") {
        f.kind = HubRequestFault::Kind::Fail;
    } else if (kind == "short") {
        f.kind = HubRequestFault::Kind::ShortReply;
    } else if (kind == "corrupt") {
        f.kind = HubRequestFault::Kind::CorruptData;
    } else if (kind == "fail_on_completion") {
        f.kind = HubRequestFault::Kind::FailOnCompletion;
    } else if (kind == "no_event") {
        f.kind = HubRequestFault::Kind::NoEvent;
    } else {
        r.bad("kind: \"fail\", \"short\", \"corrupt\", \"fail_on_completion\" or \"no_event\"");
    }
    // Three names stand for fixed control codes; anything else, including an unknown name, goes to
    // r.number. FaultsToJson writes the number, so a name does not survive being read and written
    // again.
    if (j.contains("control")) {
        const json& c = j.at("control");
        if (c.is_string() && c.get<std::string>() == "basic") {
            f.match.controlCode = 0x22200C;
        } else if (c.is_string() && c.get<std::string>() == "vendor_out") {
            f.match.controlCode = 0x222010;
        } else if (c.is_string() && c.get<std::string>() == "vendor_in") {
            f.match.controlCode = 0x222014;
        } else {
            f.match.controlCode = r.number(c, "control");
        }
    }
    if (j.contains("request")) f.match.request = r.number(j.at("request"), "request");
    if (j.contains("index")) f.match.index = r.number(j.at("index"), "index");
    if (j.contains("value")) f.match.value = r.number(j.at("value"), "value");
    if (j.contains("side")) {
        const std::string s = r.text(j.at("side"), "side");
        // Checked first because the choice below takes everything other than "usb3" as USB 2.0.
        if (s != "usb3" && s != "usb2") r.bad("side: \"usb3\" or \"usb2\"");
        f.match.side = s == "usb3" ? HubSide::Usb3 : HubSide::Usb2;
    }
    // Gets the whole object, since "skip" and "times" are accepted above but read by no other line
    // here.
    r.window(j, f.match);
    if (j.contains("error")) {
        const json& e = j.at("error");
        if (e.is_string() && e.get<std::string>() == "gen_failure") {
            f.error = os::kErrorGenFailure;
        } else if (e.is_string() && e.get<std::string>() == "failure") {
            f.error = os::kErrorIoDevice;
        } else {
            f.error = r.number(e, "error");
        }
    }
    if (j.contains("bytes")) f.bytes = r.number(j.at("bytes"), "bytes");
    return f;
}

// Fills `faults` in place: requests are added to those already there, while the other settings are
// replaced only when named. Whatever was read before an error stays in `faults`.
void ReadFaults(const Reader& r, const json& j, HubFaults& faults) {
    r.onlyKeys(j, {"requests", "erase_never_completes", "power_loss_after_chunk", "power_loss_before_request",
                   "power_back_after_ms", "filter_needs_host_restart", "no_return_after_reset", "power_loss_on_reset"});
    for (const auto& f : j.value("requests", json::array())) faults.requests.push_back(ReadRequestFault(r, f));
    if (j.contains("erase_never_completes")) {
        faults.eraseNeverCompletes = r.occasion(j.at("erase_never_completes"), "erase_never_completes");
    }
    if (j.contains("power_loss_after_chunk")) {
        faults.powerLossAfterChunk = r.number(j.at("power_loss_after_chunk"), "power_loss_after_chunk");
    }
    if (j.contains("power_loss_before_request")) {
        faults.powerLossBeforeRequest = r.number(j.at("power_loss_before_request"), "power_loss_before_request");
    }
    if (j.contains("power_back_after_ms")) {
        faults.powerBackAfter = r.millis(j.at("power_back_after_ms"), "power_back_after_ms");
    }
    if (j.contains("no_return_after_reset")) {
        faults.noReturnAfterReset = r.occasion(j.at("no_return_after_reset"), "no_return_after_reset");
    }
    if (j.contains("power_loss_on_reset")) {
        faults.powerLossOnReset = r.occasion(j.at("power_loss_on_reset"), "power_loss_on_reset");
    }
    if (j.contains("filter_needs_host_restart")) {
        const json& f = j.at("filter_needs_host_restart");
        // Tested by hand so that a wrong type is reported through the Reader, with its context,
        // and not as a type error of the JSON library.
        if (!f.is_boolean()) r.bad("filter_needs_host_restart: true or false");
        faults.filterNeedsHostRestart = f.get<bool>();
    }
}

json SideToJson(const HubSideConfig& side) {
    return {{"product_id", HexText(side.productId, 4)}, {"bcd_usb", HexText(side.bcdUSB, 4)},
            {"strings", StringsToJson(side.strings)}};
}

// Writes faults under the keys ReadFaults and ReadRequestFault accept; a fault added to one
// direction has to be added to the other.
json FaultsToJson(const HubFaults& faults) {
    json requests = json::array();
    for (const HubRequestFault& f : faults.requests) {
        // Indexed by the enum's numeric value, so the order must be that of HubRequestFault::Kind,
        // and a new kind needs its name here as well as in ReadRequestFault.
        static const char* const kKinds[] = {"fail", "short", "corrupt", "fail_on_completion", "no_event"};
        json r = {{"kind", kKinds[static_cast<int>(f.kind)]}, {"error", f.error}, {"bytes", f.bytes}};
        PutWindow(r, f.match);
        if (f.match.controlCode) r["control"] = *f.match.controlCode;
        if (f.match.request) r["request"] = *f.match.request;
        if (f.match.index) r["index"] = *f.match.index;
        if (f.match.value) r["value"] = *f.match.value;
        if (f.match.side) r["side"] = *f.match.side == HubSide::Usb3 ? "usb3" : "usb2";
        requests.push_back(r);
    }
    // The occasions are written even when nothing was configured, so OccasionToJson must yield a
    // form that r.occasion takes for that case too.
    json j = {{"requests", requests},
              {"erase_never_completes", OccasionToJson(faults.eraseNeverCompletes)},
              {"no_return_after_reset", OccasionToJson(faults.noReturnAfterReset)},
              {"power_loss_on_reset", OccasionToJson(faults.powerLossOnReset)},
              {"filter_needs_host_restart", faults.filterNeedsHostRestart}};
    // Unset values are left out and not written as null: the reader only asks whether the key
    // exists and would pass a null on to r.number or r.millis.
    if (faults.powerLossAfterChunk) j["power_loss_after_chunk"] = *faults.powerLossAfterChunk;
    if (faults.powerLossBeforeRequest) j["power_loss_before_request"] = *faults.powerLossBeforeRequest;
    if (faults.powerBackAfter) j["power_back_after_ms"] = Millis(*faults.powerBackAfter);
    return j;
}

}  // namespace

// Errors thrown by the JSON library, such as an access of the wrong type, become a
// std::runtime_error that names the hub. Other exceptions pass through unchanged.
void ReadHubFaults(const json& j, const std::string& hubId, HubFaults& faults) {
    try {
        ReadFaults(Reader("hub controller " + hubId + " faults"), j, faults);
    } catch (const json::exception& e) {
        throw std::runtime_error("hub controller " + hubId + " faults: " + e.what());
    }
}

// Writes the settings with defaults filled in and the strings per side, so a shared "strings" key
// comes out twice. The flash images are not written; reading the result back builds default ones.
json HubControllerConfigToJson(const HubControllerConfig& c) {
    // Indexed by the numeric value of commandSet, so it has to follow the order of HubCommandSet.
    static const char* const kCommandSets[] = {"current", "legacy", "none"};
    const HubTiming& t = c.timing;
    json j = {{"id", c.id},
              {"usb3", SideToJson(c.usb3)},
              {"usb2", SideToJson(c.usb2)},
              {"vendor_id", HexText(c.vendorId, 4)},
              {"bcd_device", HexText(c.bcdDevice, 4)},
              {"ports", c.ports},
              {"chip_revision", c.chipRevision},
              {"command_set", kCommandSets[static_cast<int>(c.commandSet)]},
              {"rom_version", VersionText(c.romVersion)},
              {"timing",
               {{"request_ms", Millis(t.request)},
                {"download_chunk_ms", Millis(t.downloadChunk)},
                {"image_read_ms", Millis(t.imageRead)},
                {"legacy_word_ms", Millis(t.legacyWord)},
                {"block_erase_ms", Millis(t.blockErase)},
                {"reset_ms", Millis(t.reset)}}},
              {"faults", FaultsToJson(c.faults)}};
    if (c.runningVersion) j["running_version"] = VersionText(*c.runningVersion);
    return j;
}

// `position` counts from 0 and supplies both the fallback id and the default table seed: the first
// controller is "hub1" with seed 1. Moving a controller in the list therefore changes what it gets
// by default.
HubControllerConfig HubControllerConfigFromJson(const json& j, std::size_t position) {
    HubControllerConfig c;
    c.id = "hub" + std::to_string(position + 1);
    // Runs before any check, hence the tests for an object and a text; if either fails, the name
    // made from the position stays for the messages that follow.
    if (j.is_object() && j.contains("id") && j.at("id").is_string()) c.id = j.at("id").get<std::string>();
    const Reader r("hub controller " + c.id);
    r.onlyKeys(j, {"id", "usb3", "usb2", "vendor_id", "bcd_device", "ports", "strings", "chip_revision",
                   "command_set", "version", "running_version", "rom_version", "images", "timing", "faults"});

    // Shared strings go to both sides and must come before the sides are read, so that what a side
    // gives for itself is applied last.
    if (j.contains("strings")) {
        std::map<int, std::wstring> common;
        ReadStrings(r, j.at("strings"), common);
        for (const auto& [index, text] : common) {
            c.usb3.strings[index] = text;
            c.usb2.strings[index] = text;
        }
    }
    if (j.contains("usb3")) ReadSide(r, j.at("usb3"), c.usb3);
    if (j.contains("usb2")) ReadSide(r, j.at("usb2"), c.usb2);
    if (j.contains("ports")) {
        const std::uint32_t ports = r.number(j.at("ports"), "ports");
        // The range is checked on the 32-bit number, since the cast alone would turn 257 into 1.
        if (ports < 1 || ports > 15) r.bad("ports: 1 to 15");
        c.ports = static_cast<std::uint8_t>(ports);
    }

    if (j.contains("vendor_id")) c.vendorId = r.number16(j.at("vendor_id"), "vendor_id", true);
    if (j.contains("bcd_device")) c.bcdDevice = r.number16(j.at("bcd_device"), "bcd_device", true);
    if (j.contains("chip_revision")) {
        const std::uint32_t rev = r.number(j.at("chip_revision"), "chip_revision");
        // Without this test 0x102 would be cut to 0x02 and pass for another revision.
        if (rev > 0xFF) r.bad("chip_revision: one byte");
        c.chipRevision = static_cast<std::uint8_t>(rev);
    }
    if (j.contains("command_set")) c.commandSet = ReadCommandSet(r, j.at("command_set"));
    // Used only as the default for the firmware in the images; the config has no field set from
    // it. The fallback is dereferenced unchecked, so its text must stay one that ParseVersionText
    // accepts.
    const FirmwareVersion version =
        j.contains("version") ? r.version(j.at("version"), "version") : *ParseVersionText("121306000201");
    if (j.contains("running_version")) c.runningVersion = r.version(j.at("running_version"), "running_version");
    if (j.contains("rom_version")) c.romVersion = r.version(j.at("rom_version"), "rom_version");

    const std::uint32_t seed = static_cast<std::uint32_t>(position + 1);
    if (j.contains("images")) {
        const json& images = j.at("images");
        // Exactly two entries, matching the two image slots filled below; to default just one of
        // them, give an empty object in its place.
        if (!images.is_array() || images.size() != 2) r.bad("images: an array of two images");
        for (int i = 0; i < 2; ++i) c.images[i] = ReadImage(r, images.at(i), version, seed);
    } else {
        // Reading an empty object takes the same path as a given image without keys, so both slots
        // get identical contents from `version` and `seed`.
        for (int i = 0; i < 2; ++i) c.images[i] = ReadImage(r, json::object(), version, seed);
    }
    if (j.contains("timing")) ReadTiming(r, j.at("timing"), c.timing);
    if (j.contains("faults")) ReadFaults(r, j.at("faults"), c.faults);
    return c;
}

// The machine and the caller are handed the same controller through shared pointers, so the caller
// can go on using it after it was added. The config is taken by value and moved into the
// controller; a caller that moves its config in avoids copying the images.
std::shared_ptr<HubController> AddHubController(Machine& machine, HubControllerConfig config) {
    auto controller = std::make_shared<HubController>(machine.scheduler(), std::move(config));
    machine.addModel(controller);
    return controller;
}

}  // namespace sim
