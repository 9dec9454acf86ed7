// The hub power-management setting in the registry: the value through which a hub's own driver stack
// switches its selective suspend. Where that value lives depends on the Windows version and on the
// stack (Windows 8's inbox USB 3.0 and USB 2.0 hub drivers, the maker's own USB 3.0 stack, the Intel,
// AMD and NEC/Renesas USB 3.0 host drivers, the ordinary USB hub driver); the rows of
// ChooseHubPowerSettingPlace pick the key and the value name, and bSetHubPowerManagementByRegistry reads,
// compares and writes.
//
// HubFlash switches power saving off while it updates and on again at the end; HubSetup's narrower form
// only ever switches it off. Both forms are here, with their own log texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/hub_power_info.h"
#include "common/system_helpers.h"
#include "os/system.h"

namespace common {

enum class HubPowerForm { HubFlash, HubSetup };

// One interface of the hub: its name (no "\\?\") and the instance number of its driver key.
struct HubInterfaceEntry {
    std::wstring strHwID;
    std::wstring strDriverKeySuffix;
};

// Where one interface's setting lives. `szSubKeyHub3` is empty when the row's key cannot be formed for
// the interface (no instance text in its name, or no driver key known).
struct HubPowerSettingPlace {
    int row = 0;  // 1 to 9, the row of the table that applied
    std::wstring strSN;
    std::wstring szKeyName;
    std::wstring szSubKeyHub3;
};

constexpr wchar_t kUsbClassKeyPrefix[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}\\";
constexpr wchar_t kMakerHubDriverName[] = L"velmorausbd_hub";

// The instance text of an interface name: the part between its last two "#", upper-cased; empty for a
// name without "#".
std::wstring strInstanceTextOf(const std::wstring& interfaceName);

// The first row that applies to the interface, with its value name and key.
HubPowerSettingPlace ChooseHubPowerSettingPlace(HubPowerForm form, std::uint8_t osClass, const HubPowerInfo& hub,
                                                const HubInterfaceEntry& entry);

class HubPowerManagement {
public:
    // What the operation needs of the program it runs in.
    class Host {
    public:
        virtual ~Host() = default;
        // The hub's interfaces (HubFlash: the interface listing without restarts, asked twice when it finds
        // none; HubSetup: exactly one entry, empty when no interface matched).
        virtual std::vector<HubInterfaceEntry> listHubInterfaces(const HubPowerInfo& hub) = 0;
        // Called just before a value is written, with interface index `entry`: the host may keep the
        // setting as it stands for the end of the run. The value is written whatever becomes of that.
        virtual void vKeepSettingBeforeChange(int entry, const HubPowerInfo& hub, const HubPowerSettingPlace& place) = 0;
        // A value was written: the hub needs a restart to take it.
        virtual void vSettingChanged() = 0;
    };

    // `logName` is the operation's name in log lines ("Utility::bSetHubPowerManagementByRegistry").
    HubPowerManagement(os::System& system, DebugLog& log, SystemHelpers& helpers, HubPowerForm form,
                       std::string logName, Host& host);

    // Stores `dwValue` (HubSetup: always 0) where the hub's driver stack reads it, for every interface of
    // the hub whose stored value differs. False only when rewriting an existing value failed.
    bool bSetHubPowerManagementByRegistry(HubPowerInfo hub, std::uint32_t dwValue);

private:
    void logRow(const HubPowerSettingPlace& place, const HubPowerInfo& hub);

    os::System& system_;
    DebugLog& log_;
    SystemHelpers& helpers_;
    HubPowerForm form_;
    std::string fn_;
    Host& host_;
};

}  // namespace common
