// Hub matching, identity marking and re-enumeration: which hubs the walk meets are targets, the filter
// device object through which each is reached, the identity mark written into a controller's registers so
// that its two sides are recognised as one, the polling of the erase status, and finding a hub again at its
// place in the tree after its processor restarted under new names.
#include <algorithm>
#include <exception>
#include <new>

#include "common/brace_hub_name.h"
#include "common/device_properties.h"
#include "common/usb_contract.h"
#include "common/wformat.h"
#include "common/wide_text.h"
#include "common/optional_lock_guard.h"
#include "hubflash/utility.h"
#include "hubflash/vlmrfilter_contract.h"
#include "os/devices.h"
#include "os/pnp.h"
#include "os/threads.h"

namespace hubflash {
namespace {

constexpr char kRegister[] = "Utility::GetHubPort";
constexpr char kObjectName[] = "Utility::GetObjecNameFromDriverName";
constexpr char kConnection[] = "Utility::bIs473xConnection";
constexpr char kMarked[] = "Utility::bIsSignatureMarked";
constexpr char kGetMark[] = "Utility::ucGetSignatureMarked";
constexpr char kWriteMark[] = "Utility::WriteSignatureWORD";
constexpr char kMark[] = "Utility::MarkSignatureforIdentify";
constexpr char kPolling[] = "Utility::PollingRegStatus";
constexpr char kReEnumeration[] = "Utility::ReEnumrationTargetHub";

// How long a waiting look-up of a hub's filter device object goes on, and its pause between rounds.
constexpr double kObjectNameWaitSeconds = 20.0;
constexpr std::uint32_t kObjectNameRetryMs = 500;
// After a failed connection test: time for the hub to settle before the caller goes on.
constexpr std::uint32_t kConnectionRetryMs = 500;
// Only the time spent in reads counts against this limit (in seconds).
constexpr double kEraseTimeoutSeconds = 3000.0;
// The same limit as an integer, for the %d of the time-out log line; change it together with
// kEraseTimeoutSeconds.
constexpr int kEraseTimeoutLog = 3000;
// Between two reads of the erase status.
constexpr std::uint32_t kErasePollMs = 100;
// Counts whole topology walks, not reads or opens of the hub.
constexpr int kReEnumerationAttempts = 3;
// After a walk that did not find the restarted hub at its place: time for it to come back.
constexpr std::uint32_t kReEnumerationRetryMs = 750;
constexpr int kVendorStringCapacity = 20;  // string descriptor 1: up to 19 characters

// Drops everything up to and including the first '#', so that two names differing only in that
// prefix compare as equal: "A#B#C" gives "B#C". A name without '#' comes back whole.
std::wstring AfterFirstHash(const std::wstring& name) {
    const std::size_t hash = name.find(L'#');
    return hash == std::wstring::npos ? name : name.substr(hash + 1);
}

}  // namespace

int Utility::GetDeviceList() { return usbWalk_.GetDeviceList(); }

// Turns the run's settings into listing rules, has the device object fill m_HubList by them, then
// derives m_MaxHubDepth from the entries. The depth is recomputed whatever OpenDev returned, and
// its result is passed on unchanged.
int Utility::OpenHubList() {
    HubListingRules rules;
    // The version filter is dropped while ReEnumrationTargetHub has m_bReEnumerating set, and
    // otherwise applies only when the setting is exactly 1.
    rules.bCheckFWVersion = m_bReEnumerating == 0 && m_Settings.bCheckFWVersion == 1;
    rules.strCheckFWVersion = m_Settings.strCheckFWVersion;
    rules.bAssignHubNumber = m_bAssignHubNumber != 0;
    rules.ucAssignHubNumber = m_ucAssignHubNumber;
    const int result = pCVlmrUSBLib.OpenDev(m_HubList, rules);
    // Starting from 0 gives an empty list a maximum depth of 0.
    std::uint8_t deepest = 0;
    for (const HubListEntry& hub : m_HubList.entries) deepest = std::max(deepest, hub.m_ucHubDepth);
    m_MaxHubDepth = deepest;
    return result;
}

// Decides whether a hub met on the walk is a target, and if so fills one topology record for it.
// The id filters come first, then the look-up of the filter device object, then the record. Every
// path returns true, so the result does not tell a registered hub from a skipped one.
bool Utility::bHubOnPort(const common::UsbHubOnPort& hub) {
    const common::UsbDeviceTexts& texts = hub.texts;
    CVlmrUSBDev2K* device = pCVlmrUSBLib.m_USBDev.get();
    if (device == nullptr) return true;  // no table to register into yet

    // An empty strVID_Indetify switches this filter off. Otherwise a hub passes with either the
    // default target VID or the wanted one, in upper or lower case.
    if (!strVID_Indetify.empty() && !common::EqualsNoCase(texts.strVID, kDefaultTargetVID) &&
        !common::EqualsNoCase(texts.strVID, strVID_Indetify)) {
        log_.Wrn(L"\r\n%S:%d:  VID compare Error, this->strVID=%s, this->strVID_Indetify=%s", kRegister, __LINE__,
                 texts.strVID, strVID_Indetify);
        return true;
    }
    // The flag alone switches this filter, not an empty wanted text: clearing the VID and PID
    // texts, as ReEnumrationTargetHub does, leaves it in force.
    if (m_bCheckManuString == 1 && !common::EqualsNoCase(texts.strIManufacture, strManuString_Indetify)) {
        log_.Wrn(L"\r\n%S:%d:  Manufactory compare Error, this->strIManufacture=%s, this->strManuString_Indetify=%s",
                 kRegister, __LINE__, texts.strIManufacture, strManuString_Indetify);
        return true;
    }
    // The filter works only when both PIDs are given, and a hub passes by matching either of them.
    // If one of the two is empty, hubs with any PID pass.
    if (!strPID30_Indetify.empty() && !strPID20_Indetify.empty() &&
        !common::EqualsNoCase(texts.strPID, strPID30_Indetify) &&
        !common::EqualsNoCase(texts.strPID, strPID20_Indetify)) {
        log_.Wrn(L"\r\n%S:%d:  USB2.0 PID compare Error, this->strIProduct=%s, this->strPID20_Indetify=%s,", kRegister,
                 __LINE__, texts.strIProduct, strPID20_Indetify);
        return true;
    }

    // The names are resolved in a scratch record, so a hub whose filter device object cannot be
    // found returns before a record of the topology table is asked for.
    DRIVER_INFO scratch{};
    scratch.DriverName = strChangeDeviceNameForMCCI(hub.strDeviceName);
    log_.Msg(L"\r\n%S:%d: strChangeDeviceNameForMCCI=%s", kRegister, __LINE__, scratch.DriverName.str());
    // With wait 0 the look-up makes a single round, so one unresolvable hub does not hold up the
    // walk for the long waiting time.
    if (GetObjecNameFromDriverName(scratch, 0) != 0) {
        log_.Err(L"\r\n%S:%d: GetObjecNameFromDriverName Failed, Driverinfo->DriverName", kRegister, __LINE__);
        return true;
    }

    // The table holds every side the tree has.
    DRIVER_INFO& entry = device->NextTopologyRecord();
    // Both names must be in the record before bIs473xConnection below, which opens the hub through
    // DeviceObjectName.
    entry.DriverName = scratch.DriverName.str();
    entry.DeviceObjectName = scratch.DeviceObjectName.str();

    // The walk's depth is raised by one here: a hub met at depth 0 is recorded with depth 1, and
    // the position index is calculated from the raised value.
    const std::uint8_t depth = static_cast<std::uint8_t>(hub.iHubDepth + 1);
    const std::uint8_t position = ucCalcPositionIndex(depth, static_cast<std::uint8_t>(hub.ulPortCount),
                                                      static_cast<std::uint8_t>(hub.ulPortIndex));
    // A failed connection test is logged but does not drop the hub: the record is still completed
    // and kept. The test fills ucIdentification only when it succeeds.
    if (!bIs473xConnection(entry)) {
        log_.Err(L"\r\n%S:%d:  bIs473xConnection Failed, ucPositionIndex[%d]", kRegister, __LINE__, position);
    }

    if (usbWalk_.GetPortStatus(hub.strDeviceName, 0xFF) == 0) {
        bSetHubPowerManagementByRegistry(
            HubPowerInfo{entry.DriverName.str(), texts.strVID, texts.strPID, texts.strBcdUSB, hub.strHostControllerName,
                         hub.bMakerHostController},
            0);
    }

    log_.Msg(L"\r\n%S:%d: Get Hub[%d] Information in m_Driverinfo\r\n", kRegister, __LINE__, device->m_DriverNum);
    entry.strVID = texts.strVID;
    entry.strPID = texts.strPID;
    entry.strBcdUSB = texts.strBcdUSB;
    entry.strParentHubName = hub.strParentHubName;
    entry.strHostControllerName = hub.strHostControllerName;
    entry.strDeviceDesc = common::kGenericHubDescription;
    entry.ucPortIndex = static_cast<std::uint8_t>(hub.ulPortIndex);
    entry.m_ucHubDepth = depth;
    entry.ucPositionIndex = position;
    // The host controller's path and the chain of ports are the key by which bIsAt recognises this
    // hub later, when a restart has changed its device names.
    entry.place = HubPlace{hub.strHostControllerPath, hub.portChain};
    log_.Msg(L"\r\n%S:%d:  Find VLM473x Hub, ucPositionIndex[%d]", kRegister, __LINE__, position);
    // Comes last, once every field above has been set.
    device->vKeepTopologyRecord();
    return true;
}

std::wstring Utility::strChangeDeviceNameForMCCI(const std::wstring& name) {
    return common::strChangeDeviceNameForMCCI(name);
}

// Finds the filter device object for a driver name by comparing it with the hub interfaces now
// present. Gives 0 when found, -1 when the first device set or an interface's detail cannot be
// had, -4 when the set cannot be fetched again, -5 for no match without waiting, -7 when the wait
// runs out and -11 when memory does. DeviceObjectName is written only on success, so after a
// failure the record keeps the name it had.
int Utility::GetObjecNameFromDriverName(DRIVER_INFO& record, std::uint8_t wait) {
    const std::wstring driverName = record.DriverName.str();
    // Outside the Windows 8 class, a name beginning with '{' already serves as the base name, so
    // the object name is built from it without looking at the devices. A 0 from this branch
    // therefore does not show that the hub is present.
    if (ucGetOSVersionClass() != common::kOsClassWindows8 && !driverName.empty() && driverName.front() == L'{') {
        record.DeviceObjectName = FilterDeviceObjectNameOfBase(driverName);
        log_.Msg(L"\r\n%S:%d: Get MCCI Driver , ObjectName =%s", kObjectName, __LINE__, record.DeviceObjectName.str());
        return 0;
    }
    try {
        const std::uint64_t frequency = system_.threads().performanceFrequency();
        // Taken once, before the first round, so the time limit covers all rounds together with
        // their pauses.
        const std::uint64_t start = system_.threads().performanceCounter();
        const os::Guid hubClass = os::GuidOf(common::usb::GUID_DEVINTERFACE_USB_HUB);
        const std::uint32_t flags = os::kDigcfPresent | os::kDigcfAllClasses | os::kDigcfDeviceInterface;
        std::unique_ptr<os::DeviceInfoSet> set = system_.pnp().classDevices(&hubClass, L"", flags);
        if (!set) {
            log_.Err(L"\r\n%S:%d: Can not found any Hubs", kObjectName, __LINE__);
            return -1;
        }
        // The driver name is compared in two forms: without its part before the first '#', against
        // interface paths cut the same way, and whole, against the base name of the physical
        // device object.
        const std::wstring wanted = AfterFirstHash(driverName);
        // Declared outside the loops so that the time-out log line can show the last interface
        // looked at.
        std::wstring strDeviceName;
        for (;;) {
            // The fixed bound ends the round even if the enumeration keeps failing with some error
            // other than "no more items"; such an error skips just that index.
            for (std::uint32_t index = 0; index < common::kMaxInterfaceIndex; ++index) {
                os::DeviceInterfaceElement iface;
                if (!set->enumInterface(hubClass, index, iface)) {
                    // Leaves only the inner loop: the set is exhausted, and the code after it
                    // decides between giving up and another round.
                    if (system_.lastError() == os::kErrorNoMoreItems) break;
                    continue;
                }
                std::wstring path;
                os::DeviceInfoElement device;
                // A failed detail query ends the whole look-up at once, even for a caller that
                // asked to wait.
                if (!set->interfaceDetail(iface, path, device)) {
                    log_.Err(L"\r\n%S:%d: Get Device Interface Detail failed", kObjectName, __LINE__);
                    return -1;
                }
                strDeviceName = common::UpperCase(AfterFirstHash(path));
                std::wstring pdo;
                const std::wstring base =
                    common::ReadDevicePropertyText(system_, *set, device, os::kSpdrpPhysicalDeviceObjectName, pdo)
                        ? FilterDeviceBaseName(pdo)
                        : std::wstring();
                // Either form is enough. The object name is built from the interface's own base
                // name, not from the driver name that was asked for.
                if (common::EqualsNoCase(strDeviceName, wanted) || common::EqualsNoCase(base, driverName)) {
                    record.DeviceObjectName = FilterDeviceObjectNameOfBase(base);
                    log_.Msg(L"\r\n%S:%d: GetObjecNameFromDriverName[%s]", kObjectName, __LINE__,
                             record.DeviceObjectName.str());
                    return 0;
                }
            }
            // A caller that does not wait gets its answer after one pass over the interfaces.
            if (wait == 0) return -5;
            // A counter frequency of 0 would mean a division by zero, so it is taken as no time
            // elapsed.
            const double elapsed =
                frequency == 0 ? 0.0
                               : static_cast<double>(system_.threads().performanceCounter() - start) / static_cast<double>(frequency);
            if (elapsed > kObjectNameWaitSeconds) {
                log_.Msg(L"\r\n%S:%d:  Time Out, fsdif= : %f ,  strDeviceName=%s, Driverinfo->DriverName=%s", kObjectName,
                         __LINE__, elapsed, strDeviceName, driverName);
                return -7;
            }
            // A device information set is a snapshot of the devices present when it was made, so a
            // hub that arrives later can be seen only in a new one.
            set = system_.pnp().classDevices(&hubClass, L"", flags);
            if (!set) {
                log_.Err(L"\r\n%S:%d: Can not found any Hubs", kObjectName, __LINE__);
                return -4;
            }
            system_.threads().sleep(kObjectNameRetryMs);
            bScanForHardwaeChanges();
            log_.Msg(L"\r\n%S:%d: Can not find Target Hubs[%s] Retry", kObjectName, __LINE__, driverName);
        }
    } catch (const std::bad_alloc&) {
        log_.Err(L"\r\n%S:%d: Insufficient memory.", kObjectName, __LINE__);
        log_.Err(L"\r\n%S:%d: Memory Insurfficient!!!!", kObjectName, __LINE__);
        return -11;
    }
}

// Tells whether the device behind the record answers Get_Version with the chip family's
// identification, and stores that identification in the record. DeviceObjectName must already be
// set. A failure costs the caller the settling pause.
bool Utility::bIs473xConnection(DRIVER_INFO& record) {
    constexpr int kAttempt = 0;  // one attempt; the log lines keep their attempt number
    bScanForHardwaeChanges();
    log_.Msg(L"\r\n%S:%d: bIs473xConnection Entry[%ws], iRetry=%d", kConnection, __LINE__, record.DriverName.str(),
             kAttempt);
    bool connected = false;
    {
        // Lives in an inner block so that the handle is closed before the pause below; the hub is
        // not held open while it settles.
        os::ScopedDevice handle =
            os::ScopedDevice::open(system_.devices(), record.DeviceObjectName.str(), kFilterDeviceOpenMode);
        std::uint8_t identification[kIdentificationSize] = {};
        if (!handle.valid()) {
            log_.Err(L"\r\n%S:%d: Create[%s] Failed,Retry[%d],  dwErrorCode=%d", kConnection, __LINE__,
                     record.DeviceObjectName.str(), kAttempt, system_.lastError());
        } else if (VLMRFILTER1_.Get_Version(handle.get(), identification) != 0) {
            log_.Err(L"\r\n%S:%d: Get_Version Failed, Retry[%d], dev_name=%s , dwErrorCode=%d", kConnection, __LINE__,
                     kAttempt, record.DeviceObjectName.str(), system_.lastError());
        } else if (std::equal(std::begin(CHIP_FAMILY_ID), std::end(CHIP_FAMILY_ID), identification + kChipFamilyOffset)) {
            // Copied only when the family bytes match, so a failed test leaves ucIdentification as
            // it was. A hub of another family ends in false without a log line of its own.
            std::copy(std::begin(identification), std::end(identification), record.ucIdentification.begin());
            connected = true;
        }
    }
    if (!connected) system_.threads().sleep(kConnectionRetryMs);
    return connected;
}

// Reads four bytes from the mark register on and judges by the first alone. The two error results
// are nonzero as well, so the value cannot be used as a plain boolean.
std::uint8_t Utility::bIsSignatureMarked(os::DeviceHandle handle) {
    if (handle == os::kInvalidDevice) return 0xFE;
    std::uint8_t image[4] = {};
    if (VLMRFILTER1_.RegisterReadWriteCmd(handle, REG_SIGNATURE_MARK, image, sizeof image, false, 0) != 0) {
        log_.Err(L"\r\n%S:%d: VLMRFILTER1.RegisterReadWriteCmd Failed  Error:%d", kMarked, __LINE__, system_.lastError());
        return 0xFF;
    }
    return image[0] == SIGNATURE_MARKED ? 1 : 0;
}

// Leaves the four bytes read in `image` and returns the second, the mark character. 0xFF can also
// be the character of a cleared mark, so the return value alone does not prove a failed read.
std::uint8_t Utility::ucGetSignatureMarked(os::DeviceHandle handle, std::uint8_t image[4]) {
    if (VLMRFILTER1_.RegisterReadWriteCmd(handle, REG_SIGNATURE_MARK, image, 4, false, 0) != 0) {
        // The mark byte is zeroed so that a caller looking at it after a failure does not act on
        // an old value.
        image[0] = 0;
        log_.Err(L"\r\n%S:%d: VLMRFILTER1.RegisterReadWriteCmd Failed  Error:%d", kGetMark, __LINE__, system_.lastError());
        return 0xFF;
    }
    return image[1];
}

// Splits the value over two one-byte registers: 0x4101 puts 0x01 into the mark and 0x41 into the
// character. The mark is written first, and when the second write fails it stays written, so -1
// can mean a half-written pair.
int Utility::WriteSignatureWORD(os::DeviceHandle handle, std::uint16_t value) {
    if (handle == os::kInvalidDevice) return -2;
    std::uint8_t low = static_cast<std::uint8_t>(value), high = static_cast<std::uint8_t>(value >> 8);
    if (VLMRFILTER1_.RegisterReadWriteCmd(handle, REG_SIGNATURE_MARK, &low, 1, true, 0) != 0 ||
        VLMRFILTER1_.RegisterReadWriteCmd(handle, REG_SIGNATURE_CHARACTER, &high, 1, true, 0) != 0) {
        log_.Err(L"\r\n%S:%d: VLMRFILTER1.RegisterReadWriteCmd Failed  Error:%d", kWriteMark, __LINE__,
                 system_.lastError());
        return -1;
    }
    return 0;
}

// Clears the old mark, writes the new one with its character and reads the mark back. Gives 0 on
// success, -2 for an invalid handle and -1 for a failed step.
int Utility::MarkSignatureforIdentify(os::DeviceHandle handle, std::uint8_t character) {
    constexpr std::uint16_t kCleared = 0xFFFF;
    if (handle == os::kInvalidDevice) return -2;
    // 0xFFFF sets both registers to 0xFF before the new value goes in. The character becomes the
    // high byte: 0x31 gives 0x3100 plus the mark value, which WriteSignatureWORD splits again.
    if (WriteSignatureWORD(handle, kCleared) != 0 ||
        WriteSignatureWORD(handle, static_cast<std::uint16_t>(character * 256 + SIGNATURE_MARKED)) != 0) {
        log_.Err(L"\r\n%S:%d: VLMRFILTER1.RegisterReadWriteCmd Failed  Error:%d", kMark, __LINE__, system_.lastError());
        return -1;
    }
    // A 0 here means that both writes were reported as done, yet the register does not hold the
    // mark.
    if (bIsSignatureMarked(handle) == 0) {
        log_.Err(L"\r\n%S:%d: bIsSignatureMarked Failed  Error:%d", kMark, __LINE__, system_.lastError());
        return -1;
    }
    return 0;
}

// Reads the erase status until it equals the target, a read fails, the read time passes its limit
// or the run is stopped. As pauses are not counted, the real wait can far exceed the limit: with
// reads of 2 ms, 3000 seconds of reading are 1,500,000 polls, whose 100 ms pauses add about
// 150,000 seconds.
bool Utility::PollingRegStatus(os::DeviceHandle handle, std::uint8_t ucTargetValue) {
    const std::uint64_t frequency = system_.threads().performanceFrequency();
    double fsdif = 0.0;
    bool success = false;
    for (;;) {
        std::uint8_t status = 0;
        const std::uint64_t before = system_.threads().performanceCounter();
        const int read = VLMRFILTER1_.RegisterReadWriteCmd(handle, REG_ERASE_STATUS, &status, 1, false, 0);
        const std::uint64_t after = system_.threads().performanceCounter();
        // One failed read ends the polling; there is no retry.
        if (read != 0) {
            log_.Err(L"\r\n%S:%d: RegisterReadWriteCmd Failed ,  dwErrorCode %d", kPolling, __LINE__, system_.lastError());
            return false;
        }
        if (frequency != 0) fsdif += static_cast<double>(after - before) / static_cast<double>(frequency);
        // Checked before the status is compared, so a target value that arrives with the read that
        // passes the limit still counts as a time-out.
        if (fsdif > kEraseTimeoutSeconds) {
            log_.Err(L"\r\n%S:%d:  Time Out, fsdif= : %f , nTimeOUt : %d ,  ucTargetValue=%d", kPolling, __LINE__, fsdif,
                     kEraseTimeoutLog, ucTargetValue);
            return false;
        }
        if (status == ucTargetValue) {
            log_.Msg(L"\r\n%S:%d:   ucTargetValue=%d, pBLockEraseStatus[0]=%d", kPolling, __LINE__, ucTargetValue, status);
            success = true;
        }
        // The pause ends at once when the run is stopped: an erase that never completes must not keep this
        // worker polling after the run has given up on it.
        const bool stopped = m_hStopEvent ? m_hStopEvent->wait(kErasePollMs)
                                          : (system_.threads().sleep(kErasePollMs), false);
        if (stopped && !success) {
            log_.Wrn(L"\r\n%S:%d:  Stopped, fsdif= : %f ,  ucTargetValue=%d", kPolling, __LINE__, fsdif, ucTargetValue);
        }
        // A target value already read wins over a stop that arrives during the pause. Success,
        // too, returns only after that pause.
        if (stopped || success) return success;
    }
}

// Looks for a listed hub after its restart by walking the tree again and comparing places, then
// refreshes the version, manufacturer and ids of its list entry. Returns true only when the hub
// was opened and answered both descriptor requests. The enumeration lock, where there is one, is
// held throughout, pauses included.
bool Utility::ReEnumrationTargetHub(std::uint8_t ucTargetNumber) {
    CVlmrUSBDev2K* device = pCVlmrUSBLib.m_USBDev.get();
    HubListEntry* target = device != nullptr ? m_HubList.entry(ucTargetNumber) : nullptr;
    if (target == nullptr) return false;
    // Shown in the log only: the hub is looked for at its place, which no other hub shares.
    const std::uint8_t ucOldPositionIndex = target->ucPositionIndex;
    // Also for the log alone: unlike bReadFirmware, this loop does not compare the old and new
    // counts.
    const std::size_t oldCount = device->m_DriverNum;

    common::OptionalLockGuard guard(m_EnumCriticalSection.get());
    // Makes OpenHubList drop its version filter meanwhile. It is cleared only at the end of the
    // function, so a return added in between would leave it set.
    m_bReEnumerating = 1;
    bool found = false;
    for (int attempt = 0; attempt < kReEnumerationAttempts && !found; ++attempt) {
        device->vStartTopologyWalk();
        // A restarted hub may come back with other ids; from here on every hub of the family is looked at.
        strVID_Indetify.clear();
        // bHubOnPort takes empty texts as no filter. They are not restored afterwards, so later
        // walks of this object run without these filters too, unless the texts are set again.
        strPID30_Indetify.clear();
        strPID20_Indetify.clear();
        GetDeviceList();
        if (device->m_DriverNum == 0) {
            bScanForHardwaeChanges();
            log_.Msg(L"\r\n%S:%d: ucTargetNumber[%d], the total target hub number[%d] is not equal to "
                     L"ucOldPositionIndex[%d] , Retry[%d]!!!",
                     kReEnumeration, __LINE__, ucTargetNumber, device->m_DriverNum, oldCount, attempt);
            // Goes straight to the next walk, without the pause at the end of the loop.
            continue;
        }
        for (std::size_t i = 0; i < device->m_DriverNum && !found; ++i) {
            DRIVER_INFO& record = device->m_Driverinfo[i];
            if (!target->bIsAt(record.place)) continue;
            if (GetObjecNameFromDriverName(record, 0) != 0) {
                log_.Msg(L"\r\n%S:%d: GetObjecNameFromDriverName Failed, Driverinfo->DriverName[%s]", kReEnumeration,
                         __LINE__, record.DriverName.str());
                // A second, waiting look-up, made only for a hub whose record carries this flag.
                // Its result is not tested: the record keeps its earlier object name if nothing is
                // found, and the open below decides.
                if (record.bNeedResetToEnterD0) GetObjecNameFromDriverName(record, 1);
            }
            log_.Msg(L"\r\n%S:%d: ucTargetNumber[%d], Find the target hub[%s] ucOldPositionIndex[%d]", kReEnumeration,
                     __LINE__, ucTargetNumber, target->strDeviceObjectName, ucOldPositionIndex);
            // The identification was read during the walk, by bIs473xConnection. The version is
            // therefore updated even when the open or the requests below fail.
            target->m_strFWVersion = strFirmwareVersionText(record.ucIdentification.data());
            os::ScopedDevice handle =
                os::ScopedDevice::open(system_.devices(), record.DeviceObjectName.str(), kFilterDeviceOpenMode);
            if (!handle.valid()) {
                log_.Msg(L"\r\n%S:%d: This device[%s] handle can not be open, ", kReEnumeration, __LINE__,
                         record.DeviceObjectName.str());
                continue;
            }
            // A hub that stops answering while its record is refreshed has left the bus again (its power
            // failed, say) and is not found yet: it is looked for again, and a hub that never answers fails.
            char manufacturer[kVendorStringCapacity] = {};
            std::uint8_t descriptor[kDeviceDescriptorSize] = {};
            // Both answers are needed before the manufacturer and ids are replaced, so a hub that
            // drops out between the two requests leaves those fields unchanged.
            if (VLMRFILTER0_.Get_StringDescriptor(handle.get(), manufacturer, kVendorStringCapacity, 1) != 0 ||
                VLMRFILTER0_.Get_Descriptor(handle.get(), descriptor) != 0) {
                log_.Msg(L"\r\n%S:%d: ucTargetNumber[%d], the hub stopped answering while it was found again",
                         kReEnumeration, __LINE__, ucTargetNumber);
                continue;
            }
            target->strManufacturer = common::FromLatin1(manufacturer);
            const common::usb::DeviceDescriptor d = common::usb::ParseDeviceDescriptor(descriptor);
            // Four lower-case hexadecimal digits with leading zeros: 0x0ABC becomes "0abc".
            target->strVID = common::FormatWide(L"%04x", d.idVendor);
            target->strPID = common::FormatWide(L"%04x", d.idProduct);
            target->strBcdUSB = common::FormatWide(L"%04x", d.bcdUSB);
            found = true;
        }
        // Also runs after the last attempt, so three walks that each find hubs, but not this one,
        // pause 2250 ms in all.
        if (!found) system_.threads().sleep(kReEnumerationRetryMs);
    }
    m_bReEnumerating = 0;
    return found;
}

}  // namespace hubflash
