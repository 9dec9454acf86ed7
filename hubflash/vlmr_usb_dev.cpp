/*
 * Turns a walk over the USB tree into a numbered hub list, then runs flash, register and reset
 * requests on a hub picked by its list number. OpenDevice drives the work: the bus walk leaves
 * topology records in m_Driverinfo, hubs that do not answer are restarted, old marks are cleared,
 * and what answers is listed. The two sides of one controller are joined by a mark written through
 * the first side and read back through the second, so clearing must come before listing. The later
 * operations look up the entry in the list OpenDevice was given and open the hub anew for each
 * call.
 */
#include "hubflash/vlmr_usb_dev.h"

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "common/byte_order.h"
#include "common/usb_ioctl.h"
#include "common/wformat.h"
#include "common/wide_text.h"
#include "hubflash/firmware_image.h"
#include "os/devices.h"
#include "os/files.h"
#include "os/threads.h"

namespace hubflash {
namespace {

// These names are 8-bit text, which is why the log formats print them with %S. openForFlashRead
// takes one as an argument, so its messages name the operation that called it.
constexpr char kOpenDev[] = "CVlmrUSBLib::OpenDev";
constexpr char kOpenDevice[] = "CVlmrUSBDev2K::OpenDevice";
constexpr char kClear[] = "CVlmrUSBDev2K::vClearPrivateData";
constexpr char kFirmwareWrite[] = "CVlmrUSBDev2K::VLM473xFirmwareWrite";
constexpr char kBlockErase[] = "CVlmrUSBDev2K::VLM473xBlockErase";
constexpr char kConfigWrite[] = "CVlmrUSBDev2K::VLM473xConfigWrite";
constexpr char kConfigRead[] = "CVlmrUSBDev2K::VLM473xConfigRead";
constexpr char kFirmwareRead[] = "CVlmrUSBDev2K::VLM473xFirmwareRead";
constexpr char kReset[] = "CVlmrUSBDev2K::VLM473xReset";

// The recovery pass remembers this many restarted host controllers.
constexpr std::size_t kMaxRestartedHosts = 8;
// After a host controller's restart, and before the rescan that finds its hubs.
constexpr std::uint32_t kAfterHostRestartMs = 500;
// After a hub's own restart, and before the rescan that finds it again.
constexpr std::uint32_t kAfterHubRestartMs = 1500;
// A hub whose power setting was just changed restarts to take it; give it this long first.
constexpr std::uint32_t kPowerChangeSettleMs = 1000;
// Attempts per hub side. A side that fails them all costs three waits of 500 ms plus three
// rescans, and the pass then moves on without it.
constexpr int kClearingAttempts = 3;
// After a failed attempt to clear a controller's mark.
constexpr std::uint32_t kClearingRetryMs = 500;
// Written to the signature word of the hub sides before listing, so that a mark found during
// listing can be taken as one the listing wrote itself.
constexpr std::uint16_t kClearedMark = 0xFFFF;
// String descriptor buffers: manufacturer, product and serial number (characters, terminator included).
constexpr int kManufacturerCapacity = 20;
constexpr int kProductCapacity = 44;
constexpr int kSerialNumberCapacity = 48;
// VLM473xConfigRead copies whole chunks into the caller's table, so the table size must stay a
// multiple of this or the last copy would run past the table's end.
constexpr std::uint32_t kConfigChunk = kImageReadSize;
// Where the firmware starts when image 0 is read back. Its first two bytes are the length, low
// byte first.
constexpr std::uint32_t kFirmwareOffset = 0x100;
constexpr std::uint32_t kFirmwareLengthWord = 4;  // the length word and the two bytes after it

}  // namespace

// Only references are kept, so the bus, system, log and filter objects must outlive this one.
CVlmrUSBDev2K::CVlmrUSBDev2K(HubBus& bus, os::System& system, common::DebugLog& log, CVLMRFILTER0& VLMRFILTER0)
    : bus_(bus), system_(system), log_(log), VLMRFILTER0_(VLMRFILTER0) {}

// Gives the slot at index m_DriverNum, growing the vector when needed: with three records and
// m_DriverNum 3 it grows to four and returns the last. The count is not advanced here, so a second
// call before it changes returns the same slot. A later growth can move the records, so the
// reference must not be held across it.
DRIVER_INFO& CVlmrUSBDev2K::NextTopologyRecord() {
    if (m_Driverinfo.size() <= m_DriverNum) m_Driverinfo.resize(m_DriverNum + 1);
    return m_Driverinfo[m_DriverNum];
}

// Flags the slot at m_DriverNum, the one being filled and not yet counted. If no slot has been
// made there, nothing happens. The recovery pass later restarts a flagged hub even if it answers
// properly.
void CVlmrUSBDev2K::vMarkRegisteringHubForRestart() {
    if (m_DriverNum < m_Driverinfo.size()) m_Driverinfo[m_DriverNum].bNeedResetToEnterD0 = 1;
}

// The result may hold no device; callers have to test valid() before using the handle.
os::ScopedDevice CVlmrUSBDev2K::openHub(const std::wstring& deviceObjectName) {
    return os::ScopedDevice::open(system_.devices(), deviceObjectName, kFilterDeviceOpenMode);
}

// Returns an empty string when the request fails. The recovery pass relies on that: an empty
// product name is its sign that a hub needs a restart.
std::wstring CVlmrUSBDev2K::stringDescriptor(os::DeviceHandle handle, int capacity, int index) {
    // One zeroed byte more than the request may fill, so the text stays terminated even when the
    // descriptor uses the whole capacity.
    std::vector<char> buffer(static_cast<std::size_t>(capacity) + 1, '\0');
    if (VLMRFILTER0_.Get_StringDescriptor(handle, buffer.data(), capacity, index) != 0) return {};
    return common::FromLatin1(buffer.data());
}

// Gives null until OpenDevice has supplied a list, so callers must check the pointer before using
// it.
HubListEntry* CVlmrUSBDev2K::listEntry(std::uint8_t ucTargetNumber) {
    return m_pDevList != nullptr ? m_pDevList->entry(ucTargetNumber) : nullptr;
}

// Resets the text fields that the listing pass refills for each hub, and the list count with them.
// It must not run in the middle of a listing.
void CVlmrUSBDev2K::vClearCurrentHub() {
    for (std::wstring* text :
         {&strPID, &strVID, &strManufacturer, &strProduct, &strSerialNumber, &strBcdDevice, &strBcdUSB}) {
        text->clear();
    }
    // This count is also the index of the next entry and the digit written as its mark, so it has
    // to return to zero together with the list.
    m_ucListCount = 0;
}

// Empties whichever list m_pDevList points to, which is why OpenDevice sets that pointer first. A
// standard exception is logged and goes no further.
void CVlmrUSBDev2K::vClearPrivateData() {
    try {
        vClearCurrentHub();
        if (m_pDevList != nullptr) m_pDevList->clear();
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d:  m_pDevList : %x , dwErrorCode %d", kClear, __LINE__, static_cast<const void*>(m_pDevList),
                 system_.lastError());
    }
}

