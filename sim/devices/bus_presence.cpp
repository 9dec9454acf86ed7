#include "sim/devices/bus_presence.h"

#include "sim/machine/saved_values.h"

namespace sim {

BusPresence::BusPresence(Scheduler& scheduler, std::mutex& lock, BusPresenceState& state, std::string name,
                         std::function<void()> powerOn, std::function<void()> tellTrees)
    : scheduler_(scheduler),
      lock_(lock),
      state_(state),
      name_(std::move(name)),
      powerOn_(std::move(powerOn)),
      tellTrees_(std::move(tellTrees)) {}

BusPresence::~BusPresence() { cancelReturn(); }

void BusPresence::leave(Nanos now, std::optional<Nanos> backAfter) {
    state_.onBus = false;
    state_.backOnBusAt.reset();
    if (backAfter) state_.backOnBusAt = now + *backAfter;
    scheduleReturn();
    changePending_ = true;
}

void BusPresence::powerOff(Nanos now, std::optional<Nanos> powerBackAfter) {
    leave(now, powerBackAfter);
    state_.powered = false;
}

void BusPresence::comeBack(Guard& guard) {
    cancelReturn();
    state_.onBus = true;
    state_.powered = true;
    state_.backOnBusAt.reset();
    ++state_.generation;
    powerOn_();
    changePending_ = true;
    tellTrees(guard);
}

void BusPresence::powerOnInPlace() {
    state_.powered = true;
    ++state_.generation;
    powerOn_();
}

void BusPresence::tellTrees(Guard& guard) {
    if (!changePending_) return;
    changePending_ = false;
    // The trees add or remove the device's nodes, which calls back into the device.
    guard.unlock();
    tellTrees_();
    guard.lock();
}

void BusPresence::scheduleReturn() {
    cancelReturn();
    if (state_.onBus || !state_.backOnBusAt) return;
    // The event goes with this presence (the destructor cancels it), and the scheduler runs it on the thread
    // that drives the machine, never while the device is being destroyed.
    returnEvent_ = scheduler_.schedule(
        *state_.backOnBusAt,
        [this] {
            Guard guard(lock_);
            returnEvent_.reset();
            comeBack(guard);
        },
        name_ + ": back on the bus");
}

void BusPresence::cancelReturn() {
    if (returnEvent_) scheduler_.cancel(*returnEvent_);
    returnEvent_.reset();
}

nlohmann::json BusPresenceToJson(const BusPresenceState& s) {
    return {{"on_bus", s.onBus},
            {"powered", s.powered},
            {"back_on_bus_at_ns", saved::OptionalTime(s.backOnBusAt)},
            {"generation", s.generation}};
}

BusPresenceState ReadBusPresence(const nlohmann::json& s, const std::string& where) {
    using namespace saved;
    BusPresenceState state;
    state.onBus = Flag(s.at("on_bus"), where + " on_bus");
    // Machines saved before the power was kept had it on.
    if (s.contains("powered")) state.powered = Flag(s.at("powered"), where + " powered");
    if (state.onBus && !state.powered) Bad(where + ": on the bus without power");
    state.backOnBusAt = OptionalTime(s.at("back_on_bus_at_ns"), where + " back_on_bus_at_ns");
    state.generation = Count<std::uint32_t>(s.at("generation"), where + " generation");
    return state;
}

}  // namespace sim
