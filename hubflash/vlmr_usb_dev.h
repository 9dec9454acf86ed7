// The hub device object: how HubFlash sees the hubs it updates.
//
// The device object owns the topology table: a walk starts it, fills its records and keeps them through
// the members below; the others read it (a re-enumeration renews the object name of the record it finds
// at its hub's place). What it needs of the machine around it (the walk, the filter device object names,
// restarts, rescans, the identity marks) it asks of the HubBus it was given; what the listing leaves out
// it is told with each opening (HubListingRules).
//
// Opening (OpenDevice) has the topology walked, brings hubs that do not answer back onto the bus, marks
// every hub controller with its list index so that the USB 3.0 and USB 2.0 sides of one controller take
// one list entry, reads each hub's firmware version and fills the caller's hub list. After that every
// per-hub operation names its hub by list index and opens the hub's filter device object afresh.
//
// Results: 0 success; -2 no hub, or the hub has no device object name; -3 or -4 the device object cannot
// be opened (-1 for reads and the firmware write); -12 the hub speaks only the legacy command set and the
// operation needs the current one; otherwise the result of the filter-driver command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/debug_log.h"
#include "hubflash/hub_bus.h"
#include "hubflash/hub_tables.h"
#include "hubflash/vlmrfilter.h"
#include "os/devices.h"
#include "os/system.h"

namespace hubflash {

// The most a firmware file, and the firmware read back from a hub, may hold.
constexpr std::size_t kFirmwareBufferSize = 65536;

// Which hubs an opening lists.
struct HubListingRules {
    // Only hubs whose firmware version text is strCheckFWVersion (compared without regard to case).
    bool bCheckFWVersion = false;
    std::wstring strCheckFWVersion;
    // The listing ends once so many hubs are listed.
    bool bAssignHubNumber = false;
    std::uint8_t ucAssignHubNumber = 0;
};

class CVlmrUSBDev2K {
public:
    // `VLMRFILTER0` settles the command set of the listed hubs and carries every per-hub operation.
    CVlmrUSBDev2K(HubBus& bus, os::System& system, common::DebugLog& log, CVLMRFILTER0& VLMRFILTER0);
    virtual ~CVlmrUSBDev2K() = default;
    CVlmrUSBDev2K(const CVlmrUSBDev2K&) = delete;
    CVlmrUSBDev2K& operator=(const CVlmrUSBDev2K&) = delete;

    // 0 when done (the list may be empty), -2 when the topology holds no target hub.
    int OpenDevice(HubList& list, const HubListingRules& rules);
    // Clears the list and the current-hub texts.
    void vClearPrivateData();
    // Clears the current-hub texts and the listing count, as for a re-enumeration; the list stays.
    void vClearCurrentHub();
    // Where the last opening's first walk met the family's hubs.
    const std::vector<HubPlace>& placesMet() const { return m_PlacesMet; }
    // Counts as unreached, in the list of the last opening, each side at `places` that its walk lacks.
    void vCountLostSides(const std::vector<HubPlace>& places);

    // --- the topology table, as a walk fills it ---
    // A walk that wants a fresh table starts here: no record counts any more.
    void vStartTopologyWalk() { m_DriverNum = 0; }
    // The record that the walk registers next; a record of an earlier walk at its index is taken over.
    DRIVER_INFO& NextTopologyRecord();
    void vKeepTopologyRecord() { ++m_DriverNum; }
    // The hub being registered needs a restart before it takes its changed power setting; nothing when no
    // hub is being registered.
    void vMarkRegisteringHubForRestart();

    // One byte of a hub register, read or written.
    int VLM473xRegisterAccess(std::uint8_t ucTargetNumber, std::uint8_t* data, std::uint16_t address, bool write);
    int VLM473xFirmwareWrite(std::uint8_t ucTargetNumber, const std::wstring& path, std::uint8_t image);
    // Erases the two blocks of an image that are erased before its configuration table is written.
    int VLM473xBlockErase(std::uint8_t ucTargetNumber, std::uint8_t image);
    int VLM473xConfigWrite(std::uint8_t ucTargetNumber, const std::uint8_t table[kConfigTableSize], std::uint8_t image);
    int VLM473xConfigRead(std::uint8_t ucTargetNumber, std::uint8_t out[kConfigTableSize], std::uint8_t image);
    // Image 0's firmware: its length word and then the code, rounded up to 32 bytes, into `out`
    // (kFirmwareBufferSize bytes).
    int VLM473xFirmwareRead(std::uint8_t ucTargetNumber, std::uint8_t* out);
    // Restarts the hub's processor; 0 even when the reset request itself failed.
    int VLM473xReset(std::uint8_t ucTargetNumber, int registerMethod);

    // --- the hub being examined ---
    std::wstring strPID;
    std::wstring strVID;
    std::wstring strManufacturer;
    std::wstring strProduct;
    std::wstring strSerialNumber;
    std::wstring strBcdDevice;
    std::wstring strBcdUSB;

    // The list the last opening filled.
    HubList* m_pDevList = nullptr;
    // The first m_DriverNum records are the current walk's; the table grows as a walk needs (through the
    // members above).
    DriverInfoTable m_Driverinfo;
    std::uint8_t m_ucListCount = 0;
    std::size_t m_DriverNum = 0;

private:
    void vRecoveryPass();
    void vNameRefreshPass();
    void vClearingPass();
    // Lists the hubs of the table; true when /N's count was reached.
    bool bListingPass(const HubListingRules& rules);
    // The list entry at an index that OpenDevice filled, or nullptr.
    HubListEntry* listEntry(std::uint8_t ucTargetNumber);
    os::ScopedDevice openHub(const std::wstring& deviceObjectName);
    // The hub's object for a flash read, or no handle with `result` set (legacy or unknown command set,
    // object not opened).
    os::ScopedDevice openForFlashRead(std::uint8_t ucTargetNumber, const char* operation, int& result);
    // Reads a string descriptor into a text: at most `capacity` - 1 characters, empty on failure.
    std::wstring stringDescriptor(os::DeviceHandle handle, int capacity, int index);

    HubBus& bus_;
    os::System& system_;
    common::DebugLog& log_;
    CVLMRFILTER0& VLMRFILTER0_;
    std::vector<HubPlace> m_PlacesMet;
};

// The owner that creates the device object on first use; one per run.
class CVlmrUSBLib {
public:
    CVlmrUSBLib(HubBus& bus, os::System& system, common::DebugLog& log, CVLMRFILTER0& VLMRFILTER0);
    virtual ~CVlmrUSBLib();
    CVlmrUSBLib(const CVlmrUSBLib&) = delete;
    CVlmrUSBLib& operator=(const CVlmrUSBLib&) = delete;

    // OpenDevice's result; -2 with the list left empty when the device object cannot be created.
    int OpenDev(HubList& list, const HubListingRules& rules);

    std::unique_ptr<CVlmrUSBDev2K> m_USBDev;

private:
    HubBus& bus_;
    os::System& system_;
    common::DebugLog& log_;
    CVLMRFILTER0& VLMRFILTER0_;
};

}  // namespace hubflash