// Returns 0 once the listing pass has run, even if it listed nothing, and -2 when the walk finds
// no hub or none is left after recovery. The caller learns the number of hubs from the list
// itself. The list's address is kept for the later operations, so the list must live as long as
// they are used.
int CVlmrUSBDev2K::OpenDevice(HubList& list, const HubListingRules& rules) {
    m_pDevList = &list;
    // Count and records are emptied before the walk, because the check after GetDeviceList takes a
    // count of zero to mean that no hub was found.
    m_DriverNum = 0;
    m_Driverinfo.clear();
    vClearPrivateData();

    m_PlacesMet.clear();
    bus_.GetDeviceList();
    if (m_DriverNum == 0) return -2;
    // Where the first walk met the family's hubs: a side that the restarts of the recovery lose from the bus
    // is one that nothing lists any more, and was not reached.
    for (std::size_t i = 0; i < m_DriverNum; ++i) m_PlacesMet.push_back(m_Driverinfo[i].place);
    vRecoveryPass();
    vNameRefreshPass();
    // Runs before the second check for zero, so sides that vanished are counted even when the
    // recovery leaves no hub at all.
    vCountLostSides(m_PlacesMet);
    if (m_DriverNum == 0) return -2;
    // Has to finish for the whole set of sides before listing starts. A mark left by an earlier
    // run, say '0', would otherwise make a new controller look like the second side of entry 0.
    vClearingPass();
    bListingPass(rules);
    return 0;
}

// Compares the places noted by the first walk with the records of the latest one and adds each
// missing place to dwUnreachedSides. If the first walk met places A, B and C and only A and C
// remain, the count rises by one.
void CVlmrUSBDev2K::vCountLostSides(const std::vector<HubPlace>& places) {
    for (const HubPlace& place : places) {
        // The vector can be longer than the current walk's count, so the search stops at
        // m_DriverNum and leaves out records beyond it.
        const auto walked = m_Driverinfo.begin();
        const auto end = walked + static_cast<std::ptrdiff_t>(m_DriverNum);
        // An empty place identifies no position that could be compared, so it is never reported as
        // lost.
        if (place.empty() || std::any_of(walked, end, [&](const DRIVER_INFO& d) { return d.place == place; })) continue;
        log_.Err(L"\r\n%S:%d: a hub side met by the first walk is gone from the bus after the recovery", kOpenDevice,
                 __LINE__);
        ++m_pDevList->dwUnreachedSides;
    }
}

