/*
 * Connects the shared USB walk to the shared power operation. The walk reports hubs through a
 * callback, which filters them by vendor id and hands their texts, cut to buffer length, to the
 * power operation. That operation gets HubInterfaceLookup as its host, through which a hub name
 * becomes an interface name and a driver instance. A lookup without a match still answers with one
 * empty entry.
 */
#include "hubsetup/hub_power_walk.h"

#include <exception>

#include "common/brace_hub_name.h"
#include "common/device_properties.h"
#include "common/usb_contract.h"
#include "common/wide_text.h"
#include "os/guid.h"
#include "os/pnp.h"
#include "os/ui.h"

namespace hubsetup {
namespace {

// The walk's texts describing a hub are held in buffers of 260 characters, terminating zero included.
constexpr std::size_t kLongestHubText = 259;

// A text of 300 characters keeps its first 259; one of 259 or fewer passes unchanged.
std::wstring Cut(const std::wstring& text) { return text.substr(0, kLongestHubText); }

// "\\?\" before an interface name.
constexpr std::size_t kInterfacePrefixLength = 4;

}  // namespace

// The callbacks capture this, so the object must stay where it was built. They also use power_,
// which is constructed after walk_, so the walk may start only once construction is complete.
HubPowerWalk::HubPowerWalk(os::System& system, common::DebugLog& log, common::SystemHelpers& helpers, bool silent)
    : system_(system),
      walk_(system, log, helpers, "", common::UsbWalkForm{true, false, false},
            common::UsbWalkEvents{[this](const common::UsbHubOnPort& hub) { return bHubOnPort(hub); }, {},
                                  [this] { onListingOutOfMemory(); }}),
      lookup_(system, log),
      power_(system, log, helpers, common::HubPowerForm::HubSetup, kHubPowerLogName, lookup_),
      silent_(silent) {}

void HubPowerWalk::switchOffMakersHubs() { walk_.GetDeviceList(); }

void HubPowerWalk::onListingOutOfMemory() {
    if (!silent_) system_.ui().messageBox(L"Insufficient memory.", L"Error", os::kMbOk);
}

bool HubPowerWalk::bHubOnPort(const common::UsbHubOnPort& hub) {
    const common::UsbDeviceTexts& texts = hub.texts;
    if (common::UpperCase(texts.strVID).find(common::kMakerUsbVendorId) == std::wstring::npos) return true;
    power_.bSetHubPowerManagementByRegistry(
        common::HubPowerInfo{Cut(common::strChangeDeviceNameForMCCI(hub.strDeviceName)),
                             Cut(common::UpperCase(texts.strVID)), Cut(common::UpperCase(texts.strPID)),
                             Cut(texts.strBcdUSB), Cut(hub.strHostControllerName), hub.bMakerHostController},
        0);
    // Returned whatever the power operation did, so that one hub does not end the walk for the
    // rest.
    return true;
}

std::vector<common::HubInterfaceEntry> HubInterfaceLookup::listHubInterfaces(const common::HubPowerInfo& hub) {
    // The inner braces make one default entry; a plain {} would give an empty list.
    const std::vector<common::HubInterfaceEntry> none{{}};
    const std::wstring wanted = common::UpperCase(hub.strHubName);
    if (wanted.empty()) return none;
    const os::Guid hubClass = os::GuidOf(common::usb::GUID_DEVINTERFACE_USB_HUB);
    std::unique_ptr<os::DeviceInfoSet> set =
        system_.pnp().classDevices(&hubClass, L"", os::kDigcfPresent | os::kDigcfDeviceInterface);
    if (!set) return none;
    std::vector<common::HubInterfaceEntry> found = none;
    try {
        common::ForEachDeviceInterface(system_, *set, hubClass, [&](const std::wstring& path,
                                                                    const os::DeviceInfoElement& device) {
            // Nothing would follow the prefix here, and substr throws on a path shorter than 4
            // characters.
            if (path.size() <= kInterfacePrefixLength) return true;
            const std::wstring name = path.substr(kInterfacePrefixLength);
            if (common::UpperCase(name) != wanted) return true;
            std::wstring driverKey;
            common::ReadDevicePropertyText(system_, *set, device, os::kSpdrpDriver, driverKey);
            const std::size_t slash = driverKey.rfind(L'\\');
            // A key ending in "\0007" gives "0007"; a key without a backslash is kept whole.
            found = {{name, slash == std::wstring::npos ? driverKey : driverKey.substr(slash + 1)}};
            return false;
        });
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: OpenDevice fail, dwErrorCode : %d", kHubPowerLogName, __LINE__, system_.lastError());
        // The same answer as for no match; only the log line tells the two apart.
        return none;
    }
    return found;
}

}  // namespace hubsetup
