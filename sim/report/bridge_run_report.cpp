/*
 * Takes a snapshot of the bridges and the firmware file before a run, then compares the bridges
 * with it afterwards. Before fills the record; the other methods are const and read the present
 * state from the machine, finding each bridge by its saved id. For one bridge, meant works out the
 * goal from the file, and judge sets that against the present state to get a verdict. targets
 * picks the bridges that count for the run, report puts the results into JSON, and print writes
 * that JSON out as text.
 */
#include "sim/report/bridge_run_report.h"

#include <algorithm>
#include <sstream>

#include "sim/devices/bridge_firmware.h"
#include "sim/machine/printable_text.h"
#include "sim/scenarios/scenario.h"
#include "sim/devices/usb_bridge.h"
#include "storflash/bridge_contract.h"

namespace sim {
namespace {

constexpr wchar_t kCombinedMark[] = L"Config_";
constexpr std::size_t kVersionChars = 12;
constexpr std::size_t kCombinedVersionAt = 6;  // after "Config", once the "_" are gone

// The first entry the folder lists for the pattern whose name ends in `extension`, case included.
std::optional<std::wstring> FirstListed(const Machine& machine, const std::wstring& folder, const std::wstring& extension) {
    std::uint32_t error = 0;
    for (const os::FileEntry& entry : machine.files().list(folder + L"\\*" + extension, error)) {
        const std::size_t dot = entry.name.rfind(L'.');
        // The last dot counts and case matters: for ".bin", "a.bin.bak" and "a.BIN" are both
        // passed over.
        if (!entry.directory && dot != std::wstring::npos && entry.name.substr(dot) == extension) {
            return folder + L"\\" + entry.name;
        }
    }
    return std::nullopt;
}

bool StartsWith(const os::Bytes& whole, const os::Bytes& start) {
    // The size test has to come first, since std::equal would otherwise read past the end of
    // `whole`. Bytes after `start` are not compared, so an EEPROM larger than the image can still
    // match.
    return start.size() <= whole.size() && std::equal(start.begin(), start.end(), whole.begin());
}

nlohmann::json VersionOrNull(const BridgeImageCheck& check) {
    return check.valid ? nlohmann::json(VersionText(check.version)) : nlohmann::json(nullptr);
}

// The version a firmware file's name gives, as StorFlash reads it: the name without "_", its first 12
// characters, or for a "Config_" file characters 6 to 17; nothing when they are no version.
std::optional<FirmwareVersion> NamedVersion(const std::wstring& path, bool combined) {
    std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    name.erase(std::remove(name.begin(), name.end(), L'_'), name.end());
    const std::size_t from = combined ? kCombinedVersionAt : 0;
    // "1234_5678_9012.bin" becomes "123456789012.bin" and gives "123456789012"; with "Config_" in
    // front, the same 12 characters are taken from position 6. The extension counts toward the
    // length, so "AB.bin", 6 characters, is refused here, while a longer name is left to
    // ParseVersionText.
    if (name.size() < from + kVersionChars) return std::nullopt;
    return ParseVersionText(Narrow(name.substr(from, kVersionChars)));
}

// Reads a finished bridge entry, so report calls it once both EEPROM objects and the verdict's
// as_meant are in place. The null test must precede the last line: the configuration's as_meant is
// null without a usable file, which covers a file with a problem as well as a missing one.
std::string Outcome(const nlohmann::json& bridge) {
    const nlohmann::json& config = bridge["configuration_eeprom"];
    const nlohmann::json& firmware = bridge["firmware_eeprom"];
    if (!config["changed"].get<bool>() && !firmware["changed"].get<bool>()) return "untouched";
    if (config["as_meant"].is_null()) return "changed";
    return bridge["as_meant"].get<bool>() ? "as meant" : "neither";
}

}  // namespace

BridgeRunRecord BridgeRunRecord::Before(Machine& machine, bool updatesBridges) {
    BridgeRunRecord record;
    record.updatesBridges_ = updatesBridges;
    for (const auto& bridge : machine.models<UsbBridge>()) {
        const UsbBridgeState state = bridge->state();
        record.before_.push_back({bridge->id(), state.configEeprom, state.firmwareEeprom, VersionText(state.running),
                                  !state.runningFromEeprom, ShownOnBus(machine, *bridge), state.resets,
                                  state.configWrites, state.firmwareParts});
    }
    if (record.before_.empty()) return record;
    const std::wstring folder = machine.os().programDir;
    std::optional<std::wstring> path = FirstListed(machine, folder, L".bin");
    if (!path) path = FirstListed(machine, folder, L".BIN");
    if (!path) return record;
    Firmware firmware;
    firmware.path = *path;
    firmware.combined = path->find(kCombinedMark) != std::wstring::npos;
    std::uint32_t error = 0;
    // A file with a problem is still recorded, because judge tells it apart from no file at all:
    // with a bad file the run is expected to fail, without one no such expectation is noted.
    if (!machine.files().read(*path, firmware.bytes, error)) {
        firmware.problem = "cannot be read (error " + std::to_string(error) + ")";
    } else if (firmware.combined && firmware.bytes.size() < storflash::CONFIG_BIN_SIZE) {
        // meant relies on this test: it cuts the file at CONFIG_BIN_SIZE, which would run past the
        // end of a shorter one. A file of exactly that size passes and leaves an empty image for
        // CheckBridgeImage to judge.
        firmware.problem = "shorter than its configuration";
    }
    record.firmware_ = std::move(firmware);
    return record;
}

BridgeRunRecord::Meant BridgeRunRecord::meant(UsbBridge& bridge, const BridgeBefore& before) const {
    Meant meant;
    if (!firmware_ || !firmware_->problem.empty()) {
        meant.leftAsItWas = firmware_ ? "the firmware file " + firmware_->problem : "no firmware file";
        return meant;
    }
    const std::uint8_t code = bridge.chipTypeCode();
    const os::Bytes& bytes = firmware_->bytes;
    const auto split = bytes.begin() + (firmware_->combined ? storflash::CONFIG_BIN_SIZE : 0);
    // A plain file has no configuration part, so the saved EEPROM is the goal: it must come out of
    // the run unchanged. The working image is built with this bridge's chip code, so one plain
    // file can mean different bytes for two bridges.
    meant.configEeprom = firmware_->combined ? os::Bytes(bytes.begin(), split) : before.configEeprom;
    meant.image = firmware_->combined ? os::Bytes(split, bytes.end()) : MakeBridgeWorkingImage(bytes, code);
    const BridgeImageCheck check = CheckBridgeImage(meant.image, code);
    if (!check.valid) {
        // configEeprom and image stay filled here although nothing is meant, and report still
        // compares the EEPROMs with them. Callers must look at leftAsItWas before they take the
        // rest as the goal.
        meant.leftAsItWas = "its boot ROM would not boot the file's image (" + check.problem + ")";
        return meant;
    }
    const auto named = NamedVersion(firmware_->path, firmware_->combined);
    meant.version = VersionText(named ? *named : check.version);
    return meant;
}

BridgeRunRecord::Judged BridgeRunRecord::judge(Machine& machine, UsbBridge& bridge, const BridgeBefore& before) const {
    const UsbBridgeState state = bridge.state();
    Judged judged;
    // The counters catch what the contents cannot show: a run that writes the same bytes again, or
    // only restarts the bridge, has still touched it.
    judged.touched = state.configEeprom != before.configEeprom || state.firmwareEeprom != before.firmwareEeprom ||
                     state.resets != before.resets || state.configWrites != before.configWrites ||
                     state.firmwareParts != before.firmwareParts;
    DeviceFacts facts{state.powered, ShownOnBus(machine, bridge), !state.runningFromEeprom, VersionText(state.running),
                      PowerCutAbove(machine, bridge)};
    const Meant m = meant(bridge, before);
    DeviceMeaning meaning;
    if (m.leftAsItWas.empty()) {
        meaning.version = m.version;
        if (state.configEeprom != m.configEeprom) {
            meaning.holds = "configuration EEPROM not as meant";
        } else if (!StartsWith(state.firmwareEeprom, m.image)) {
            meaning.holds = "firmware EEPROM not as meant";
        }
        if (state.resets == before.resets) {
            // Not restarted by the run: what its boot ROM runs at the next start counts.
            const auto bootable = bridge.eepromFirmwareVersion();
            // Power and bus place are taken as they are now; only the running code is predicted.
            // With no bootable EEPROM firmware, the ROM version is used and romCode becomes true.
            const DeviceFacts next{facts.powered, facts.onBus, !bootable,
                                   VersionText(bootable ? *bootable : bridge.config().romVersion),
                                   facts.behindPowerCut};
            // Pending only when a restart would change something: a bridge that runs one version
            // with another in its EEPROM is pending, one that already runs its EEPROM's version
            // from there is not.
            judged.restartPending = next.romCode != facts.romCode || next.runningVersion != facts.runningVersion;
            facts = next;
        }
    } else {
        // The goal here is the state before the run, so a bridge that ran its ROM code then may
        // still do so. The facts are not moved on to the next start in this branch.
        meaning = {before.version, before.romCode, "", ""};
        // A file StorFlash must refuse, or one the bridge's boot ROM would not boot: the run must fail.
        if (firmware_) meaning.noUpdate = m.leftAsItWas;
        // Contents are compared, so writing back identical bytes is no failure, though it does
        // make the bridge touched.
        if (state.configEeprom != before.configEeprom) {
            meaning.holds = "configuration EEPROM written";
        } else if (state.firmwareEeprom != before.firmwareEeprom) {
            meaning.holds = "firmware EEPROM written";
        }
    }
    judged.verdict = JudgeDevice(before.id, UsbBridge::kKind, facts, meaning);
    return judged;
}

std::vector<DeviceVerdict> BridgeRunRecord::targets(Machine& machine) const {
    if (!updatesBridges_) return {};
    std::vector<DeviceVerdict> touched, shown;
    for (const BridgeBefore& before : before_) {
        const auto bridge = machine.model<UsbBridge>(before.id);
        if (!bridge) continue;
        const Judged judged = judge(machine, *bridge, before);
        if (judged.touched) touched.push_back(judged.verdict);
        // The saved bus state decides, not the present one, so an untouched bridge that dropped
        // off the bus during the run can still be a target, and its verdict shows the loss.
        if (before.onBus) shown.push_back(judged.verdict);
    }
    return touched.empty() ? shown : touched;
}

nlohmann::json BridgeRunRecord::report(Machine& machine) const {
    if (before_.empty()) return nlohmann::json::object();
    nlohmann::json file = nullptr;
    if (firmware_) {
        file = {{"path", Narrow(firmware_->path)}, {"form", firmware_->combined ? "combined" : "plain"}};
        if (!firmware_->problem.empty()) file["problem"] = firmware_->problem;
    }
    std::vector<std::string> targetIds;
    for (const DeviceVerdict& target : targets(machine)) targetIds.push_back(target.id);
    nlohmann::json bridges = nlohmann::json::array();
    for (const BridgeBefore& before : before_) {
        const auto bridge = machine.model<UsbBridge>(before.id);
        if (!bridge) continue;
        const UsbBridgeState state = bridge->state();
        const std::uint8_t code = bridge->chipTypeCode();
        const Meant m = meant(*bridge, before);
        // Without a usable file the as_meant and meant_version fields stay null, which print shows
        // as "nothing meant" and "none".
        const bool fileMeant = firmware_ && firmware_->problem.empty();
        nlohmann::json config = {{"changed", state.configEeprom != before.configEeprom}, {"as_meant", nullptr}};
        nlohmann::json firmware = {{"changed", state.firmwareEeprom != before.firmwareEeprom},
                                   {"version", VersionOrNull(CheckBridgeImage(state.firmwareEeprom, code))},
                                   {"as_meant", nullptr},
                                   {"meant_version", nullptr}};
        if (fileMeant) {
            config["as_meant"] = state.configEeprom == m.configEeprom;
            firmware["as_meant"] = StartsWith(state.firmwareEeprom, m.image);
            // This is the version inside the meant image; the verdict prefers the one from the
            // file name, so the two can differ.
            firmware["meant_version"] = VersionOrNull(CheckBridgeImage(m.image, code));
        }
        const Judged judged = judge(machine, *bridge, before);
        nlohmann::json j = {{"id", before.id},
                            {"on_bus", ShownOnBus(machine, *bridge)},
                            {"powered", state.powered},
                            {"running_version", VersionText(state.running)},
                            {"running_from", state.runningFromEeprom ? "firmware_eeprom" : "rom"},
                            {"configuration_eeprom", config},
                            {"firmware_eeprom", firmware},
                            {"target", std::find(targetIds.begin(), targetIds.end(), before.id) != targetIds.end()},
                            {"meant", m.leftAsItWas.empty() ? "the firmware file" : "left as it was: " + m.leftAsItWas},
                            {"restart_pending", judged.restartPending},
                            {"state", judged.verdict.state},
                            {"as_meant", judged.verdict.asMeant()},
                            {"why", judged.verdict.why}};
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
    std::ostringstream lines;
    const nlohmann::json& file = r["firmware_file"];
    lines << "bridge firmware file: " << (file.is_null() ? "none" : file["path"].get<std::string>());
    // contains gives false on a null value, so a missing file needs no test of its own.
    if (file.contains("problem")) lines << " (" << file["problem"].get<std::string>() << ")";
    lines << "\n";
    for (const nlohmann::json& b : r["bridges"]) {
        const nlohmann::json& config = b["configuration_eeprom"];
        const nlohmann::json& firmware = b["firmware_eeprom"];
        lines << "bridge " << b["id"].get<std::string>() << ": " << b["outcome"].get<std::string>() << "; runs "
              << b["running_version"].get<std::string>() << " ("
              << (b["running_from"] == "rom" ? "ROM" : "firmware EEPROM") << "); " << b["state"].get<std::string>();
        if (!b["why"].get<std::string>().empty()) lines << " (" << b["why"].get<std::string>() << ")";
        if (b["restart_pending"].get<bool>()) lines << ", until its restart";
        lines << "\n";
        lines << "  configuration EEPROM: " << (config["changed"].get<bool>() ? "written" : "as before") << ", "
              << meant(config["as_meant"]) << "\n";
        lines << "  firmware EEPROM: " << (firmware["changed"].get<bool>() ? "written" : "as before") << ", firmware "
              << text(firmware["version"]) << ", " << meant(firmware["as_meant"]) << " (meant: firmware "
              << text(firmware["meant_version"]) << ")\n";
    }
    PrintText(out, lines.str());
}

}  // namespace sim
