// Utility: the process-wide helper object of one HubFlash run. It holds the settings, the hub-selection
// texts and the program folder, the locks shared by the update threads, and the
// helpers for processes, files, the registry and WOW64. Its set-up switches off file-system redirection
// under WOW64; its teardown, at process end, imports the registry files this run wrote and switches
// redirection back on.
//
// It also walks the USB topology (its walk, common/usb_walk.h, hands it each hub met) and knows the hubs:
// which of them are targets and how to find each again (hub_matching.cpp), the device-state changes of
// Plug and Play (device_state.cpp) and the hubs' power-management setting (hub_power.cpp). The hub device
// object it owns (pCVlmrUSBLib) keeps the table of target hubs and asks the Utility, as its HubBus, for
// what it needs of the machine.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/hub_power_management.h"
#include "common/ini_settings.h"
#include "common/process_helpers.h"
#include "common/system_helpers.h"
#include "common/usb_walk.h"
#include "hubflash/download_turns.h"
#include "hubflash/firmware_file.h"
#include "hubflash/firmware_image.h"
#include "hubflash/hub_tables.h"
#include "hubflash/vlmr_usb_dev.h"
#include "hubflash/vlmrfilter.h"
#include "os/devices.h"
#include "os/pnp.h"
#include "os/system.h"
#include "os/threads.h"

namespace hubflash {

constexpr wchar_t kProgramFileName[] = L"HubFlash.exe";
constexpr wchar_t kDefaultTargetVID[] = L"7408";

// The program's message box: (text, button flags, type) -> answer, or -1 when the box was suppressed.
using MessageBoxByType = std::function<int(const std::wstring& text, std::uint32_t flags, int type)>;

class Utility : public common::ProcessHelpers, public common::SystemHelpers, public HubBus {
public:
    // `VLMRFILTER0` and `VLMRFILTER1` are the run's filter-driver command objects: the first settles the
    // command set of the listed hubs, the second serves the connection test and the identity marks.
    Utility(os::System& system, common::DebugLog& log, CVLMRFILTER0& VLMRFILTER0, CVLMRFILTER0& VLMRFILTER1);
    ~Utility();
    Utility(const Utility&) = delete;
    Utility& operator=(const Utility&) = delete;

    // The box through which every box of the helpers is shown (the dialog's, once it exists).
    void setMessageBox(MessageBoxByType box);

    // A ".reg" file that this run wrote into the program folder: the teardown imports it and then
    // deletes it. Files that others left there are never touched.
    void vNoteRegistryFileWritten(const std::wstring& path);
    std::vector<std::wstring> registryFilesWritten() const;

    // What happens at process end: the registry files this run wrote are imported, each waited for and
    // then deleted; redirection is switched back on; the settings are cleared. Runs once.
    void vTeardown();

    // Clears the settings and selections as at construction.
    void vClearSettings();

    // --- settings and selections ---
    std::wstring m_szCurDir;          // folder of the running program file
    std::wstring strVID_Indetify;     // vendor id of the hubs to update
    std::wstring strPID30_Indetify;   // USB 3.0 product id to select by; empty = any
    std::wstring strPID20_Indetify;   // USB 2.0 product id to select by; empty = any
    std::uint8_t m_bCheckManuString = 0;
    std::wstring strManuString_Indetify;
    std::uint8_t m_bAssignHubNumber = 0;
    std::uint8_t m_ucAssignHubNumber = 0;
    common::UpdateSettings m_Settings;

    // --- working files ---
    // The process helpers' file check, as the hub device object asks it before a firmware write.
    bool vCheckFilePathExists(int mode, const std::wstring& strFilePath) override {
        return ProcessHelpers::vCheckFilePathExists(mode, strFilePath);
    }
    // Builds the working image TempBinData.bin from a plain firmware file: the body framed, with the CRC
    // when `a2`. False, with the working image left absent, for a body that is empty or too large to be
    // written and verified, or when a file cannot be read or written.
    bool vCreateTempBinDataFile(FirmwareFile& firmware, bool a2);
    // Path of the working image, which vUpdateFirmware writes into the hubs and the verification reads.
    std::wstring strTempBinDataFilePath() const { return TempBinDataFilePath(m_szCurDir); }
    // Makes the folder "Temp" under m_szCurDir and deletes an old working image; false when none was
    // deleted (the caller logs that in its own words).
    bool bDeleteTempBinDataFile();
    // Writes the export file of `hub`: its table, then the frame at the start of its flash image (the
    // `size` bytes read back). False when the frame reaches past what was read or the file cannot be written.
    bool bWriteExportFile(int hub, const ConfigTable& table, const std::uint8_t* flashImage, std::size_t size);
    // Whether the installer has just unpacked the filter driver's 32-bit files (its folder under the
    // temporary folder): the driver then starts on the hubs only after a few looks for new hardware.
    bool bInstallerDriverUnpacked();
    // Deletes what the installer unpacked for the driver installation (its folder under the temporary
    // folder), once a packaged image has been used. Failures are logged and passed over.
    void vRemoveInstallerFiles();