// Tries to bring back hubs that cannot be opened, name no product or are flagged for a restart.
// Each restart is followed by a new walk, so m_DriverNum and the records can change under the
// loop; it carries on with the next index of the fresh records.
void CVlmrUSBDev2K::vRecoveryPass() {
    std::vector<std::wstring> restartedHosts;
    for (std::size_t i = 0; i < m_DriverNum; ++i) {
        DRIVER_INFO& info = m_Driverinfo[i];
        if (bus_.GetObjecNameFromDriverName(info, 0) != 0) {
            log_.Msg(L"\r\n%S:%d: GetObjecNameFromDriverName Failed, Driverinfo->DriverName[%s]", kOpenDevice, __LINE__,
                     info.DriverName.str());
            // The second try passes the record's restart flag where the first passed 0. Its result
            // is not checked, since a name that is still wrong shows up as a failed open just
            // below.
            bus_.GetObjecNameFromDriverName(info, info.bNeedResetToEnterD0);
        }
        bool opened = false;
        // The product name is read inside its own block so that the hub's handle is closed before
        // the hub or its host controller is restarted.
        std::wstring product;
        {
            os::ScopedDevice handle = openHub(info.DeviceObjectName.str());
            opened = handle.valid();
            if (opened) {
                product = stringDescriptor(handle.get(), kProductCapacity, 2);
            } else {
                log_.Msg(L"\r\n%S:%d: This device[%s] handle can not be open, ", kOpenDevice, __LINE__,
                         info.DeviceObjectName.str());
            }
        }
        // Only a side that opened, gave a product name and carries no flag is left alone. A side
        // that could not be opened has an empty product and so always goes on to a restart or the
        // checks before it.
        if (info.bNeedResetToEnterD0 == 0 && !product.empty()) continue;

        if (!opened) {
            // Kept as a copy because it is used for the restart and the log, and stored in the
            // list of restarted controllers.
            const std::wstring host = info.strHostControllerName.str();
            const bool known = std::any_of(restartedHosts.begin(), restartedHosts.end(),
                                           [&](const std::wstring& h) { return h == host; });
            // Several unreachable hubs can sit under one controller; restarting it for each would
            // take down the hubs just recovered. After eight different controllers no further one
            // is restarted.
            if (known || restartedHosts.size() >= kMaxRestartedHosts) continue;
            restartedHosts.push_back(host);
            log_.Msg(L"\r\n%S:%d: Trigger RootHub, strHubInfo.strConnectedHubName[%s]", kOpenDevice, __LINE__, host);
            bus_.vChangeHostState(host);
            system_.threads().sleep(kAfterHostRestartMs);
        } else {
            // It answers but names no product, or its power setting changed: restart the hub itself.
            const std::wstring driverName = info.DriverName.str();
            // A hub that opens is restarted alone, which spares the other hubs under its host
            // controller.
            log_.Msg(L"\r\n%S:%d: Trigger RootHub, strHubInfo.strConnectedHubName[%s]", kOpenDevice, __LINE__, driverName);
            HubPowerInfo hub;
            hub.strHubName = driverName;
            std::array<std::wstring, kMaxHubInterfaces> interfaces;
            // The last argument asks for the restart; the name refresh pass makes the same call
            // with false, only to refresh what it looks up.
            bus_.ucGetHWId(hub, interfaces, true);
            system_.threads().sleep(kAfterHubRestartMs);
        }
        // The order matters: rescan so the restarted hubs are found, reset the walk, then collect
        // the records again. The reference info may no longer be valid after this, and the loop
        // does not use it again.
        bus_.bScanForHardwaeChanges();
        vStartTopologyWalk();
        bus_.GetDeviceList();
    }
}

// Looks up the device object names once more after the recovery, because the clearing and listing
// passes open the hubs by them. A failed lookup is repeated once and then accepted as it is.
void CVlmrUSBDev2K::vNameRefreshPass() {
    for (std::size_t i = 0; i < m_DriverNum; ++i) {
        DRIVER_INFO& info = m_Driverinfo[i];
        if (info.bNeedResetToEnterD0 != 0) system_.threads().sleep(kPowerChangeSettleMs);
        if (bus_.GetObjecNameFromDriverName(info, info.bNeedResetToEnterD0) != 0) {
            log_.Msg(L"\r\n%S:%d: GetObjecNameFromDriverName Failed, Driverinfo->DriverName[%s]", kOpenDevice, __LINE__,
                     info.DriverName.str());
            bus_.GetObjecNameFromDriverName(info, info.bNeedResetToEnterD0);
        }
        // Refreshes the driver-key suffixes the power setting uses; the names themselves are not needed.
        HubPowerInfo hub;
        hub.strHubName = info.DriverName.str();
        std::array<std::wstring, kMaxHubInterfaces> interfaces;
        bus_.ucGetHWId(hub, interfaces, false);
    }
}

