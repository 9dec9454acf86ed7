/*
 * Decides whether a device is as it was meant to be, and says so as a struct, as JSON and as a
 * line of text. ShownOnBus and PowerCutAbove gather facts from the simulated USB trees; a caller
 * puts them in a DeviceFacts and hands it, with the meaning, to JudgeDevice. VerdictJson joins the
 * verdicts of several devices, and VerdictLine reads that JSON back, so the two must agree on its
 * keys.
 */
#include "sim/report/device_verdict.h"

#include <algorithm>
#include <cctype>

#include "sim/devices/usb_tree.h"

namespace sim {
namespace {

// The functions a model may present on the bus (a hub controller's two sides).
constexpr int kLargestFunctionCount = 2;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

DeviceVerdict Verdict(const std::string& id, const std::string& kind, const char* state, std::string why) {
    return DeviceVerdict{id, kind, state, std::move(why), {}, {}};
}

}  // namespace

nlohmann::json DeviceVerdict::json() const {
    nlohmann::json out = {{"id", id}, {"kind", kind}, {"as_meant", asMeant()}, {"state", state}, {"why", why}};
    if (!noUpdate.empty()) out["no_update"] = noUpdate;
    if (!behindPowerCut.empty()) out["behind_power_cut"] = behindPowerCut;
    return out;
}

namespace {

// The first test that fails names the state, so the order matters: a device that is both without
// power and off the bus is reported as without power, and its version is not looked at.
DeviceVerdict JudgeFacts(const std::string& id, const std::string& kind, const DeviceFacts& facts,
                         const DeviceMeaning& meant) {
    if (!facts.powered) return Verdict(id, kind, "without power", "its power was cut and has not come back");
    if (!facts.onBus && !facts.behindPowerCut.empty()) {
        DeviceVerdict verdict =
            Verdict(id, kind, "off the bus", "behind " + facts.behindPowerCut + ", whose power was cut");
        verdict.behindPowerCut = facts.behindPowerCut;
        return verdict;
    }
    if (!facts.onBus) return Verdict(id, kind, "off the bus", "powered, but not on the bus");
    if (facts.romCode && !meant.romCode) {
        return Verdict(id, kind, "rom code", "runs its ROM code (" + facts.runningVersion + "), not " + meant.version);
    }
    if (!facts.romCode && meant.romCode) {
        return Verdict(id, kind, "not as meant", "runs " + facts.runningVersion + " instead of its ROM code");
    }
    // Case is ignored: "1A2b" and "1a2B" are the same version. A device meant to run its ROM code
    // gets here too, and must still match the version.
    if (Lower(facts.runningVersion) != Lower(meant.version)) {
        return Verdict(id, kind, "not as meant", "runs " + facts.runningVersion + ", not " + meant.version);
    }
    if (!meant.holds.empty()) return Verdict(id, kind, "not as meant", meant.holds);
    return Verdict(id, kind, kStateAsMeant, "");
}

}  // namespace

DeviceVerdict JudgeDevice(const std::string& id, const std::string& kind, const DeviceFacts& facts,
                          const DeviceMeaning& meant) {
    DeviceVerdict verdict = JudgeFacts(id, kind, facts, meant);
    // Set after the judging, so it does not sway the state: a device can be as meant while the run
    // was meant to fail.
    verdict.noUpdate = meant.noUpdate;
    return verdict;
}

bool ShownOnBus(const Machine& machine, const DeviceModel& model) {
    bool held = false;
    for (const auto& tree : machine.models<UsbHostController>()) {
        for (int function = 0; function < kLargestFunctionCount; ++function) {
            const auto place = tree->placeOf(model, function);
            if (!place) continue;
            // One absent function is enough for false, even if another is present. A device with
            // no place in any tree gives false too, as `held` was never set.
            if (!place->present) return false;
            held = true;
        }
    }
    return held;
}

std::string PowerCutAbove(const Machine& machine, const DeviceModel& model) {
    for (const auto& tree : machine.models<UsbHostController>()) {
        for (int function = 0; function < kLargestFunctionCount; ++function) {
            std::optional<UsbHostController::Place> place = tree->placeOf(model, function);
            while (place && place->above) {
                const auto* above = dynamic_cast<const DeviceModel*>(place->above);
                if (!above) break;
                // The climb starts above the device and leaves its own power out; on each path the
                // nearest ancestor without power is the one named.
                if (!place->above->powered()) return above->id();
                place = tree->placeOf(*above, place->aboveFunction);
            }
        }
    }
    return {};
}

nlohmann::json VerdictJson(const std::vector<DeviceVerdict>& targets) {
    nlohmann::json list = nlohmann::json::array();
    // Both flags start true, so an empty list of targets counts as as meant, with success meant.
    bool all = true;
    bool successMeant = true;
    for (const DeviceVerdict& target : targets) {
        list.push_back(target.json());
        all = all && target.asMeant();
        successMeant = successMeant && target.noUpdate.empty();
    }
    return {{"as_meant", all}, {"success_meant", successMeant}, {"targets", list}};
}

std::string VerdictLine(const nlohmann::json& verdict) {
    if (verdict.at("as_meant") == true) return kStateAsMeant;
    std::string line = "not as meant:";
    const char* separator = " ";
    for (const nlohmann::json& target : verdict.at("targets")) {
        if (target.at("as_meant") == true) continue;
        line += separator + target.at("id").get<std::string>() + " " + target.at("state").get<std::string>() + " (" +
                target.at("why").get<std::string>() + ")";
        // The first target follows a blank and later ones a semicolon, as in "not as meant: A off
        // the bus (...); B rom code (...)".
        separator = "; ";
    }
    return line;
}

}  // namespace sim
