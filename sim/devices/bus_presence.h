// A device's presence on the USB bus, for the device models that leave the bus and come back on their own
// (hub controllers, bridges): when they are there, when they return, and the trees told of it.
//
// The model
// ---------
// On the bus or off it. A device leaves the bus when its processor restarts, when its power fails, or when
// someone pulls its cable. It comes back after the time it was given (the restart time, the time until the
// power returns), or never when none was given (a fault keeps it away, the power never returns, the cable
// stays out) until something brings it back at once (it is plugged in again, the PC starts again).
//
// Power. A power loss takes the device off the bus without power; it is powered again when it comes back.
//
// The return. Coming back is a scheduled event of the machine's clock at the moment the device keeps with
// its state ("back_on_bus_at_ns"), whether or not anyone looks; a restored machine schedules it again. The
// device powers on anew as it returns (what that means is the device's own: its registers, its boot), and
// each return is a new boot: the generation counts them, 0 being the power-on at the start.
//
// The trees. The USB trees that hold the device are told of each change once the device's lock is released
// (they take its functions off the bus or bring them back, and call back into the device as they do).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sim/machine/scheduler.h"

namespace sim {

// What a device keeps of its presence, saved with its state.
struct BusPresenceState {
    bool onBus = true;
    bool powered = true;               // false from a power loss until the power returns
    std::optional<Nanos> backOnBusAt;  // off the bus: when it returns (unset: never)
    std::uint32_t generation = 0;      // boots since the machine started; 0 is the power-on at the start
};

class BusPresence {
public:
    using Guard = std::unique_lock<std::mutex>;

    // `state` is the part of the device's state this keeps, `lock` the device's lock (held by every call
    // here, as by the return event), `name` how the return event is named ("hub hub1"). As the device
    // comes back, `powerOn` runs under the lock; `tellTrees` tells its trees, without the lock.
    BusPresence(Scheduler& scheduler, std::mutex& lock, BusPresenceState& state, std::string name,
                std::function<void()> powerOn, std::function<void()> tellTrees);
    ~BusPresence();
    BusPresence(const BusPresence&) = delete;
    BusPresence& operator=(const BusPresence&) = delete;

    // Off the bus, back after `backAfter` from `now` (never when unset). The trees hear of it at tellTrees.
    void leave(Nanos now, std::optional<Nanos> backAfter);
    // The power fails: off the bus without power, back when it returns after `powerBackAfter` (if ever).
    void powerOff(Nanos now, std::optional<Nanos> powerBackAfter);
    // Back on the bus now, powered on anew (a return still scheduled is dropped); tells the trees.
    void comeBack(Guard& guard);
    // Powered on anew where it is, on the bus (the PC starting again brings the trees anew).
    void powerOnInPlace();
    // Tells the trees of a change not yet told, releasing the lock meanwhile.
    void tellTrees(Guard& guard);
    // Schedules the return that the state holds (after a saved state was taken over).
    void scheduleReturn();

private:
    void cancelReturn();

    Scheduler& scheduler_;
    std::mutex& lock_;
    BusPresenceState& state_;
    std::string name_;
    std::function<void()> powerOn_;
    std::function<void()> tellTrees_;
    std::optional<Scheduler::EventId> returnEvent_;
    bool changePending_ = false;
};

// The presence as a saved state holds it, and read back (`where` names the device in errors).
nlohmann::json BusPresenceToJson(const BusPresenceState& state);
BusPresenceState ReadBusPresence(const nlohmann::json& state, const std::string& where);

}  // namespace sim