// Overwrites the mark on each side, trying up to three times. A side that still fails does not
// stop the run; the listing pass judges for itself any mark left there.
void CVlmrUSBDev2K::vClearingPass() {
    for (std::size_t i = 0; i < m_DriverNum; ++i) {
        const std::wstring name = m_Driverinfo[i].DeviceObjectName.str();
        for (int attempt = 0; attempt < kClearingAttempts; ++attempt) {
            os::ScopedDevice handle = openHub(name);
            if (!handle.valid()) {
                log_.Msg(L"\r\n%S:%d: clear mark !!This device[%s] handle can not be open, Error = %x", kOpenDevice,
                         __LINE__, name, system_.lastError());
                system_.threads().sleep(kClearingRetryMs);
                bus_.bScanForHardwaeChanges();
                continue;
            }
            if (bus_.WriteSignatureWORD(handle.get(), kClearedMark) != 0) {
                // Saved before the handle is closed and the thread sleeps, as either step could
                // replace the error code that the log should show.
                const std::uint32_t error = system_.lastError();
                // Closed before the wait and the rescan, so the next attempt starts with a newly
                // opened handle.
                handle.reset();
                system_.threads().sleep(kClearingRetryMs);
                log_.Err(L"\r\n%S:%d: VLMRFILTER1.RegisterReadWriteCmd Failed, m_Driverinfo[%d].DeviceObjectName=%s  Error:%d",
                         kOpenDevice, __LINE__, i, name, error);
                bus_.bScanForHardwaeChanges();
                continue;
            }
            break;
        }
    }
}

