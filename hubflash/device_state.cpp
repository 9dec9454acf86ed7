// Device and host state control: Plug and Play rescans, restarts of hubs and USB host controllers (through
// the class installer, or on 64-bit Windows through the 64-bit device console tool), the listing of a
// hub's interfaces, and device registry properties as text.
#include <exception>

#include "common/byte_order.h"
#include "common/device_properties.h"
#include "common/device_restart.h"
#include "common/usb_contract.h"
#include "common/wformat.h"
#include "common/wide_text.h"
#include "hubflash/utility.h"
#include "os/pnp.h"
#include "os/registry.h"
#include "os/threads.h"

namespace hubflash {
namespace {

constexpr char kScan[] = "Utility::bScanForHardwaeChanges";
constexpr char kChangeStatus[] = "Utility::bChangeDeviceStatus";
constexpr char kHostState[] = "Utility::vChangeHostState";
constexpr char kHwId[] = "Utility::ucGetHWId";
constexpr char kProperty[] = "Utility::vGetSetupDiDeviceRegistryProperty";

// After a hub's restart, whichever way it was asked for.
constexpr std::uint32_t kAfterHubRestartMs = 500;
// After a host controller's restart (or the failed attempt to list the PCI devices): time for its root
// hub to come back.
constexpr std::uint32_t kAfterHostRestartMs = 1000;
// A property is read into a buffer of this size.
constexpr std::uint32_t kPropertyBufferBytes = 4096;

// The empty text needs its own test: find_first_not_of finds nothing in it either and would let it
// pass as hex digits.
bool IsHexDigits(const std::wstring& text) {
    return !text.empty() && text.find_first_not_of(L"0123456789abcdefABCDEF") == std::wstring::npos;
}

}  // namespace

// Locates a device node and has Plug and Play enumerate again from there. The result is true on
// every path, so a failure shows only in the log.
bool Utility::bScanForHardwaeChanges() {
    std::unique_ptr<os::ConfigManager> manager = system_.pnp().loadConfigManager();
    if (!manager) {
        log_.Err(L"\r\n%S:%d: LoadLibrary failed!", kScan, __LINE__);
        return true;
    }
    std::uint32_t root = 0;
    // An empty optional carries no Configuration Manager code; the log then takes the system's
    // last error in its place.
    const std::optional<std::uint32_t> located = manager->locateDevNode(root, L"", os::kCmLocateDevnodeNormal);
    if (!located || *located != os::kCrSuccess) {
        log_.Err(L"\r\n%S:%d: _Get_Locate_DevNode failed,  dwErrorCode %d!", kScan, __LINE__,
                 located ? *located : system_.lastError());
        return true;
    }
    const std::optional<std::uint32_t> rescanned = manager->reenumerateDevNode(root, os::kCmReenumerateNormal);
    if (!rescanned || *rescanned != os::kCrSuccess) {
        log_.Err(L"\r\n%S:%d: _Get_Reenumerate_DevNode failed!,  dwErrorCode %d!", kScan, __LINE__,
                 rescanned ? *rescanned : system_.lastError());
    }
    return true;
}

bool Utility::bChangeDeviceStatus(os::DeviceInfoSet& set, const os::DeviceInfoElement& device, std::uint32_t state) {
    return common::bChangeDeviceStatus(system_, log_, set, device, state, kChangeStatus);
}

// Restarts each present PCI device whose description equals the given name, ignoring case. The
// loop goes on after a match, so two controllers with the same description are both restarted.
void Utility::vChangeHostState(const std::wstring& strHostControllerName) {
    try {
        // With no class given, kDigcfAllClasses is what makes the list cover devices of every
        // setup class; "PCI" then narrows it to that bus.
        std::unique_ptr<os::DeviceInfoSet> set =
            system_.pnp().classDevices(nullptr, L"PCI", os::kDigcfPresent | os::kDigcfAllClasses);
        if (!set) {
            log_.Err(L"\r\n%S:%d:  : SetupDiGetClassDevsEx Fail , dwErrorCode %d", kHostState, __LINE__,
                     system_.lastError());
            system_.threads().sleep(kAfterHostRestartMs);
            return;
        }
        os::DeviceInfoElement device;
        for (std::uint32_t i = 0; set->enumDevice(i, device); ++i) {
            const std::wstring hardwareId = vGetSetupDiDeviceRegistryProperty(*set, device, os::kSpdrpHardwareId);
            const std::wstring description = vGetSetupDiDeviceRegistryProperty(*set, device, os::kSpdrpDeviceDesc);
            os::Guid setClass;
            std::wstring machine;
            if (!set->listDetail(setClass, machine)) {
                log_.Err(L"\r\n%S:%d:  : SetupDiGetDeviceInfoListDetail Fail , dwErrorCode %d", kHostState, __LINE__,
                         system_.lastError());
                continue;
            }
            if (!common::EqualsNoCase(description, strHostControllerName)) continue;
            // Windows refuses class installer calls from a 32-bit process on a 64-bit system, so
            // under WOW64 the restart goes through the separate tool.
            if (!IsWow64()) {
                bChangeDeviceStatus(*set, device, os::kDicsPropChange);
                continue;
            }
            const std::size_t ven = hardwareId.find(L"VEN_");
            // Takes the four characters behind "VEN_": "PCI\VEN_1234&DEV_5678" gives "1234".
            // Without the mark the vendor stays empty and is refused below.
            const std::wstring vendor = ven == std::wstring::npos ? std::wstring() : common::Trim(hardwareId.substr(ven + 4, 4));
            if (!IsHexDigits(vendor)) {
                // Without its vendor id the pattern would name every PCI device of the machine.
                log_.Err(L"\r\n%S:%d: No vendor id in [%s], not restarted", kHostState, __LINE__, hardwareId);
                continue;
            }
            common::RunDeviceConsole(system_, log_, m_szCurDir, L"Restart PCI\\VEN_" + vendor + L"*", kHostState);
        }
        // The device list is released before the wait, so it is not held open while the devices
        // come back. The wait follows even when no device matched.
        set.reset();
        system_.threads().sleep(kAfterHostRestartMs);
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: dwErrorCode %d", kHostState, __LINE__, system_.lastError());
    }
}

// Finds the hub interfaces that belong to info.strHubName and, with bRestart, restarts each as it
// is found. Entry i of `list` and of m_strDriverKeySuffix describe the same interface; the return
// value tells how many entries were written, and those beyond it keep their old content.
std::uint8_t Utility::ucGetHWId(const HubPowerInfo& info, std::array<std::wstring, kMaxHubInterfaces>& list,
                                bool bRestart) {
    std::uint8_t count = 0;
    const std::wstring key = common::UpperCase(info.strHubName);
    // An empty name would begin every interface's name: it names no hub.
    if (key.empty()) return 0;
    const os::Guid hubClass = os::GuidOf(common::usb::GUID_DEVINTERFACE_USB_HUB);
    std::unique_ptr<os::DeviceInfoSet> set =
        system_.pnp().classDevices(&hubClass, L"", os::kDigcfPresent | os::kDigcfDeviceInterface);
    if (!set) return 0;
    try {
        common::ForEachDeviceInterface(system_, *set, hubClass, [&](const std::wstring& path,
                                                                    const os::DeviceInfoElement& device) {
            const std::wstring w = common::UpperCase(path.size() > 4 ? path.substr(4) : std::wstring());
            std::wstring p = vGetSetupDiDeviceRegistryProperty(*set, device, os::kSpdrpPhysicalDeviceObjectName);
            // Brings the object name into the form the key is compared with: "\Device\{1a-2b}"
            // becomes "{1A_2B}". A name without a brace is kept whole. The key itself keeps its
            // hyphens.
            if (const std::size_t brace = p.find(L'{'); brace != std::wstring::npos) p = p.substr(brace);
            p = common::UpperCase(common::ReplaceAll(p, L"-", L"_"));
            // rfind with position 0 tests for a prefix. Either name may match, and an interface
            // matching neither is passed over without a restart or an entry.
            if (w.rfind(key, 0) != 0 && p.rfind(key, 0) != 0) return true;

            const std::wstring driver = vGetSetupDiDeviceRegistryProperty(*set, device, os::kSpdrpDriver);
            // Keeps what follows the last backslash of the driver key, so "{class}\0007" gives
            // "0007"; a value without a backslash is kept whole.
            const std::wstring suffix = driver.substr(driver.rfind(L'\\') == std::wstring::npos ? 0 : driver.rfind(L'\\') + 1);
            if (bRestart) {
                if (IsWow64()) {
                    const std::wstring hardwareId = vGetSetupDiDeviceRegistryProperty(*set, device, os::kSpdrpHardwareId);
                    // The id becomes part of the tool's command line, so it is checked first. A
                    // refused id costs only the restart: the interface is still listed below.
                    if (common::IsPlainHardwareId(hardwareId)) {
                        common::RunDeviceConsole(system_, log_, m_szCurDir, L"Restart USB\\VEN_ " + hardwareId, kHwId);
                    } else {
                        log_.Err(L"\r\n%S:%d: Hardware id [%s] not passed to the tool, not restarted", kHwId, __LINE__,
                                 hardwareId);
                    }
                } else {
                    bChangeDeviceStatus(*set, device, os::kDicsPropChange);
                }
                system_.threads().sleep(kAfterHubRestartMs);
            }
            // Keeps both arrays within kMaxHubInterfaces. The restart stands before this test, so
            // interfaces found after the list is full are still restarted.
            if (count < kMaxHubInterfaces) {
                list[count] = w;
                m_strDriverKeySuffix[count] = suffix;
                ++count;
            }
            return true;
        });
    } catch (const std::exception&) {
        // Entries gathered before the exception stay in the list and are counted in the result.
        log_.Err(L"\r\n%S:%d: OpenDevice fail, dwErrorCode : %d", kHwId, __LINE__, system_.lastError());
    }
    return count;
}

// Gives a property as text whatever its registry type. A failed read, a value without a type and
// an unsupported type all give an empty string, which a caller cannot tell from an empty value.
std::wstring Utility::vGetSetupDiDeviceRegistryProperty(os::DeviceInfoSet& set, const os::DeviceInfoElement& device,
                                                        std::uint32_t property) {
    try {
        std::uint32_t type = os::kRegNone, required = 0;
        os::Bytes data;
        if (!set.registryProperty(device, property, type, data, kPropertyBufferBytes, required)) return {};
        switch (type) {
        case os::kRegSz:
        case os::kRegMultiSz:
            // A multi-string's first string ends at the first terminator, as a plain string does.
            return common::FromUtf16Le(data.data(), data.size());
        case os::kRegDword:
            // The number is printed as signed, so 0xFFFFFFFF reads "-1"; fewer than four bytes of
            // data give "0" instead of a read past the end.
            return common::FormatWide(L"%d", data.size() >= 4 ? static_cast<int>(common::GetLe32(data.data())) : 0);
        case os::kRegNone:
            return {};
        default:
            log_.Wrn(L"\r\n%S:%d:  Type[%d] Not Valid dwPropertyRegDataType %d", kProperty, __LINE__, property, type);
            return {};
        }
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d:   dwErrorCode %d", kProperty, __LINE__, system_.lastError());
        return {};
    }
}

}  // namespace hubflash
