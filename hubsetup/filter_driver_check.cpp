// Whether the filter driver this run installed starts. Registered as an upper filter of the USB classes,
// a driver that the platform refuses to load stops every USB device whose stack is built again, keyboard
// and mouse included, and HubFlash restarts hubs and host controllers. So before HubFlash runs, the
// maker's hubs are restarted, which builds their stacks with the filter in them, and their filter device
// objects are looked for as HubFlash's start-up looks for them. With none of the maker's hubs on the bus
// there is nothing to look at, and the run goes on (HubFlash then finds no hub).
#include "hubsetup/hubsetup_run.h"

#include "common/device_properties.h"
#include "common/device_restart.h"
#include "common/usb_contract.h"
#include "common/usb_walk.h"
#include "common/wide_text.h"
#include "hubflash/vlmrfilter.h"
#include "hubflash/vlmrfilter_contract.h"
#include "os/devices.h"
#include "os/guid.h"
#include "os/pnp.h"
#include "os/threads.h"
#include "os/ui.h"

namespace hubsetup {
namespace {

constexpr char kOperation[] = "CheckFilterDriver";

// How long the restarted hubs get to come back with the filter in their stacks, and how often they are
// looked at meanwhile.
constexpr std::uint32_t kFilterStartLimitMs = 10000;
constexpr std::uint32_t kFilterLookMs = 500;

constexpr wchar_t kDriverDidNotStart[] =
    L"The Velmora Filter Driver did not start on the hubs: it has been removed again, and nothing was "
    L"updated.\r\n";

// The maker's hubs by their device interface paths ("\\?\usb#vid_7408&pid_...").
bool IsMakersHub(const std::wstring& interfacePath) {
    return common::UpperCase(interfacePath).find(std::wstring(L"VID_") + common::kMakerUsbVendorId) != std::wstring::npos;
}

}  // namespace

void HubSetupRun::forEachMakersHub(
    const std::function<void(os::DeviceInfoSet& set, const os::DeviceInfoElement& device)>& visit) {
    const os::Guid hubClass = os::GuidOf(common::usb::GUID_DEVINTERFACE_USB_HUB);
    std::unique_ptr<os::DeviceInfoSet> set =
        system_.pnp().classDevices(&hubClass, L"", os::kDigcfPresent | os::kDigcfDeviceInterface);
    if (!set) return;
    common::ForEachDeviceInterface(system_, *set, hubClass,
                                   [&](const std::wstring& path, const os::DeviceInfoElement& device) {
                                       if (IsMakersHub(path)) visit(*set, device);
                                       return true;
                                   });
}

int HubSetupRun::restartMakersHubs(const std::wstring& T) {
    int hubs = 0;
    const bool wow64 = helpers_.IsWow64();
    forEachMakersHub([&](os::DeviceInfoSet& set, const os::DeviceInfoElement& device) {
        ++hubs;
        if (!wow64) {
            common::bChangeDeviceStatus(system_, log_, set, device, os::kDicsPropChange, kOperation);
            return;
        }
        // The class installer refuses a 32-bit program on 64-bit Windows: the 64-bit tool restarts the hub.
        std::wstring hardwareId;
        common::ReadDevicePropertyText(system_, set, device, os::kSpdrpHardwareId, hardwareId);
        if (common::IsPlainHardwareId(hardwareId)) {
            common::RunDeviceConsole(system_, log_, workingFolder(T), L"restart " + hardwareId, kOperation);
        } else {
            log_.Err(L"\r\n%S:%d: Hardware id [%s] not passed to the tool, not restarted", kOperation, __LINE__,
                     hardwareId);
        }
    });
    return hubs;
}

bool HubSetupRun::bAnyFilterDeviceObject() {
    bool found = false;
    forEachMakersHub([&](os::DeviceInfoSet& set, const os::DeviceInfoElement& device) {
        std::wstring pdo;
        if (found || !common::ReadDevicePropertyText(system_, set, device, os::kSpdrpPhysicalDeviceObjectName, pdo)) {
            return;
        }
        const std::wstring name = hubflash::FilterDeviceObjectName(pdo);
        found = os::ScopedDevice::open(system_.devices(), name, hubflash::kFilterDeviceOpenMode).valid();
        if (found) log_.Msg(L"\r\n%S:%d: the filter driver runs on [%s]", kOperation, __LINE__, name);
    });
    return found;
}

bool HubSetupRun::bFilterDriverStarts(const std::wstring& T) {
    if (restartMakersHubs(T) == 0) {
        log_.Msg(L"\r\n%S:%d: no hub of the maker on the bus: the filter driver cannot be looked at", kOperation,
                 __LINE__);
        return true;
    }
    const std::uint32_t restarted = system_.threads().tickCount();
    for (;;) {
        if (bAnyFilterDeviceObject()) return true;
        if (system_.threads().tickCount() - restarted >= kFilterStartLimitMs) break;
        system_.threads().sleep(kFilterLookMs);
    }
    log_.Err(L"\r\n%S:%d: the filter driver did not start on any hub of the maker within %u s: removed again",
             kOperation, __LINE__, kFilterStartLimitMs / 1000);
    if (nRemoveInstalledDriver(T) != 0) log_.Err(L"\r\n%S:%d: UnInstallFilterDriver failed", kOperation, __LINE__);
    // Their stacks were built with a filter that did not start: built again without it, the hubs work.
    restartMakersHubs(T);
    if (!bSilent_) system_.ui().messageBox(kDriverDidNotStart, kCaption, os::kMbOk | os::kMbIconError);
    return false;
}

}  // namespace hubsetup