// Builds the list from the final records. The first side of a controller gets a mark of '0' plus
// its list index; the other side reads it and is joined to that entry. With two hubs listed, the
// next gets '2', and a later side that reads '2' fills the second-side fields of entry 2. Returns
// true only when the assigned hub number was reached, false at the end of the records or when the
// list is full.
bool CVlmrUSBDev2K::bListingPass(const HubListingRules& rules) {
    for (std::size_t i = 0; i < m_DriverNum; ++i) {
        const DRIVER_INFO& info = m_Driverinfo[i];
        if (m_ucListCount >= kMaxHubListEntries) {
            log_.Wrn(L"\r\n%S:%d: The hub list is full, m_ucListCount[%d], DriverName[%s] left out", kOpenDevice, __LINE__,
                     m_ucListCount, info.DriverName.str());
            return false;
        }
        os::ScopedDevice handle = openHub(info.DeviceObjectName.str());
        if (!handle.valid()) {
            log_.Msg(L"\r\n%S:%d: This device[%s] handle can not be open, ", kOpenDevice, __LINE__,
                     info.DeviceObjectName.str());
            // Counts a side that is on the bus but could not be read, so the caller can tell an
            // incomplete list from a complete one. Failures to read the device descriptor or the
            // version count the same way.
            ++m_pDevList->dwUnreachedSides;
            continue;
        }
        std::uint8_t descriptorBytes[kDeviceDescriptorSize] = {};
        if (VLMRFILTER0_.Get_Descriptor(handle.get(), descriptorBytes) != 0) {
            log_.Err(L"\r\n%S:%d: VLMRFILTER0.Get_Descriptor Failed  Error:%d", kOpenDevice, __LINE__, system_.lastError());
            ++m_pDevList->dwUnreachedSides;
            continue;
        }
        const common::usb::DeviceDescriptor d = common::usb::ParseDeviceDescriptor(descriptorBytes);
        // Four hexadecimal digits with leading zeros, so an ID of 0x2A becomes "002A".
        strPID = common::FormatWide(L"%04X", d.idProduct);
        strVID = common::FormatWide(L"%04X", d.idVendor);
        strManufacturer = stringDescriptor(handle.get(), kManufacturerCapacity, 1);
        strProduct = stringDescriptor(handle.get(), kProductCapacity, 2);
        // A serial number shorter than four characters is padded on the left to four; a longer one
        // stays whole.
        strSerialNumber = common::FormatWide(L"%04s", stringDescriptor(handle.get(), kSerialNumberCapacity, 3));
        strBcdDevice = common::FormatWide(L"%04X", d.bcdDevice);
        strBcdUSB = common::FormatWide(L"%04X", d.bcdUSB);

        if (bus_.bIsSignatureMarked(handle.get()) == 1) {
            // This controller was listed already through its other side.
            std::uint8_t image[4] = {};
            // The mark is a character, so subtracting '0' gives the list index. The range check
            // below rejects a result that is negative or not below the current count, as no entry
            // exists there yet.
            const int k = bus_.ucGetSignatureMarked(handle.get(), image) - '0';
            if (k >= 0 && k < m_ucListCount) {
                log_.Msg(L"\r\n%S:%d: This  Hub [%s] have been marked,", kOpenDevice, __LINE__, info.DriverName.str());
                handle.reset();
                HubListEntry& first = m_pDevList->entries[static_cast<std::size_t>(k)];
                // The side met second is stored in these fields whichever it is, so the order of
                // the walk decides which side becomes the main entry.
                first.strU2ParentHubName = info.strParentHubName.str();
                first.ucU2PortIndex = info.ucPortIndex;
                first.strU2BcdUSB = strBcdUSB;
                first.u2Place = info.place;
                continue;
            }
            // A mark this run did not write (one the clearing could not remove): listed as a hub of its own.
        }
        // Marked with the index this hub will get if it is listed. A failure is only logged: the
        // hub can still be used, but its other side may then appear as an entry of its own.
        if (bus_.MarkSignatureforIdentify(handle.get(), static_cast<std::uint8_t>('0' + m_ucListCount)) != 0) {
            log_.Err(L"\r\n%S:%d: Hub [%s] MarkSignatureforIdentify Failed  Error:%d", kOpenDevice, __LINE__,
                     info.DriverName.str(), system_.lastError());
        }
        std::uint8_t identification[kIdentificationSize] = {};
        if (VLMRFILTER0_.Get_Version(handle.get(), identification) != 0) {
            log_.Err(L"\r\n%S:%d: Get_Version Failed,  dwErrorCode=%d", kOpenDevice, __LINE__, system_.lastError());
            ++m_pDevList->dwUnreachedSides;
            continue;
        }
        const std::wstring version = strFirmwareVersionText(identification);
        // A hub with another version takes no list index and is not counted as unreached, since it
        // did answer. Case is ignored in the comparison.
        if (rules.bCheckFWVersion) {
            log_.Msg(L"\r\n%S:%d: ucEnableCheckFWVersion\r\n", kOpenDevice, __LINE__);
            if (!common::EqualsNoCase(version, rules.strCheckFWVersion)) {
                log_.Wrn(L"\r\n%S:%d: this->pCVlmrUSBLib.m_USBDev->m_DriverNum[%d],  check FW version Un-Match "
                         L"pUtility.strCheckFWVersion[%s], strGet473FWVersion[%s]",
                         kOpenDevice, __LINE__, i, rules.strCheckFWVersion, version);
                continue;
            }
        }

        // Index, mark and position in entries must stay the same number, so the count is raised
        // only after the entry has been filled.
        const std::uint8_t k = m_ucListCount;
        m_pDevList->entries.resize(static_cast<std::size_t>(k) + 1);
        HubListEntry& entry = m_pDevList->entries[k];
        entry.strPID = strPID;
        entry.strVID = strVID;
        entry.strManufacturer = strManufacturer;
        entry.strProduct = strProduct;
        entry.strSerialNumber = strSerialNumber;
        entry.strBcdDevice = strBcdDevice;
        entry.strBcdUSB = strBcdUSB;
        entry.m_strFWVersion = version;
        // The text holds the BCD release number: "0300" and "0310" start with 03 and give USB 3.0,
        // while "0210" gives USB 2.0.
        entry.strUSBType = strBcdUSB.compare(0, 2, L"03") == 0 ? L"USB 3.0" : L"USB 2.0";
        entry.ucListIndex = k;
        entry.strParentHubName = info.strParentHubName.str();
        entry.strDriverName = info.DriverName.str();
        entry.strDeviceDesc = info.strDeviceDesc.str();
        entry.strDeviceObjectName = info.DeviceObjectName.str();
        entry.strHostControllerName = info.strHostControllerName.str();
        entry.ucPortIndex = info.ucPortIndex;
        entry.ucPositionIndex = info.ucPositionIndex;
        entry.m_ucHubDepth = info.m_ucHubDepth;
        entry.bNeedResetToEnterD0 = info.bNeedResetToEnterD0;
        entry.place = info.place;
        // The filter object holds one value for whichever hub is in use, so each entry keeps its
        // own copy.
        entry.m_iCommandSet = VLMRFILTER0_.m_iCommandSet;
        log_.Msg(L"\r\n%S:%d: Found Hubs[%d], Version[%s],", kOpenDevice, __LINE__, k, version);
        ++m_ucListCount;
        m_pDevList->dwHubCount = m_ucListCount;
        handle.reset();
        // The assigned number counts from one: 2 stops the listing once entries 0 and 1 exist.
        if (rules.bAssignHubNumber && m_pDevList->dwHubCount == rules.ucAssignHubNumber) return true;
    }
    return false;
}

