// The installer's one walk of the USB topology right after the driver package is unpacked: every hub of
// the maker's vendor id found behind any host controller gets its selective suspend switched off where
// its driver stack reads it, so that the hubs answer the update reliably. Hubs of other makers are walked
// through and left alone. The walk never switches power saving on again; it is HubFlash that restores
// what it changes itself.
//
// The walk is the shared one in its HubSetup form: a host controller is the maker's own when its
// interface path holds the PCI vendor id anywhere, no string descriptors are read, and a hub is named as
// it answers and opened as "\\.\" + name.
// A failed allocation while the host controllers are listed ends the walk with the box "Insufficient
// memory." (caption "Error", OK), which a silent run does not show.
#pragma once

#include <vector>

#include "common/debug_log.h"
#include "common/hub_power_management.h"
#include "common/system_helpers.h"
#include "common/usb_walk.h"
#include "os/system.h"

namespace hubsetup {

// The operation's name in its log lines.
constexpr char kHubPowerLogName[] = "bSetHubPowerManagementByRegistry";

// What the power operation needs of the installer: the look-up of a hub's interface. The installer keeps
// no copy of a setting it changes (power saving stays off after it) and has no hub table to mark.
class HubInterfaceLookup : public common::HubPowerManagement::Host {
public:
    HubInterfaceLookup(os::System& system, common::DebugLog& log) : system_(system), log_(log) {}

    // The first present hub interface whose name, without "\\?\" and upper-cased, is the hub's name
    // upper-cased, with the instance number of its driver key. Always one entry; an empty one when no
    // interface matches.
    std::vector<common::HubInterfaceEntry> listHubInterfaces(const common::HubPowerInfo& hub) override;
    void vKeepSettingBeforeChange(int, const common::HubPowerInfo&, const common::HubPowerSettingPlace&) override {}
    void vSettingChanged() override {}

private:
    os::System& system_;
    common::DebugLog& log_;
};

class HubPowerWalk {
public:
    HubPowerWalk(os::System& system, common::DebugLog& log, common::SystemHelpers& helpers, bool silent);

    // Walks every present host controller once.
    void switchOffMakersHubs();

private:
    bool bHubOnPort(const common::UsbHubOnPort& hub);
    void onListingOutOfMemory();

    os::System& system_;
    // Only a walk that cuts hub names at their brace asks for a rescan; this one never does.
    common::UsbWalk walk_;
    HubInterfaceLookup lookup_;
    common::HubPowerManagement power_;
    bool silent_;
};

}  // namespace hubsetup