    // --- configuration tables ---
    // Builds the default configuration table into the record of `hub` and into the shared buffer; with an
    // invalid selector both become 0xFF.
    void vSetMConfigInfo(std::uint8_t hub);
    // The shared configuration-table buffer: the table of a configuration file, which every worker writes
    // to its hub when m_bConfigFile is set. Read and written whole, under a lock.
    ConfigTable ConfigTableBuffer() const;
    void vSetConfigTableBuffer(const ConfigTable& table);

    // The default configuration table's selector (0 or 1).
    std::uint8_t m_ucSelectConfigType = 1;

    // The hubs to update, as the last opening listed them.
    HubList m_HubList;
    // Opens the hub list anew (CVlmrUSBLib::OpenDev) with the run's selections, and settles m_MaxHubDepth
    // from the hubs listed. OpenDev's result.
    int OpenHubList();
    std::uint64_t m_llPerformanceFrequency = 0;

    // Guards the turns of the firmware downloads; null when it could not be created.
    std::unique_ptr<os::Lock> m_UpdateFirmwareCriticalSection;
    // One firmware download at a time across all hubs, in the order the hubs ask.
    DownloadTurns m_FirmwareDownloads;
    // Held while a worker reads the working image to verify what it wrote.
    std::unique_ptr<os::Lock> m_VerifyFWCriticalSection;

    // --- flash writes for the workers (flash_operations.cpp) ---
    // Writes the working image into flash image `image` of hub `hub`, one hub at a time in the order they
    // ask, then lets the flash settle.
    bool vUpdateFirmware(std::uint8_t hub, std::uint8_t image);
    // Writes (erases first) or reads the configuration table of `image`; true when the write or read
    // itself succeeded.
    bool vWrRdConfiguration(std::uint8_t hub, bool write, std::uint8_t table[kConfigTableSize], std::uint8_t image);
    // Waits `ms`, ending early when the run is being stopped; false when it was stopped (before or during
    // the wait), so that the caller leaves at once.
    bool bPause(std::uint32_t ms);
    // Whether the run is being stopped (the watchdog fired).
    bool bStopping();

    // --- device and host state (device_state.cpp) ---
    // Asks Plug and Play to look for hardware changes from the root of the device tree; always true.
    bool bScanForHardwaeChanges() override;
    // Changes a device's state through the class installer (global, then configuration-specific); true when
    // all four calls succeeded.
    bool bChangeDeviceStatus(os::DeviceInfoSet& set, const os::DeviceInfoElement& device, std::uint32_t state);
    // Restarts the USB host controller with this description (on 64-bit Windows through devconAMD64.exe).
    void vChangeHostState(const std::wstring& strHostControllerName) override;
    // The present hub interfaces whose name (or physical device object name) begins with info.strHubName:
    // their names into `list`, their driver-key suffixes into m_strDriverKeySuffix; with `bRestart` each
    // is restarted. Returns how many were found (at most 16 are kept).
    std::uint8_t ucGetHWId(const HubPowerInfo& info, std::array<std::wstring, kMaxHubInterfaces>& list,
                           bool bRestart) override;
    // A device registry property as text: a string, the first of several, a DWORD in decimal.
    std::wstring vGetSetupDiDeviceRegistryProperty(os::DeviceInfoSet& set, const os::DeviceInfoElement& device,
                                                   std::uint32_t property);