// Reads the register into data or writes it from there, depending on write. -4 means that no
// request was sent: no hub was found, the number is not listed, or the hub did not open.
int CVlmrUSBDev2K::VLM473xRegisterAccess(std::uint8_t ucTargetNumber, std::uint8_t* data, std::uint16_t address,
                                         bool write) {
    HubListEntry* entry = listEntry(ucTargetNumber);
    if (m_DriverNum == 0 || entry == nullptr) return -4;
    os::ScopedDevice handle = openHub(entry->strDeviceObjectName);
    // Nothing reached the hub: the caller must not take its buffer for the register's value.
    if (!handle.valid()) return -4;
    return entry->commandSet().registerAccess(VLMRFILTER0_, handle.get(), address, data, write);
}

// Checks and loads the file completely before opening the hub, so a bad path or an oversized file
// never touches the flash. Failures before the download return -1; otherwise the result is the
// download's own code, with 0 for success.
int CVlmrUSBDev2K::VLM473xFirmwareWrite(std::uint8_t ucTargetNumber, const std::wstring& path, std::uint8_t image) {
    // Declared outside the try block so that an exception after the download still returns the
    // download's result.
    int result = -1;
    try {
        if (!bus_.vCheckFilePathExists(0, path)) return -1;
        const std::vector<os::FileEntry> found = system_.files().list(path);
        // A listing that finds nothing gives length 0 and passes the size check; reading the file
        // then decides.
        const std::uint64_t length = found.empty() ? 0 : found.front().size;
        if (length > kFirmwareBufferSize) {
            log_.Err(L"\r\n%S:%d: Malloc ucpFileBuf Fail , dwFWFileLen %d , strFWBinaryNamePath  %s , dwErrorCode : %d",
                     kFirmwareWrite, __LINE__, static_cast<std::uint32_t>(length), path, system_.lastError());
            return -1;
        }
        os::Bytes firmware;
        // The size is checked again on the bytes actually read, since the file can change between
        // the listing and the read.
        if (!system_.files().readFile(path, firmware) || firmware.size() > kFirmwareBufferSize) {
            log_.Err(L"\r\n%S:%d: VLM473xFirmwareWrite[%d]: dwErrorCode %d", kFirmwareWrite, __LINE__, ucTargetNumber,
                     system_.lastError());
            return -1;
        }
        HubListEntry* entry = listEntry(ucTargetNumber);
        if (entry == nullptr) return -1;
        os::ScopedDevice handle = openHub(entry->strDeviceObjectName);
        if (!handle.valid()) return -1;
        const auto size = static_cast<std::uint32_t>(firmware.size());
        result = entry->commandSet().download(VLMRFILTER0_, handle.get(), firmware.data(), size, REQUEST_FW_DOWNLOAD,
                                              image);
        if (result != 0) {
            log_.Err(L"\r\n%S:%d: DownLoad[%d] FW return %d, dwErrorCode %d", kFirmwareWrite, __LINE__, ucTargetNumber,
                     result, system_.lastError());
        }
        return result;
    } catch (const std::exception&) {
        log_.Err(L"\r\n%S:%d: VLM473xFirmwareWrite[%d]: dwErrorCode %d", kFirmwareWrite, __LINE__, ucTargetNumber,
                 system_.lastError());
        return result;
    }
}

// Erases blocks 0 and 1 of the chosen image, waiting for each erase to end. Returns -2 for an
// unlisted hub or one without a name, -3 if it cannot be opened, -1 for an erase that did not end,
// or the failing command's code.
int CVlmrUSBDev2K::VLM473xBlockErase(std::uint8_t ucTargetNumber, std::uint8_t image) {
    HubListEntry* entry = listEntry(ucTargetNumber);
    if (entry == nullptr || entry->strDeviceObjectName.empty()) return -2;
    os::ScopedDevice handle = openHub(entry->strDeviceObjectName);
    if (!handle.valid()) {
        log_.Err(L"\r\n%S:%d: ucTargetNumber[%d], CreateFile[%s] failed, dwErrorCode %d", kBlockErase, __LINE__,
                 ucTargetNumber, entry->strDeviceObjectName, system_.lastError());
        return -3;
    }
    const int first = VLMRFILTER0_.SPIBlockEraseCmd(handle.get(), image, 0);
    if (first != 0) {
        log_.Wrn(L"\r\n%S:%d: SPIBlockEraseCmd[%d] Bolcok 0, return %d, dwErrorCode %d", kBlockErase, __LINE__,
                 ucTargetNumber, first, system_.lastError());
        // If the first command is refused, block 1 is left untouched.
        return first;
    }
    // An erase that did not end is no erase: writing over it would leave wrong flash contents.
    if (!bus_.PollingRegStatus(handle.get(), 1)) {
        log_.Wrn(L"\r\n%S:%d: PollingRegStatus TimeOut!!![%d] Bolcok 0, dwErrorCode %d", kBlockErase, __LINE__,
                 ucTargetNumber, system_.lastError());
        return -1;
    }
    int result = VLMRFILTER0_.SPIBlockEraseCmd(handle.get(), image, 1);
    if (result != 0) {
        log_.Err(L"\r\n%S:%d: SPIBlockEraseCmd[%d] return %d, dwErrorCode %d", kBlockErase, __LINE__, ucTargetNumber,
                 result, system_.lastError());
    }
    // The wait runs even after a failed second command, so the function does not return while the
    // flash may still be busy.
    if (!bus_.PollingRegStatus(handle.get(), 1)) {
        log_.Err(L"\r\n%S:%d: PollingRegStatus TimeOut!!![%d] Bolcok 1, dwErrorCode %d", kBlockErase, __LINE__,
                 ucTargetNumber, system_.lastError());
        // The command's own error code is kept, as it says more than the timeout that followed it.
        if (result == 0) result = -1;
    }
    return result;
}

