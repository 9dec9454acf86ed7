// HubController as a model of a saved machine: its configuration and state in JSON, its flash images as
// blobs.
#include <stdexcept>

#include "sim/devices/hub_controller.h"
#include "sim/scenarios/hub_controller_scenario.h"
#include "sim/machine/saved_values.h"
#include "sim/scenarios/scenario.h"

namespace sim {

using nlohmann::json;
using namespace saved;

namespace {
// Builds the blob key of a flash image, "image0" or "image1". Saving and loading both go through
// it, so a changed spelling would leave the flash of machines saved earlier unfindable.
std::string ImageBlob(int image) { return "image" + std::to_string(image); }
}  // namespace

json HubController::configJson() const { return HubControllerConfigToJson(config_); }

// Everything is written from one state() snapshot, so the flash blobs and the JSON describe the
// same moment. The two images go to the blobs; the rest goes into the returned object.
json HubController::stateJson(Blobs& blobs) {
    const HubControllerState s = state();
    for (int i = 0; i < 2; ++i) blobs[ImageBlob(i)] = s.images[i];
    // Null stands for a flash that is not busy. The key is still written, because restoreState
    // reads it with at(), which throws on an absent key.
    json erase = nullptr;
    if (s.eraseEnd) {
        erase = {{"image", s.eraseImage}, {"block", s.eraseBlock}, {"ends_at_ns", *s.eraseEnd}, {"never_ends", s.eraseForever}};
    }
    json download = nullptr;
    if (s.download) {
        download = {{"request", s.download->request},
                    {"image", s.download->image},
                    {"total", s.download->total},
                    {"position", s.download->position}};
    }
    json j = {{"registers", SparseBytes(s.registers)},
            {"erase", erase},
            {"boot_pending", s.bootPending},
            {"running_version", VersionText(s.running)},
            {"booted_image", s.booted ? json(*s.booted) : json(nullptr)},
            {"download", download},
            {"requests", s.requests},
            {"checked_requests", s.checked},
            {"download_chunks", s.chunks},
            {"processor_restarts", s.resets},
            {"erases", s.erases},
            {"fault_hits", s.faultHits}};
    // The presence fields are merged into the same top-level object, not nested, so a presence key
    // spelled like one above would replace it.
    j.update(BusPresenceToJson(s));
    return j;
}

// Fills a local state first and hands it to restore() only at the end, so a value rejected on the
// way leaves the controller as it was. The lines after each Bad call rely on it not returning:
// they dereference what was just found missing.
void HubController::restoreState(const json& s, const Blobs& blobs) {
    const std::string where = "hub controller " + config_.id;
    HubControllerState state;
    for (int i = 0; i < 2; ++i) {
        const auto blob = blobs.find(ImageBlob(i));
        if (blob == blobs.end()) Bad(where + ": flash image " + std::to_string(i) + " is missing");
        // The size must match exactly, 131072 bytes; a shorter image is not padded here as a
        // configured one is.
        if (blob->second.size() != kHubImageSize) {
            Bad(where + ": flash image " + std::to_string(i) + " holds " + std::to_string(blob->second.size()) +
                " bytes, not " + std::to_string(kHubImageSize));
        }
        state.images[i] = blob->second;
    }
    state.registers = FromSparseBytes(s.at("registers"), regs_.size(), where + " registers");
    if (const json& erase = s.at("erase"); !erase.is_null()) {
        state.eraseImage = Number<int>(erase.at("image"), where + " erase image", 1);
        state.eraseBlock = Number<int>(erase.at("block"), where + " erase block", 1);
        state.eraseEnd = Time(erase.at("ends_at_ns"), where + " erase ends_at_ns");
        state.eraseForever = Flag(erase.at("never_ends"), where + " erase never_ends");
    }
    // Assigns the base part alone, read from the same top-level object into which stateJson merged
    // it; the fields already filled above keep their values.
    static_cast<BusPresenceState&>(state) = ReadBusPresence(s, where);
    state.bootPending = Flag(s.at("boot_pending"), where + " boot_pending");
    const auto running = ParseVersionText(Narrow(Text(s.at("running_version"), where + " running_version")));
    if (!running) Bad(where + " running_version: not 12 hexadecimal digits");
    state.running = *running;
    // Null and 0 differ: 0 means booted from the first image, while null leaves the field unset,
    // for ROM code or code of unknown origin.
    if (const json& booted = s.at("booted_image"); !booted.is_null()) {
        state.booted = Number<int>(booted, where + " booted_image", 1);
    }
    if (const json& d = s.at("download"); !d.is_null()) {
        // A download lies inside its image.
        const std::uint32_t imageEnd = kHubImageSize;
        state.download = HubDownload{Number<std::uint32_t>(d.at("request"), where + " download request"),
                                     Number<int>(d.at("image"), where + " download image", 1),
                                     Number<std::uint32_t>(d.at("total"), where + " download total", imageEnd),
                                     Number<std::uint32_t>(d.at("position"), where + " download position", imageEnd)};
    }
    state.requests = Count<std::uint64_t>(s.at("requests"), where + " requests");
    state.chunks = Count<std::uint32_t>(s.at("download_chunks"), where + " download_chunks");
    state.resets = Count<std::uint32_t>(s.at("processor_restarts"), where + " processor_restarts");
    // Machines saved before these counts existed start them at 0.
    if (s.contains("checked_requests")) state.checked = Count<std::uint64_t>(s.at("checked_requests"), where + " checked_requests");
    if (s.contains("erases")) state.erases = Count<std::uint32_t>(s.at("erases"), where + " erases");
    // The counts carry no rule name. Position alone ties each to its fault rule, so their order
    // has to survive the round trip.
    for (const auto& n : List(s.at("fault_hits"), where + " fault_hits")) {
        state.faultHits.push_back(Count<std::uint32_t>(n, where + " fault_hits"));
    }
    // Rethrows a misfit found by restore() through Bad, so that the message names this controller
    // like those of the checks above.
    try {
        restore(state);
    } catch (const std::invalid_argument& e) {
        Bad(where + ": " + e.what());
    }
}

}  // namespace sim
