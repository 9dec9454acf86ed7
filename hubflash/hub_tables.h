// What HubFlash knows of the hubs: the topology table (one DRIVER_INFO per side of a target hub the walk
// met), the hub list (one HubListEntry per hub to update) and the description of a hub that the
// power-management operation takes. Both tables grow with the tree: USB allows far more hubs than the
// dialog has rows.
//
// A hub is named by its list index once the list is open. Its device names may change when its processor
// restarts; its place in the tree does not, as long as the cabling stays, so that is how it is found
// again. Its position index, which the log shows, is no such name: two hubs can share it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/hub_power_info.h"
#include "hubflash/hub_command_set.h"
#include "hubflash/vlmrfilter_contract.h"

namespace hubflash {

// The identity mark names a controller's list entry by the character '0' + its index, one byte, whose
// value 0xFF stands for a failed read: so many entries it can name.
constexpr std::size_t kMaxHubListEntries = 0xFF - '0';
// How many interfaces of one hub the interface listing keeps.
constexpr std::size_t kMaxHubInterfaces = 16;
constexpr std::size_t kDriverInfoTextChars = 260;
constexpr std::size_t kConfigTableSize = 256;
constexpr std::uint8_t kClearedListIndex = 0xFF;

// A zero-terminated wide text in a fixed array, as the topology table keeps its names. Longer texts are
// cut so that the terminator always fits.
template <std::size_t N>
class FixedWideText {
public:
    FixedWideText() = default;
    FixedWideText(std::wstring_view text) { assign(text); }
    FixedWideText& operator=(std::wstring_view text) {
        assign(text);
        return *this;
    }
    void assign(std::wstring_view text) {
        const std::size_t n = std::min(text.size(), N - 1);
        text.copy(chars_.data(), n);
        chars_[n] = L'\0';
    }
    void clear() { chars_[0] = L'\0'; }
    bool empty() const { return chars_[0] == L'\0'; }
    const wchar_t* c_str() const { return chars_.data(); }
    std::wstring str() const { return std::wstring(chars_.data()); }
    static constexpr std::size_t capacity() { return N; }

private:
    std::array<wchar_t, N> chars_{};
};

using DriverInfoText = FixedWideText<kDriverInfoTextChars>;

// A hub's whole place in the USB tree, which no two hubs share: the host controller at the root (its
// interface path) and the ports from the root hub down to the hub, the hub's own port last. Empty for a
// hub the walk has not placed.
struct HubPlace {
    std::wstring strHostControllerPath;
    std::vector<std::uint32_t> ports;

    bool empty() const { return ports.empty(); }
    bool operator==(const HubPlace&) const = default;
};

// One target hub met by the topology walk.
struct DRIVER_INFO {
    DriverInfoText DriverName;        // the hub's device name (after the name change for other host drivers)
    DriverInfoText DeviceObjectName;  // its filter device object, "\\.\" + base name + "0001"
    DriverInfoText strDeviceDesc;     // "Generic USB Hub"
    DriverInfoText strVID;            // 4 upper-case hexadecimal digits
    DriverInfoText strPID;
    DriverInfoText strBcdUSB;
    DriverInfoText strParentHubName;
    DriverInfoText strHostControllerName;
    std::array<std::uint8_t, 16> ucIdentification{};  // register block 0x07F0, read by the connection test
    std::uint8_t ucPortIndex = 0;                      // 1-based port of the parent hub
    std::uint8_t m_ucHubDepth = 0;                     // 1 on a root-hub port
    std::uint8_t ucPositionIndex = 0;
    std::uint8_t bNeedResetToEnterD0 = 0;
    HubPlace place;
};

using DriverInfoTable = std::vector<DRIVER_INFO>;

// One hub to update; the worker of the hub also keeps its configuration table and results here.
struct HubListEntry {
    std::uint8_t ucListIndex = kClearedListIndex;
    std::uint8_t ucPortIndex = 0;
    std::uint8_t ucU2PortIndex = 0;  // port of the controller's other side
    std::uint8_t ucPositionIndex = 0;
    std::wstring strDeviceDesc;
    std::wstring strParentHubName;
    std::wstring strU2ParentHubName;
    std::wstring strDeviceObjectName;
    std::wstring strVID;
    std::wstring strPID;
    std::wstring strManufacturer;
    std::wstring strProduct;
    std::wstring strSerialNumber;
    std::wstring strBcdDevice;
    std::wstring strBcdUSB;
    std::wstring strU2BcdUSB;
    std::wstring m_strFWVersion;  // 12 lower-case hexadecimal digits
    std::wstring strDriverName;
    std::wstring strHostControllerName;
    std::wstring strUSBType;  // "USB 3.0" or "USB 2.0"
    std::array<std::uint8_t, kConfigTableSize> ucConfigTable{};
    std::uint8_t m_ucHubDepth = 0;
    std::uint8_t bNeedResetToEnterD0 = 0;
    // Where the listed side hangs, and the other side where there is one: the hub is found again only
    // at one of them.
    HubPlace place;
    HubPlace u2Place;
    // The command set this controller answers, settled when it was listed; every operation on it speaks
    // that set, whatever the other hubs answer.
    std::int32_t m_iCommandSet = kCommandSetCurrent;
    const HubCommandSet& commandSet() const { return CommandSetOf(m_iCommandSet); }
    // Per-hub results, each 0 or 1.
    std::uint8_t m_bConfigUpdated = 0;
    std::uint8_t m_bUpdateFWResult = 0;
    std::uint8_t m_bChkFWResult = 0;
    std::uint8_t m_bExportResult = 0;
    std::uint8_t m_bReloadFWResult = 0;

    // Whether `at` is one of the hub's own places (either side).
    bool bIsAt(const HubPlace& at) const { return !at.empty() && (at == place || at == u2Place); }
};

struct HubList {
    std::uint32_t dwHubCount = 0;
    std::vector<HubListEntry> entries;  // one per listed hub, by list index
    // Sides of the family that the tree shows but that could not be opened or asked: a hub behind one of
    // them may go without an update, so the run cannot pass.
    std::uint32_t dwUnreachedSides = 0;

    // The entry at a list index, or nullptr past the listed hubs.
    HubListEntry* entry(std::size_t index) { return index < entries.size() ? &entries[index] : nullptr; }
    const HubListEntry* entry(std::size_t index) const { return index < entries.size() ? &entries[index] : nullptr; }

    // Empties the list for the opening of the hubs to fill anew.
    void clear();
};

// One hub as the power-management operation and the interface listing see it (shared with HubSetup).
using HubPowerInfo = common::HubPowerInfo;

// The position index the log shows: (depth x ports of the parent hub + port) modulo 256. Two hubs can share it.
std::uint8_t ucCalcPositionIndex(std::uint8_t hubDepth, std::uint8_t parentPortCount, std::uint8_t portIndex);

// Bytes 0 to 5 of an identification block as the version text: 12 lower-case hexadecimal digits.
std::wstring strFirmwareVersionText(const std::uint8_t* identification);

}  // namespace hubflash
