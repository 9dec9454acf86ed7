/*
 * Brings the power-management value of a hub's registry key to the wanted setting. For each
 * interface entry of the hub, ChooseHubPowerSettingPlace picks a numbered row, which stands for a
 * driver and Windows combination and fixes the key and the value name.
 * bSetHubPowerManagementByRegistry then reads the value, and where it is missing or different lets
 * the host keep the old state, writes the new one and tells the host that something changed. An
 * empty key means that no place is known for the hub, and nothing is written for it.
 */
#include "common/hub_power_management.h"

#include <algorithm>
#include <array>
#include <exception>

#include "common/wformat.h"
#include "common/wide_text.h"

namespace common {
namespace {

constexpr wchar_t kEnumUsb[] = L"System\\CurrentControlSet\\Enum\\USB\\";
constexpr wchar_t kEnumIntel[] = L"System\\CurrentControlSet\\Enum\\IUSB3\\";
constexpr wchar_t kEnumAmd[] = L"System\\CurrentControlSet\\Enum\\AMDUSB30\\";
constexpr wchar_t kEnumNec[] = L"System\\CurrentControlSet\\Enum\\NUSB3\\";
constexpr wchar_t kSelectiveSuspendEnabled[] = L"SelectiveSuspendEnabled";
constexpr wchar_t kIdleInWorkingState[] = L"IdleInWorkingState";
constexpr wchar_t kEnableSelectiveSuspend[] = L"EnableSelectiveSuspend";

// Letter case counts here: a controller name with "XHCI" does not contain "xHCI".
bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// The device's "Device Parameters" key below one enumerator; empty without an instance text.
std::wstring DeviceKey(const wchar_t* root, const HubPowerInfo& hub, const std::wstring& strSN) {
    if (strSN.empty()) return {};
    // With VID 1234, PID 5678 and instance 5&1A2B&0&1 below the USB root this gives
    // System\CurrentControlSet\Enum\USB\VID_1234&PID_5678\5&1A2B&0&1\Device Parameters.
    return FormatWide(L"%sVID_%s&PID_%s\\%s\\Device Parameters", root, hub.strVID, hub.strPID, strSN);
}

// Rows 1 and 5 build their key from the driver key suffix, the other rows from the instance text.
// Must be kept in step with ChooseHubPowerSettingPlace.
bool NeedsDriverKey(int row) { return row == 1 || row == 5; }

}  // namespace

// Takes the part between the last two "#" of an interface name, in upper case:
// "\\?\USB#VID_1234&PID_5678#5&1a2b&0&1#{...}" gives "5&1A2B&0&1". With a single "#" it is all the
// text before it, with none it is empty.
std::wstring strInstanceTextOf(const std::wstring& interfaceName) {
    const std::size_t last = interfaceName.rfind(L'#');
    if (last == std::wstring::npos) return {};
    const std::wstring before = interfaceName.substr(0, last);
    const std::size_t previous = before.rfind(L'#');
    return UpperCase(previous == std::wstring::npos ? before : before.substr(previous + 1));
}

// Only computes the place and touches no registry. The order of the tests matters: the Windows 8
// rows come before all others, and the maker's driver is looked for before the hub's speed or
// name, so a hub that fits several rows gets the first. The row number also selects the log text
// in logRow.
HubPowerSettingPlace ChooseHubPowerSettingPlace(HubPowerForm form, std::uint8_t osClass, const HubPowerInfo& hub,
                                                const HubInterfaceEntry& entry) {
    HubPowerSettingPlace place;
    place.strSN = strInstanceTextOf(entry.strHwID);
    const bool windows8 = osClass == kOsClassWindows8;
    const bool makerDriver = Contains(entry.strHwID, kMakerHubDriverName);
    const bool superSpeed = EqualsNoCase(hub.strBcdUSB, L"0300");
    // HubSetup's keys below the other makers' enumerators, and its own driver's key outside Windows 8,
    // end with a backslash.
    const std::wstring tail = form == HubPowerForm::HubSetup ? L"\\" : L"";
    const std::wstring classKey =
        entry.strDriverKeySuffix.empty() ? std::wstring() : kUsbClassKeyPrefix + entry.strDriverKeySuffix;
    // An empty key has to stay empty: with a tail added it would no longer be seen as missing by
    // the caller and would be written to.
    auto withTail = [&](const std::wstring& key, const std::wstring& end) { return key.empty() ? key : key + end; };

    if (windows8 && makerDriver) {
        place = {1, place.strSN, kSelectiveSuspendEnabled, classKey};
    } else if (windows8 && !superSpeed && Contains(hub.strHostControllerName, L"xHCI")) {
        // Rows 2 and 4 lead to the same key and value name and differ only in what is logged; row
        // 3, a USB 2.0 hub on a controller not named xHCI, uses another value name and no WDF
        // subkey.
        place = {2, place.strSN, kIdleInWorkingState, withTail(DeviceKey(kEnumUsb, hub, place.strSN), L"\\WDF\\")};
    } else if (windows8 && !superSpeed) {
        place = {3, place.strSN, kEnableSelectiveSuspend, withTail(DeviceKey(kEnumUsb, hub, place.strSN), L"\\")};
    } else if (windows8) {
        place = {4, place.strSN, kIdleInWorkingState, withTail(DeviceKey(kEnumUsb, hub, place.strSN), L"\\WDF\\")};
    } else if (makerDriver) {
        place = {5, place.strSN, kSelectiveSuspendEnabled, withTail(classKey, tail)};
    } else if (Contains(hub.strHubName, L"IUSB")) {
        place = {6, place.strSN, kEnableSelectiveSuspend, withTail(DeviceKey(kEnumIntel, hub, place.strSN), tail)};
    } else if (Contains(hub.strHubName, L"AMDUSB")) {
        // A generated instance text ("5&...") is the AMD driver's child of the ordinary enumerator; a serial
        // number is its own.
        const std::size_t amp = place.strSN.find(L'&');
        // "5&1A2B&0&1" goes to the USB root; "0001", or a text that starts with "&", goes to the
        // AMD one.
        const wchar_t* root = amp != std::wstring::npos && amp > 0 ? kEnumUsb : kEnumAmd;
        place = {7, place.strSN, kEnableSelectiveSuspend, withTail(DeviceKey(root, hub, place.strSN), tail)};
    } else if (Contains(hub.strHubName, L"NUSB3")) {
        place = {8, place.strSN, kEnableSelectiveSuspend, withTail(DeviceKey(kEnumNec, hub, place.strSN), tail)};
    } else {
        // Reached outside Windows 8 by a hub that neither the maker's driver nor one of the three
        // named enumerators claims.
        place = {9, place.strSN, kEnableSelectiveSuspend, withTail(DeviceKey(kEnumUsb, hub, place.strSN), tail)};
    }
    return place;
}

HubPowerManagement::HubPowerManagement(os::System& system, DebugLog& log, SystemHelpers& helpers, HubPowerForm form,
                                       std::string logName, Host& host)
    : system_(system), log_(log), helpers_(helpers), form_(form), fn_(std::move(logName)), host_(host) {}

// Must be called after the place is final, since row 7 also logs the key. Row 9 falls to the
// default case, the only one whose wording depends on the form.
void HubPowerManagement::logRow(const HubPowerSettingPlace& place, const HubPowerInfo& hub) {
    switch (place.row) {
    case 1:
        log_.Msg(L"\r\n%S:%d: MCCI driver USB 3.0 on Win 8", fn_, __LINE__);
        break;
    case 2:
    case 3:
        log_.Msg(L"\r\n%S:%d: Win 8 Inbox driver USB 2.0", fn_, __LINE__);
        break;
    case 4:
        log_.Msg(L"\r\n%S:%d: Win 8 Inbox driver USB 3.0 ", fn_, __LINE__);
        break;
    case 5:
        log_.Msg(L"\r\n%S:%d: MCCI driver USB 3.0 ", fn_, __LINE__);
        break;
    case 6:
        log_.Msg(L"\r\n%S:%d: Intel driver USB 3.0 , HubName[%s]", fn_, __LINE__, hub.strHubName);
        break;
    case 7:
        log_.Msg(L"\r\n%S:%d: AMD driver USB 3.0 , HubName[%s], strSN[%s]", fn_, __LINE__, hub.strHubName, place.strSN);
        log_.Msg(L"\r\n%S:%d: AMD driver USB 3.0 , strSubKeyRoot[%s]", fn_, __LINE__, place.szSubKeyHub3);
        break;
    case 8:
        log_.Msg(L"\r\n%S:%d: NEC driver USB 3.0 , HubName[%s]", fn_, __LINE__, hub.strHubName);
        break;
    default:
        if (form_ == HubPowerForm::HubSetup) {
            log_.Msg(L"\r\n%S:%d: Others driver USB 3.0 , HubName[%s]", fn_, __LINE__, hub.strHubName);
        } else {
            log_.Msg(L"\r\n%S:%d: Others driver , HubName[%s]", fn_, __LINE__, hub.strHubName);
        }
        break;
    }
}

// The hub's entries are handled one by one, and the result is false only when an existing value
// could not be changed. In the HubSetup form the caller's value is ignored and 0 is set.
bool HubPowerManagement::bSetHubPowerManagementByRegistry(HubPowerInfo hub, std::uint32_t dwValue) {
    const bool hubSetup = form_ == HubPowerForm::HubSetup;
    if (hubSetup) dwValue = 0;
    // The value travels in the first of four 16-bit units, so only its low 16 bits are written.
    const std::uint16_t stored = static_cast<std::uint16_t>(dwValue & 0xFFFF);
    bool result = true;
    try {
        const std::uint8_t osClass = helpers_.ucGetOSVersionClass();
        std::vector<HubInterfaceEntry> entries;
        if (osClass == kOsClassWindows7) {
            // The maker's own host controller driver keeps its hubs awake by itself under Windows 7.
            if (hub.bMakerHostController == 1) return true;
            // The entry is made from the name alone, with the prefix put back that strHubName
            // leaves out; its driver key suffix stays empty until a row asks for it.
            entries.push_back({L"\\\\?\\" + hub.strHubName, {}});
        } else {
            entries = host_.listHubInterfaces(hub);
        }
        const int count = static_cast<int>(entries.size());
        if (hubSetup) {
            log_.Msg(L"\r\n%S:%d: Find %d Hub to set PowerManagement", fn_, __LINE__, count);
        } else {
            log_.Msg(L"\r\n%S:%d: Find %d Hub to set PowerManagement, strHwID=%s", fn_, __LINE__, count,
                     entries.empty() ? std::wstring() : entries[0].strHwID);
        }

        for (int i = 0; i < count; ++i) {
            // A reference, so that the suffix filled in below reaches the second choice of the
            // place.
            HubInterfaceEntry& entry = entries[static_cast<std::size_t>(i)];
            HubPowerSettingPlace place = ChooseHubPowerSettingPlace(form_, osClass, hub, entry);
            if (NeedsDriverKey(place.row) && entry.strDriverKeySuffix.empty() && osClass == kOsClassWindows7) {
                // The Windows 7 entry is made from the hub's name alone: its driver key is the one of the
                // interface of that name.
                const std::vector<HubInterfaceEntry> listed = host_.listHubInterfaces(hub);
                if (!listed.empty()) entry.strDriverKeySuffix = listed.front().strDriverKeySuffix;
                // The first choice was made with an empty suffix and so has an empty key; choosing
                // again builds the key from the suffix just found. If none was found the key stays
                // empty and the hub is skipped below.
                place = ChooseHubPowerSettingPlace(form_, osClass, hub, entry);
            }
            logRow(place, hub);
            if (place.szSubKeyHub3.empty()) {
                // Without the device's instance text or driver key there is no key of this hub to write:
                // writing anyway would land in a key of no device, or of the whole class.
                log_.Wrn(L"\r\n%S:%d: No registry key for this Hub, strHwID=%s, szKeyName=%s", fn_, __LINE__,
                         entry.strHwID, place.szKeyName);
                continue;
            }

            std::array<std::uint16_t, 4> units{};
            // The fourth argument tells reading (0) from writing (1). A failed read is taken to
            // mean that the value does not exist yet, and leads to creating it.
            if (!helpers_.bRegistryReadWrite(units, place.szSubKeyHub3, place.szKeyName, 0, 1)) {
                const std::wstring unitsText(units.begin(), std::find(units.begin(), units.end(), 0));
                log_.Msg(L"\r\n%S:%d: Found a new Hub and the  registry is not exist, szSubKeyHub3=%s, szKeyName=%s, "
                         L"szKeyValue=%s",
                         fn_, __LINE__, place.szSubKeyHub3, place.szKeyName, unitsText);
                // Has to come before the write, while the state to be kept is still there; `i` is
                // the entry's position in this call's list.
                host_.vKeepSettingBeforeChange(i, hub, place);
                units = {stored, 0, 0, 0};
                if (helpers_.bRegistryReadWrite(units, place.szSubKeyHub3, place.szKeyName, 1, 4)) {
                    host_.vSettingChanged();
                } else {
                    // A value that could not be created is only a warning: the result stays true
                    // and the next hub is tried, unlike a failed change of an existing value
                    // below.
                    log_.Wrn(L"\r\n%S:%d: RegCreateKeyEx fail, szSubKeyHub3=%s, dwErrorCode=%d", fn_, __LINE__,
                             place.szSubKeyHub3, system_.lastError());
                }
                continue;
            }

            // Each unit weighs 256 times the one before it: {1, 0, 0, 0} gives 1 and {0, 1, 0, 0}
            // gives 256.
            const std::uint32_t current = units[0] + (static_cast<std::uint32_t>(units[1]) << 8) +
                                          (static_cast<std::uint32_t>(units[2]) << 16) +
                                          (static_cast<std::uint32_t>(units[3]) << 24);
            // A hub that already has the wanted value is left alone: nothing is kept and the host
            // hears of no change.
            if (current == dwValue) continue;
            if (hubSetup) {
                log_.Msg(L"\r\n%S:%d: Hub's power management is enable, set it disable szSubKeyHub3=%s, szKeyName=%s, "
                         L"szKeyValue=%d",
                         fn_, __LINE__, place.szSubKeyHub3, place.szKeyName, current);
            } else {
                log_.Msg(L"\r\n%S:%d: Hub's power management is different with set value[%d], set it szSubKeyHub3=%s, "
                         L"szKeyName=%s, szKeyValue=%d",
                         fn_, __LINE__, current, place.szSubKeyHub3, place.szKeyName, dwValue);
            }
            host_.vKeepSettingBeforeChange(i, hub, place);
            units = {stored, 0, 0, 0};
            if (!helpers_.bRegistryReadWrite(units, place.szSubKeyHub3, place.szKeyName, 1, 4)) {
                if (hubSetup) {
                    log_.Err(L"\r\n%S:%d: set registry value fail, szSubKeyHub3=%s, szKeyName=%S, szKeyValue=%d", fn_,
                             __LINE__, place.szSubKeyHub3, ToLatin1(place.szKeyName), dwValue);
                } else {
                    log_.Err(L"\r\n%S:%d: set registry value fail, szSubKeyHub3=%s, szKeyName=%s, szKeyValue=%d", fn_,
                             __LINE__, place.szSubKeyHub3, place.szKeyName, dwValue);
                }
                result = false;
                // Ends the whole call, so the hubs after this one are not looked at, while those
                // already changed keep their new value.
                return result;
            }
            if (!hubSetup) {
                log_.Msg(L"\r\n%S:%d: set registry value(bNeedResetToEnterD0)  szSubKeyHub3=%s, szKeyName=%s, szValue=%d",
                         fn_, __LINE__, place.szSubKeyHub3, place.szKeyName, dwValue);
            }
            // Reported only after a successful write, once for each hub changed, so one call can
            // report several times.
            host_.vSettingChanged();
        }
    } catch (const std::exception&) {
        // An exception ends the loop for all remaining hubs. Changes already made stay, and the
        // result is still true, because it turns false only right before its own return.
        log_.Err(L"\r\n%S:%d: fail, dwErrorCode : %d", fn_, __LINE__, system_.lastError());
    }
    return result;
}

}  // namespace common