    // --- hub matching, identity marks and re-enumeration (hub_matching.cpp) ---
    // Walks the USB topology; every target hub met is registered into the hub table (bHubOnPort). 1 after
    // the walk, 0 when there is no host controller or an early step of the listing fails.
    int GetDeviceList() override;
    // A braced name of another maker's host driver turned into the name its filter object carries.
    std::wstring strChangeDeviceNameForMCCI(const std::wstring& name);
    // Finds record.DeviceObjectName for record.DriverName: 0 found, -5 not found, -7 time-out (waiting),
    // -1/-4 no hub list, -11 out of memory.
    int GetObjecNameFromDriverName(DRIVER_INFO& record, std::uint8_t wait) override;
    // True when the record's filter device object answers as a VLM473x controller; its identification
    // block is then copied into the record.
    bool bIs473xConnection(DRIVER_INFO& record);
    // 1 marked, 0 not, 0xFF read failure, 0xFE invalid handle.
    std::uint8_t bIsSignatureMarked(os::DeviceHandle handle) override;
    // The mark character (0xFF on failure); the four mark registers into `image`.
    std::uint8_t ucGetSignatureMarked(os::DeviceHandle handle, std::uint8_t image[4]) override;
    int WriteSignatureWORD(os::DeviceHandle handle, std::uint16_t value) override;
    int MarkSignatureforIdentify(os::DeviceHandle handle, std::uint8_t character) override;
    // Polls the erase-status register until it reads `ucTargetValue`; false on a read failure, after 3000
    // seconds spent in reads, or when the run is stopped before the value came.
    bool PollingRegStatus(os::DeviceHandle handle, std::uint8_t ucTargetValue) override;
    // Finds list entry `ucTargetNumber` again at its place after its processor restarted, and refreshes
    // its version and identity texts; three attempts. A hub that is not at its place is not found.
    bool ReEnumrationTargetHub(std::uint8_t ucTargetNumber);

    // --- flash operations (flash_operations.cpp) ---
    // Reads list entry `ucTargetNumber`'s firmware into `buffer` (kFirmwareBufferSize bytes); after a failed
    // read the hub is looked for again at its place and its device object renamed; three attempts.
    bool bReadFirmware(std::uint8_t ucTargetNumber, std::uint8_t* buffer);

    // --- power management (hub_power.cpp) ---
    // Stores dwValue (0 off, 1 on) in every place the hub's driver stack reads its selective suspend from.
    // A value is only changed after its old setting was written into a registry file of this run, which
    // the teardown imports. False only when rewriting an existing value failed.
    bool bSetHubPowerManagementByRegistry(HubPowerInfo hub, std::uint32_t dwValue);

    // The hub device object and the table of target hubs it keeps.
    CVlmrUSBLib pCVlmrUSBLib;
    // Driver-key suffixes of the interfaces ucGetHWId found last.
    std::array<std::wstring, kMaxHubInterfaces> m_strDriverKeySuffix;
    // Held by topology walks from the workers (re-enumeration, firmware read-back); re-entrant.
    std::unique_ptr<os::Lock> m_EnumCriticalSection;
    // Set while a hub is being found again after its restart.
    std::atomic<std::uint8_t> m_bReEnumerating{0};
    // The deepest hub of the list; during an update, the depth whose hubs may restart now.
    std::atomic<std::uint8_t> m_MaxHubDepth{0};
    // Set when the run is being stopped: every wait that can last ends. Manual-reset; null when it could
    // not be created.
    std::unique_ptr<os::Event> m_hStopEvent;

private:
    // Target registration: the hub met on a port becomes an entry of the hub table when it is one of the
    // hubs to update. False when the table guard ends the walk of the current hub.
    bool bHubOnPort(const common::UsbHubOnPort& hub);
    class PowerHost;
    // Looks for the listed hub at its place in the walked table and takes over its device object's name.
    void vFindDeviceObjectAgain(HubListEntry& target, int attempt);
    int box(const std::wstring& text, std::uint32_t flags, int type);

    os::System& system_;
    common::DebugLog& log_;
    common::UsbWalk usbWalk_;
    common::Wow64Redirection m_Wow64Redirection;
    MessageBoxByType messageBox_;
    std::unique_ptr<os::Lock> registryFilesLock_;
    std::vector<std::wstring> m_RegistryFilesWritten;
    // Power-management settings kept before their change, by upper-cased file path: the file's script
    // sections and the settings ("KEY|VALUE", upper-cased) it restores. Under registryFilesLock_.
    struct SavedSettings {
        std::wstring sections;
        std::set<std::wstring> settings;
    };
    std::map<std::wstring, SavedSettings> m_SavedSettings;
    // Settings changed without such a copy ("KEY|VALUE", upper-cased). Under registryFilesLock_.
    std::set<std::wstring> m_UnsavedSettings;
    // Guards the build area of the default table and the shared configuration-table buffer.
    std::unique_ptr<os::Lock> configTableLock_;
    CVLMRFILTER0& VLMRFILTER0_;
    CVLMRFILTER0& VLMRFILTER1_;
    ConfigTable m_ucDefaultConfigTable{};
    ConfigTable m_ucConfigTableBuffer{};
    bool tornDown_ = false;
};

}  // namespace hubflash
