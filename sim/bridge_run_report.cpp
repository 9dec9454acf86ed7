/*
 * Judges what a run did to the bridges by comparing two moments. Before copies the EEPROMs and the
 * firmware file while the machine is untouched; report, called after the run, reads the bridges
 * again by id, derives the meant contents from the saved file and compares. print formats the JSON
 * that report builds, so text and JSON cannot disagree.
 */
#include "sim/bridge_run_report.h"

#include <algorithm>

#include "sim/bridge_firmware.h"
#include "sim/scenario.h"
#include "sim/usb_bridge.h"
#include "storflash/bridge_contract.h"

namespace sim {
namespace {

constexpr wchar_t kCombinedMark[] = L"Config_";

// The first entry the folder lists for the pattern whose name ends in `extension`, case included.
std::optional<std::wstring> FirstListed(const Machine& machine, const std::wstring& folder, const std::wstring& extension) {
    std::uint32_t error = 0;
    for (const os::FileEntry& entry : machine.files().list(folder + L"\\*" + extension, error)) {
        const std::size_t dot = entry.name.rfind(L'.');
        // The listing may also match names that differ in case, so the extension is compared again
        // exactly: "a.BIN" is passed over when ".bin" is wanted.
        if (!entry.directory && dot != std::wstring::npos && entry.name.substr(dot) == extension) {
            return folder + L"\\" + entry.name;
        }
    }
    return std::nullopt;
}

bool StartsWith(const os::Bytes& whole, const os::Bytes& start) {
    // The size test must come first, because std::equal reads start.size() bytes from `whole`.
    return start.size() <= whole.size() && std::equal(start.begin(), start.end(), whole.begin());
}

nlohmann::json VersionOrNull(const BridgeImageCheck& check) {
    // The version of an image that fails its check is not meaningful, so it becomes a JSON null,
    // which print shows as "none".
    return check.valid ? nlohmann::json(VersionText(check.version)) : nlohmann::json(nullptr);
}

// Sums up one bridge from its finished JSON entry. The order matters: unchanged EEPROMs give
// "untouched" even if they already held what was meant, and so does a rewrite with identical
// bytes. Testing one "as_meant" for null is enough, as report fills both or neither.
std::string Outcome(const nlohmann::json& bridge) {
    const nlohmann::json& config = bridge["configuration_eeprom"];
    const nlohmann::json& firmware = bridge["firmware_eeprom"];
    if (!config["changed"].get<bool>() && !firmware["changed"].get<bool>()) return "untouched";
    if (config["as_meant"].is_null()) return "changed";
    return config["as_meant"].get<bool>() && firmware["as_meant"].get<bool>() ? "as meant" : "neither";
}

}  // namespace

BridgeRunRecord BridgeRunRecord::Before(Machine& machine) {
    BridgeRunRecord record;
    for (const auto& bridge : machine.models<UsbBridge>()) {
        const UsbBridgeState state = bridge->state();
        record.before_.push_back({bridge->id(), state.configEeprom, state.firmwareEeprom});
    }
    // Without a bridge there is nothing to hold a file against, so the program folder is not
    // searched.
    if (record.before_.empty()) return record;
    const std::wstring folder = machine.os().programDir;
    std::optional<std::wstring> path = FirstListed(machine, folder, L".bin");
    if (!path) path = FirstListed(machine, folder, L".BIN");
    if (!path) return record;
    Firmware firmware;
    firmware.path = *path;
    firmware.combined = path->find(kCombinedMark) != std::wstring::npos;
    std::uint32_t error = 0;
    if (!machine.files().read(*path, firmware.bytes, error)) {
        // A file with a problem is still recorded, so the report can name it and say why; report
        // then treats nothing as meant.
        firmware.problem = "cannot be read (error " + std::to_string(error) + ")";
    } else if (firmware.combined && firmware.bytes.size() < storflash::CONFIG_BIN_SIZE) {
        firmware.problem = "shorter than its configuration";
    }
    record.firmware_ = std::move(firmware);
    return record;
}

nlohmann::json BridgeRunRecord::report(Machine& machine) const {
    if (before_.empty()) return nlohmann::json::object();
    nlohmann::json file = nullptr;
    if (firmware_) {
        file = {{"path", Narrow(firmware_->path)}, {"form", firmware_->combined ? "combined" : "plain"}};
        if (!firmware_->problem.empty()) file["problem"] = firmware_->problem;
    }
    // False both when no file was found and when the file has a problem; the "as_meant" fields
    // then stay null.
    const bool meant = firmware_ && firmware_->problem.empty();
    nlohmann::json bridges = nlohmann::json::array();
    for (const BridgeBefore& before : before_) {
        const auto bridge = machine.model<UsbBridge>(before.id);
        // A bridge that the machine no longer finds by its id is left out of the list.
        if (!bridge) continue;
        const UsbBridgeState state = bridge->state();
        const std::uint8_t code = bridge->chipTypeCode();
        nlohmann::json config = {{"changed", state.configEeprom != before.configEeprom}, {"as_meant", nullptr}};
        nlohmann::json firmware = {{"changed", state.firmwareEeprom != before.firmwareEeprom},
                                   {"version", VersionOrNull(CheckBridgeImage(state.firmwareEeprom, code))},
                                   {"as_meant", nullptr},
                                   {"meant_version", nullptr}};
        if (meant) {
            const os::Bytes& bytes = firmware_->bytes;
            // For a combined file of 1128 bytes the split falls at 128: 128 bytes of
            // configuration, then 1000 bytes of working image. For a plain file it stays at the
            // start and is not used.
            const auto split = bytes.begin() + (firmware_->combined ? storflash::CONFIG_BIN_SIZE : 0);
            const os::Bytes meantConfig = firmware_->combined ? os::Bytes(bytes.begin(), split) : before.configEeprom;
            // A plain file is framed with this bridge's own chip code, so two bridges with
            // different chips can have different meant images from one file.
            const os::Bytes meantImage =
                firmware_->combined ? os::Bytes(split, bytes.end()) : MakeBridgeWorkingImage(bytes, code);
            config["as_meant"] = state.configEeprom == meantConfig;
            // The EEPROM may be larger than the image, so only its start has to match; the
            // configuration above must be equal in full length.
            firmware["as_meant"] = StartsWith(state.firmwareEeprom, meantImage);
            firmware["meant_version"] = VersionOrNull(CheckBridgeImage(meantImage, code));
        }
        nlohmann::json j = {{"id", before.id},
                            {"running_version", VersionText(state.running)},
                            {"running_from", state.runningFromEeprom ? "firmware_eeprom" : "rom"},
                            {"configuration_eeprom", config},
                            {"firmware_eeprom", firmware}};
        // Outcome reads both EEPROM entries out of `j`, so they must be complete by now.
        j["outcome"] = Outcome(j);
        bridges.push_back(std::move(j));
    }
    return {{"firmware_file", file}, {"bridges", bridges}};
}

void BridgeRunRecord::print(std::FILE* out, Machine& machine) const {
    const nlohmann::json r = report(machine);
    if (r.empty()) return;
    const auto text = [](const nlohmann::json& j) { return j.is_null() ? std::string("none") : j.get<std::string>(); };
    const auto meant = [](const nlohmann::json& j) {
        return j.is_null() ? "nothing meant" : j.get<bool>() ? "as meant" : "not as meant";
    };
    const nlohmann::json& file = r["firmware_file"];
    std::string fileText = file.is_null() ? "none" : file["path"].get<std::string>();
    // contains is false for a null `file`, so the missing-file case needs no test of its own.
    if (file.contains("problem")) fileText += " (" + file["problem"].get<std::string>() + ")";
    std::fprintf(out, "bridge firmware file: %s\n", fileText.c_str());
    for (const nlohmann::json& b : r["bridges"]) {
        const nlohmann::json& config = b["configuration_eeprom"];
        const nlohmann::json& firmware = b["firmware_eeprom"];
        std::fprintf(out, "bridge %s: %s; runs %s (%s)\n", b["id"].get<std::string>().c_str(),
                     b["outcome"].get<std::string>().c_str(), b["running_version"].get<std::string>().c_str(),
                     b["running_from"] == "rom" ? "ROM" : "firmware EEPROM");
        std::fprintf(out, "  configuration EEPROM: %s, %s\n", config["changed"].get<bool>() ? "written" : "as before",
                     meant(config["as_meant"]));
        std::fprintf(out, "  firmware EEPROM: %s, firmware %s, %s (meant: firmware %s)\n",
                     firmware["changed"].get<bool>() ? "written" : "as before", text(firmware["version"]).c_str(),
                     meant(firmware["as_meant"]), text(firmware["meant_version"]).c_str());
    }
}

}  // namespace sim
