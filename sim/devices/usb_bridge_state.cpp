// UsbBridge as a model of a saved machine: its configuration and state in JSON, its firmware EEPROM and the
// last image written as blobs.
#include "sim/machine/saved_values.h"
#include "sim/scenarios/scenario.h"
#include "sim/devices/usb_bridge.h"
#include "sim/scenarios/usb_bridge_scenario.h"

namespace sim {

using nlohmann::json;
using namespace saved;

namespace {
// The names under which stateJson files its blobs and restoreState looks them up. Under a changed
// name a saved firmware EEPROM counts as missing and the restore is refused.
constexpr char kEepromBlob[] = "firmware-eeprom";
constexpr char kLastWriteBlob[] = "last-firmware-write";
}  // namespace

json UsbBridge::configJson() const { return UsbBridgeConfigToJson(config_); }

json UsbBridge::stateJson(Blobs& blobs) {
    // Held until the return, so that the JSON and both blobs show the bridge at one moment even if
    // a command runs on another thread.
    Guard guard(mutex_);
    const UsbBridgeState& s = state_;
    blobs[kEepromBlob] = s.firmwareEeprom;
    blobs[kLastWriteBlob] = s.lastWrite.received;
    json j = {{"configuration_eeprom", ToHex(s.configEeprom.data(), s.configEeprom.size())},
            {"registers", SparseBytes(s.registers)},
            {"configured", s.configured},
            {"running_version", VersionText(s.running)},
            {"running_from_eeprom", s.runningFromEeprom},
            {"last_write", {{"parts", s.lastWrite.parts}, {"open", s.lastWrite.open}, {"interrupted", s.lastWrite.interrupted}}},
            {"commands", s.commands},
            {"firmware_parts", s.firmwareParts},
            {"configuration_writes", s.configWrites},
            {"processor_resets", s.resets},
            {"refused", s.refused},
            {"stuck", s.stuck},
            {"fault_hits", s.faultHits}};
    // The presence values go in beside the bridge's own at the top level, and update() replaces
    // equal keys, so the two sets of names must stay distinct.
    j.update(BusPresenceToJson(s));
    return j;
}

void UsbBridge::restoreState(const json& s, const Blobs& blobs) {
    const std::string where = "usb bridge " + config_.id;
    // Everything is read into this local state and moved into the bridge at the end. A missing
    // key, for which at() throws, therefore leaves the bridge as it was.
    UsbBridgeState state;
    const auto eeprom = blobs.find(kEepromBlob);
    if (eeprom == blobs.end() || eeprom->second.size() != kBridgeFirmwareEepromSize) {
        Bad(where + ": the firmware EEPROM is missing or not " + std::to_string(kBridgeFirmwareEepromSize) + " bytes");
    }
    state.firmwareEeprom = eeprom->second;
    // Without this blob the received bytes stay empty and the restore goes on, unlike for the
    // EEPROM above.
    if (const auto written = blobs.find(kLastWriteBlob); written != blobs.end()) state.lastWrite.received = written->second;
    state.configEeprom = FromHex(s.at("configuration_eeprom"), where + " configuration_eeprom");
    if (state.configEeprom.size() != kBridgeConfigEepromSize) Bad(where + ": configuration_eeprom is not 128 bytes");
    state.registers = FromSparseBytes(s.at("registers"), 0x10000, where + " registers");
    // Assigns the base part alone; the bridge's own fields read so far stay as they are.
    static_cast<BusPresenceState&>(state) = ReadBusPresence(s, where);
    state.configured = Flag(s.at("configured"), where + " configured");
    const auto running = ParseVersionText(Narrow(Text(s.at("running_version"), where + " running_version")));
    if (!running) Bad(where + " running_version: not 12 hexadecimal digits");
    state.running = *running;
    state.runningFromEeprom = Flag(s.at("running_from_eeprom"), where + " running_from_eeprom");
    const json& w = s.at("last_write");
    state.lastWrite.parts = Count<std::uint32_t>(w.at("parts"), where + " last_write parts");
    state.lastWrite.open = Flag(w.at("open"), where + " last_write open");
    state.lastWrite.interrupted = Flag(w.at("interrupted"), where + " last_write interrupted");
    state.commands = Count<std::uint64_t>(s.at("commands"), where + " commands");
    state.firmwareParts = Count<std::uint32_t>(s.at("firmware_parts"), where + " firmware_parts");
    state.configWrites = Count<std::uint32_t>(s.at("configuration_writes"), where + " configuration_writes");
    state.resets = Count<std::uint32_t>(s.at("processor_resets"), where + " processor_resets");
    state.refused = Count<std::uint32_t>(s.at("refused"), where + " refused");
    // Machines saved before a chip could be held by a command it never finished hold none.
    if (s.contains("stuck")) state.stuck = Flag(s.at("stuck"), where + " stuck");
    for (const auto& n : List(s.at("fault_hits"), where + " fault_hits")) {
        state.faultHits.push_back(Count<std::uint32_t>(n, where + " fault_hits"));
    }
    // The counts belong to the fault rules by position, so there must be one for each: three
    // counts for two configured rules are refused.
    if (state.faultHits.size() != config_.faults.commands.size()) Bad(where + ": fault_hits does not fit its faults");
    Guard guard(mutex_);
    state_ = std::move(state);
    // Scheduler events are not among the saved values, so a return to the bus has to be scheduled
    // anew. It follows the assignment, under the same lock, so that the restored state is in place
    // first.
    presence_.scheduleReturn();
}

}  // namespace sim