// Sends the table through the same download routine as the firmware, told apart by the request
// code. The caller must supply kConfigTableSize bytes. -2 and -3 have the same meaning as for the
// block erase.
int CVlmrUSBDev2K::VLM473xConfigWrite(std::uint8_t ucTargetNumber, const std::uint8_t table[kConfigTableSize],
                                      std::uint8_t image) {
    HubListEntry* entry = listEntry(ucTargetNumber);
    if (entry == nullptr || entry->strDeviceObjectName.empty()) return -2;
    os::ScopedDevice handle = openHub(entry->strDeviceObjectName);
    if (!handle.valid()) {
        log_.Err(L"\r\n%S:%d: ucTargetNumber[%d], CreateFile[%s] failed, dwErrorCode %d", kConfigWrite, __LINE__,
                 ucTargetNumber, entry->strDeviceObjectName, system_.lastError());
        return -3;
    }
    const int result =
        entry->commandSet().download(VLMRFILTER0_, handle.get(), table, kConfigTableSize, REQUEST_CONFIG_DOWNLOAD, image);
    if (result != 0) {
        log_.Err(L"\r\n%S:%d: VLM473xConfigWrite[%d] return %d, dwErrorCode %d", kConfigWrite, __LINE__, ucTargetNumber,
                 result, system_.lastError());
    }
    return result;
}

// Shared start of the two flash reads. Without a valid handle, result holds the reason: the
// command set's refusal code, or -1 if the hub did not open. On success result is left alone, so
// callers set it to 0 beforehand.
os::ScopedDevice CVlmrUSBDev2K::openForFlashRead(std::uint8_t ucTargetNumber, const char* operation, int& result) {
    HubListEntry* entry = listEntry(ucTargetNumber);
    // Flash reads exist only in the current command set.
    if (const int refusal = entry != nullptr ? entry->commandSet().flashReadRefusal() : 0; refusal != 0) {
        result = refusal;
        log_.Msg(L"\r\n%S:%d: Target[%d] ReadConfigFWCmd FAIL, ret:%d", operation, __LINE__, ucTargetNumber, result);
        return {};
    }
    os::ScopedDevice handle = openHub(entry != nullptr ? entry->strDeviceObjectName : std::wstring());
    if (!handle.valid()) {
        log_.Msg(L"\r\n%S:%d: Target[%d] CreateFile FAIL, ret:%d", operation, __LINE__, ucTargetNumber,
                 system_.lastError());
        result = -1;
    }
    return handle;
}

// Reads the table chunk by chunk and stops at the first failure. The chunks before it are already
// in out by then, so the content counts only when 0 is returned.
int CVlmrUSBDev2K::VLM473xConfigRead(std::uint8_t ucTargetNumber, std::uint8_t out[kConfigTableSize], std::uint8_t image) {
    int result = 0;
    os::ScopedDevice handle = openForFlashRead(ucTargetNumber, kConfigRead, result);
    if (!handle.valid()) return result;
    for (std::uint32_t offset = 0; offset < kConfigTableSize; offset += kConfigChunk) {
        std::uint8_t chunk[kImageReadSize] = {};
        if (VLMRFILTER0_.ReadConfigFWCmd(handle.get(), chunk, offset, image) != 0) {
            log_.Msg(L"\r\n%S:%d: Target[%d] ReadConfigFWCmd FAIL, ret:%d", kConfigRead, __LINE__, ucTargetNumber, -1);
            return -1;
        }
        std::copy(std::begin(chunk), std::end(chunk), out + offset);
    }
    return 0;
}

