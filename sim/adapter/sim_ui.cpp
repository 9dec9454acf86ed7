/*
 * Simulates a program's dialog without drawing anything. The setters write into a DialogState and
 * report through changed(), while runDialog fills that state from the program's resource script
 * and then runs the message loop on the virtual clock. Commands from other threads and device
 * changes are queued for the loop, which takes device changes first, then commands, then due
 * timers, and presses the default button itself when nothing else is going on. The loop has no
 * exit of its own: it ends only when an exception passes through it.
 */
#include <algorithm>
#include <optional>

#include "sim/adapter/sim_process.h"

namespace sim {

// The machine supplies the answer. It gets the dialog's state only once a dialog has been started,
// and null before that.
int SimUi::messageBox(const std::wstring& text, const std::wstring& caption, std::uint32_t flags) {
    return p_.machine().answerBox(p_.id(), caption, text, flags, events_ ? &state_ : nullptr);
}

// An id not seen before gets a default entry, so even reading through text() or progressPos() can
// add a control to the state.
ControlState& SimUi::control(int id) { return state_.controls[id]; }

// The callback runs at once, on the thread that made the change and inside the setter. The count
// is what wakes a dialog loop that has nothing else to wait for.
void SimUi::changed() {
    ++changes_;
    if (p_.machine().onDialogChange) p_.machine().onDialogChange(p_.id(), state_);
}

void SimUi::setTitle(const std::wstring& text) {
    state_.title = text;
    changed();
}
void SimUi::setText(int id, const std::wstring& text) {
    control(id).text = text;
    changed();
}
std::wstring SimUi::text(int id) { return control(id).text; }
void SimUi::setTextColour(int id, os::Colour colour) {
    control(id).hasColour = true;
    control(id).colour = colour;
    changed();
}
void SimUi::setFont(int id, const std::wstring& face, int height, bool bold) {
    auto& c = control(id);
    c.fontHeight = height;
    c.fontFace = face;
    c.fontBold = bold;
    changed();
}
void SimUi::show(int id, bool visible) {
    control(id).visible = visible;
    changed();
}
void SimUi::enable(int id, bool enabled) {
    control(id).enabled = enabled;
    changed();
}
void SimUi::showWindow(bool visible) {
    // keepHidden() overrules the program: a request to show the window then leaves it hidden.
    state_.windowVisible = visible && !(events_ && events_->keepHidden());
    changed();
}
void SimUi::setWindowPos(os::WindowLayer layer, std::uint32_t flags) {
    state_.windowPosCalls.push_back(WindowPosCall{layer, flags});
    // The layer counts only when the flags don't say to leave the z-order alone; the call itself
    // is recorded either way.
    if (!(flags & os::kSwpNoZOrder)) state_.topmost = layer == os::WindowLayer::topmost;
    if (flags & os::kSwpShowWindow) state_.windowVisible = !(events_ && events_->keepHidden());
    // Checked after the show flag, so hiding wins if both are given.
    if (flags & os::kSwpHideWindow) state_.windowVisible = false;
    changed();
}
void SimUi::setProgressRange(int id, int low, int high) {
    auto& c = control(id);
    c.progress = true;
    c.low = low;
    c.high = high;
    // Keeps the position inside the new range: at 80, a change to 0..50 moves it to 50. std::clamp
    // requires that low is not above high.
    c.pos = std::clamp(c.pos, low, high);
    changed();
}
// Not reported as a change, since nothing visible differs until stepProgress uses the step.
void SimUi::setProgressStep(int id, int step) { control(id).step = step; }
void SimUi::setProgressPos(int id, int pos) {
    auto& c = control(id);
    c.pos = std::clamp(pos, c.low, c.high);
    changed();
}
int SimUi::progressPos(int id) { return control(id).pos; }
void SimUi::stepProgress(int id) {
    // As PBM_STEPIT: past the end the bar starts again from the bottom of the range.
    auto& c = control(id);
    c.pos += c.step;
    // With a range of 0..100, position 95 and step 10, the sum 105 becomes 0 + 5 = 5. Landing
    // exactly on the top stays there, so a full bar can be seen.
    if (c.pos > c.high) c.pos = c.low + (c.pos - c.high);
    changed();
}
void SimUi::setProgressColour(int id, os::Colour colour) {
    control(id).hasColour = true;
    control(id).colour = colour;
    changed();
}
void SimUi::setProgressTextShown(int id, bool shown) {
    // Only the text progress bar draws a percentage; the message means nothing to a plain bar.
    auto& c = control(id);
    if (c.percentText) c.percentShown = shown;
    changed();
}

void SimUi::setTimer(int id, std::uint32_t periodMs) {
    // Setting an id that is already running replaces its period and starts the wait afresh.
    timers_[id] = Timer{periodMs, p_.machine().scheduler().now() + Nanos(periodMs) * kMillisecond};
}
void SimUi::killTimer(int id) { timers_.erase(id); }
std::optional<std::uint32_t> SimUi::timerPeriod(int id) const {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return std::nullopt;
    return it->second.period;
}

void SimUi::addAboutMenuEntry(const std::wstring&, int) {}
void SimUi::showAbout(int) {}

void SimUi::deliver(int command) {
    if (events_) events_->onCommand(command);
}

void SimUi::sendCommand(int id) {
    auto& scheduler = p_.machine().scheduler();
    // The dialog thread must deliver directly: it is the one that empties the queue, so waiting
    // here would never end.
    if (scheduler.current()->id() == dialogThread_) {
        deliver(id);
        return;
    }
    // From another thread the command waits for the dialog thread, as SendMessage does.
    const std::uint64_t ticket = ++commandsQueued_;
    commands_.push_back(id);
    // Returns only after the handler has run. With two commands still ahead of it, the third
    // sender holds ticket 3 and sleeps until commandsDone_ is 3.
    scheduler.waitUntil([this, ticket] { return commandsDone_ >= ticket; }, std::nullopt);
}

bool SimUi::registerDeviceNotification(const os::Guid& interfaceClass) {
    if (!events_) {
        p_.setLastError(os::kErrorInvalidHandle);  // no window yet
        return false;
    }
    // The callback only queues the change, so the program's handler runs later on the dialog
    // thread. It captures this, so the subscription must not outlive the object.
    p_.machine().pnp().subscribe(p_.id(), interfaceClass,
                                 [this](const os::DeviceChange& change) { deviceChanges_.push_back(change); });
    p_.setLastError(0);
    return true;
}

namespace {

// Withdraws the dialog's device notifications when the dialog ends (with its process).
class NotificationsGuard {
public:
    NotificationsGuard(PnpManager& pnp, std::uint32_t owner) : pnp_(pnp), owner_(owner) {}
    ~NotificationsGuard() { pnp_.unsubscribe(owner_); }
    // A copy would withdraw the notifications at its own end, while the dialog was still running.
    NotificationsGuard(const NotificationsGuard&) = delete;
    NotificationsGuard& operator=(const NotificationsGuard&) = delete;

private:
    PnpManager& pnp_;
    std::uint32_t owner_;
};

}  // namespace

void SimUi::runDialog(int resourceId, os::DialogEvents& events) {
    auto& machine = p_.machine();
    auto& scheduler = machine.scheduler();
    const RcScript& script = machine.rcScript(p_.program());
    state_ = DialogState{};
    state_.resourceId = resourceId;
    if (auto it = script.dialogCaptions.find(resourceId); it != script.dialogCaptions.end()) state_.title = it->second;
    if (auto it = script.dialogs.find(resourceId); it != script.dialogs.end()) {
        for (const auto& rc : it->second) {
            // The state is keyed by id, so controls with a negative one, such as labels that share
            // IDC_STATIC (-1), can't be told apart and are left out.
            if (rc.id < 0) continue;
            ControlState c;
            c.text = rc.text;
            c.visible = rc.visible;
            c.progress = rc.progress;
            c.button = rc.button;
            c.percentText = rc.percentText;
            c.percentShown = rc.percentText;
            c.x = rc.x;
            c.y = rc.y;
            c.width = rc.width;
            c.height = rc.height;
            // Only a button whose text is exactly "OK" counts as the default, the one the
            // simulated user presses.
            c.defaultButton = rc.button && rc.text == L"OK";
            // The number of controls stored so far: the first gets 0 and the next 1, which keeps
            // the script's order whatever order the container uses.
            c.order = static_cast<int>(state_.controls.size());
            state_.controls[rc.id] = c;
        }
    }
    // Set before onInitDialog, whose handler may already send commands or register for device
    // notifications.
    events_ = &events;
    dialogThread_ = scheduler.current()->id();
    // Every top-level window hears of changes in the device tree.
    NotificationsGuard notifications(machine.pnp(), p_.id());
    machine.pnp().subscribeTreeChanges(p_.id(),
                                       [this](const os::DeviceChange& change) { deviceChanges_.push_back(change); });
    events.onInitDialog();
    state_.windowVisible = !events.keepHidden();
    changed();

    for (;;) {
        std::optional<Nanos> wake;
        for (const auto& [id, t] : timers_) {
            if (!wake || t.next < *wake) wake = t.next;
        }
        const Nanos now = scheduler.now();
        std::optional<Nanos> timeout;
        bool idle = !wake;
        // A timer that is already overdue gives a zero wait rather than a negative one.
        if (wake) timeout = *wake > now ? *wake - now : 0;
        auto def = std::find_if(state_.controls.begin(), state_.controls.end(),
                                [](const auto& c) { return c.second.defaultButton; });
        const bool pressable = def != state_.controls.end() && def->second.visible && def->second.enabled &&
                               state_.windowVisible;
        // The simulated user acts only when no timer is running. A dialog with a timer just waits
        // for the timer.
        if (idle && pressable) timeout = Nanos(machine.pressDefaultButtonAfterMs()) * kMillisecond;
        // With nothing to do and nothing a person could press, wait for a command or any change of the
        // dialog made by another thread.
        const std::uint64_t seen = changes_;
        const bool gotCommand = scheduler.waitUntil(
            [this, seen, idle, pressable] {
                // Changes to the dialog matter only when there is neither a timer nor a pressable
                // button: another thread may just have shown or enabled the button, and the next
                // pass must look again.
                return !commands_.empty() || !deviceChanges_.empty() || (idle && !pressable && changes_ != seen);
            },
            timeout);
        // One item is handled per pass, and continue then works everything out anew, because a
        // handler may change the timers, the controls or the queues.
        if (gotCommand && !deviceChanges_.empty()) {
            const os::DeviceChange change = deviceChanges_.front();
            deviceChanges_.pop_front();
            events.onDeviceChange(change);
            continue;
        }
        if (gotCommand && commands_.empty()) continue;
        if (gotCommand) {
            const int command = commands_.front();
            commands_.pop_front();
            deliver(command);
            // Counted after the handler returns, since this is what releases the sender waiting in
            // sendCommand.
            ++commandsDone_;
            continue;
        }
        if (idle) {
            // A person who has waited long enough presses the default button.
            if (pressable) {
                machine.addTrace(p_.id(), L"simpc: the user presses \"" + def->second.text + L"\"");
                deliver(def->first);
            }
            continue;
        }
        const Nanos at = scheduler.now();
        for (auto& [id, t] : timers_) {
            if (t.next <= at) {
                // The next time is set before the handler runs, so a killTimer or setTimer in the
                // handler has the last word. It counts from now, so missed ticks are dropped: a
                // 100 ms timer due at 200 but handled at 350 is next due at 450.
                t.next = at + Nanos(t.period) * kMillisecond;
                events.onTimer(id);
                break;  // the handler may have changed the timers
            }
        }
    }
}

}  // namespace sim