// Reads the length first, then the firmware from the same offset, so out begins with the length
// word and not with the body. Reads go straight into out in whole blocks; it needs room for the
// rounded total, which may reach kFirmwareBufferSize.
int CVlmrUSBDev2K::VLM473xFirmwareRead(std::uint8_t ucTargetNumber, std::uint8_t* out) {
    int result = 0;
    os::ScopedDevice handle = openForFlashRead(ucTargetNumber, kFirmwareRead, result);
    if (!handle.valid()) return result;
    std::uint8_t header[kImageReadSize] = {};
    if (VLMRFILTER0_.ReadConfigFWCmd(handle.get(), header, kFirmwareOffset, 0) != 0) {
        log_.Msg(L"\r\n%S:%d: Target[%d] ReadConfigFWCmd FAIL, ret:%d", kFirmwareRead, __LINE__, ucTargetNumber, -1);
        return -1;
    }
    const std::uint16_t wFWLength = common::GetLe16(header);
    // Rounds length plus four up to whole reads. If the read size were 16, a length of 100 would
    // give 104 bytes, rounded to 112, which matches the seven reads of the loop below.
    const std::uint32_t total = (wFWLength + kFirmwareLengthWord + kImageReadSize - 1) / kImageReadSize * kImageReadSize;
    // The length comes from the flash, so it is checked before it controls the loop. Too large a
    // value would write past the caller's buffer.
    if (wFWLength < kShortestVerifiableBody || total > kFirmwareBufferSize) {
        log_.Err(L"\r\n%S:%d: Target[%d] ReadConfigFWCmd FAIL, wFWLength=%x, Error:%d", kFirmwareRead, __LINE__,
                 ucTargetNumber, wFWLength, system_.lastError());
        return -1;
    }
    // Position in out, starting at 0 while the flash offset starts at kFirmwareOffset; both
    // advance by one read each time.
    std::uint32_t at = 0;
    for (std::uint32_t offset = kFirmwareOffset; offset < wFWLength + kFirmwareOffset + kFirmwareLengthWord;
         offset += kImageReadSize) {
        if (VLMRFILTER0_.ReadConfigFWCmd(handle.get(), out + at, offset, 0) != 0) {
            log_.Msg(L"\r\n%S:%d: Target[%d] ReadConfigFWCmd FAIL, ret:%d", kFirmwareRead, __LINE__, ucTargetNumber, -1);
            return -1;
        }
        at += kImageReadSize;
    }
    return 0;
}

// Asks the command set first whether it refuses a reset and returns its code if so; -4 means the
// hub could not be opened. 0 says only that the request was sent, so a caller that needs the hub
// again must find it anew.
int CVlmrUSBDev2K::VLM473xReset(std::uint8_t ucTargetNumber, int registerMethod) {
    HubListEntry* entry = listEntry(ucTargetNumber);
    if (const int refusal = entry != nullptr ? entry->commandSet().resetRefusal() : 0; refusal != 0) return refusal;
    const std::wstring name = entry != nullptr ? entry->strDeviceObjectName : std::wstring();
    os::ScopedDevice handle = openHub(name);
    if (!handle.valid()) {
        log_.Err(L"\r\n%S:%d: Target[%d] CreateFile FAIL,objectname=%s,  Error:%d", kReset, __LINE__, ucTargetNumber, name,
                 system_.lastError());
        return -4;
    }
    // The hub leaves the bus while it restarts, so the request's own answer says nothing reliable.
    VLMRFILTER0_.SendCpuResetByFilterDriver(handle.get(), registerMethod);
    return 0;
}

// No device object is made here; the first OpenDev creates it.
CVlmrUSBLib::CVlmrUSBLib(HubBus& bus, os::System& system, common::DebugLog& log, CVLMRFILTER0& VLMRFILTER0)
    : bus_(bus), system_(system), log_(log), VLMRFILTER0_(VLMRFILTER0) {}

CVlmrUSBLib::~CVlmrUSBLib() = default;

// Creates the device object on the first call and keeps it, so a later call lists again with the
// same object and switches it to the new list. -2 comes back both when memory runs out and when no
// hub is found; only the first case is logged here.
int CVlmrUSBLib::OpenDev(HubList& list, const HubListingRules& rules) {
    if (!m_USBDev) {
        try {
            m_USBDev = std::make_unique<CVlmrUSBDev2K>(bus_, system_, log_, VLMRFILTER0_);
        } catch (const std::bad_alloc&) {
            log_.Err(L"\r\n%S:%d: OpenDev: OSv%d Fail:%d ", kOpenDev, __LINE__, 0, system_.lastError());
            return -2;
        }
    }
    return m_USBDev->OpenDevice(list, rules);
}

}  // namespace hubflash
