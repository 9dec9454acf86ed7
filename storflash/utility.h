// CUtility: the process-wide helper object of one StorFlash run (g_Utility). It holds the program folder,
// the settings of "fwupgrade.ini", the device list of the bridges found, and the three locks of the
// device-level operations; its operations are the bridge's vendor SCSI command set, the device-level
// operations on a listed bridge, bridge discovery through the USB tree and the storage devices, and the
// bridge's working files. One class split over files by concern:
//   scsi_commands.cpp    the command set, one SCSI pass-through request per command
//   device_access.cpp    configuration, firmware and reset of a listed bridge under its locks
//   usb_walk.cpp         what the shared USB walk meets: host controllers, hubs and the devices on ports
//   serial_search.cpp    the storage device whose bridge carries a port's serial number
//   storage_controls.cpp the storage I/O controls that discovery reads
//   bridge_detection.cpp a bridge's registers into its record; the wait for a bridge after its reset
//   working_files.cpp    the working image and the configuration ROM file
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/debug_log.h"
#include "common/ini_settings.h"
#include "common/process_helpers.h"
#include "common/usb_ioctl.h"
#include "common/usb_tree_walk.h"
#include "os/devices.h"
#include "os/system.h"
#include "os/threads.h"
#include "storflash/device_list.h"

namespace storflash {

// Results of the command operations.
enum CommandResult : int { kCommandOk = 0, kCommandFailed = 1, kCommandRefused = 3 };

// Access directions of the configuration and register commands.
enum : std::uint8_t { kDirectionRead = 0, kDirectionWrite = 1 };

// Device types of the serial-number search.
enum : std::uint8_t { kSearchCdRom = 2, kSearchDisk = 7 };
constexpr std::uint8_t kNotFound = 255;

// The configuration record that Utility_GetConfig fills and the dialog keeps, and the block the
// configuration ROM file starts with.
constexpr std::size_t kConfigRecordSize = 248;
constexpr std::size_t kConfigBlockSize = 256;
using ConfigRecord = std::array<std::uint8_t, kConfigRecordSize>;
using ConfigBlock = std::array<std::uint8_t, kConfigBlockSize>;
using ConfigEeprom = std::array<std::uint8_t, 128>;

constexpr wchar_t kProgramFileName[] = L"StorFlash.exe";

// How a bridge's storage device is opened for its commands: read and write, shared read and write (the
// flags for unbuffered sequential access that the device-level operations add mean nothing to a
// pass-through request).
constexpr os::DeviceOpenMode kBridgeOpenMode{os::kGenericRead | os::kGenericWrite, os::kShareRead | os::kShareWrite,
                                             false};
constexpr wchar_t kWorkFolder[] = L"Temp";
constexpr wchar_t kWorkingImageName[] = L"TempBinData.bin";

class CUtility : public common::ProcessHelpers, private common::UsbTreeVisitor {
public:
    CUtility(os::System& system, common::DebugLog& log);
    CUtility(const CUtility&) = delete;
    CUtility& operator=(const CUtility&) = delete;

    // --- the command set (a handle the caller opened and closes) ---
    int SCSI9631_Inquiry(os::DeviceHandle hDev, std::uint8_t* buffer, std::uint8_t length);
    int SCSI9631_AccessRegister(os::DeviceHandle hDev, std::uint8_t direction, std::uint16_t address,
                                std::uint8_t* buffer, std::uint32_t length);
    int SCSI9631_AccessConfigEEPROM(os::DeviceHandle hDev, std::uint8_t direction, std::uint8_t* buffer,
                                    std::uint32_t length);
    int SCSI9631_AccessFirmwareEEPROM(os::DeviceHandle hDev, std::uint8_t direction, const std::uint8_t* buffer,
                                      std::uint32_t length);
    int SCSI9631_CPURST(os::DeviceHandle hDev);
    int ATAPassThrough_GetHDSerialNumber(os::DeviceHandle hDev, std::wstring& serial);

    // --- a listed bridge, by its record index ---
    bool vWrRdConfiguration(std::uint8_t ucTargetNumber, std::uint8_t direction, ConfigEeprom& buffer);
    bool vUpdateFirmware(std::uint8_t ucTargetNumber);
    bool vCPURST(std::uint8_t ucTargetNumber, std::uint8_t ucValidTotalDisk);
    // The path of a record's storage device ("\\.\CDROM1", "\\.\PHYSICALDRIVE2").
    std::wstring strDevicePath(const DEV_ENTRY& entry) const;

    // --- discovery ---
    // A full scan; fills `record` from the first found bridge. 1 when a bridge is found, else 0.
    int Utility_GetConfig(ConfigRecord& record);
    int Open(DEV_LIST* list);
    void Enum();
    std::uint8_t ucGetPhysicalAddressFromSN(const std::wstring& serial, std::uint8_t type);
    bool vTestHandleFromPhysicalAddress(const std::wstring& path);
    // Waits, at most kRedetectionLimitMs, until the bridge answers as the bridge again on its physical
    // drive after a reset.
    bool bDetectTargetPhyUSBDevice(std::uint8_t physicalAddress);
    void vClearPrivateData();
    void vInitialPrivateData();

    // --- working files (the file name is the shipped firmware file's) ---
    bool vCreateTempBinDataFile();
    // Whether a ready working image (a combined file's, after its configuration) is whole, framed so that
    // the boot ROM finds it, and made for the chip type of the bridge being updated; a refused one gets an
    // error line that says why.
    bool workingImageFits(const os::Bytes& image);
    bool vCreateConfigRomFile(const std::wstring& fileName);
    bool vDeleteTempFile(const std::wstring& fileName);
    std::wstring strWorkFolder() const;
    std::wstring strTempBinDataFilePath() const;

    // --- state ---
    std::wstring m_szCurDir;
    common::UpdateSettings m_Settings;
    DEV_LIST m_DevList;
    DEV_LIST* m_pDevList = &m_DevList;
    std::uint8_t m_ucDevCount = 0;
    std::uint8_t m_bListAll = 0;
    // The chip-type text of the bridge being updated (its record's fwAndChipType): the working image is
    // framed for, and a ready one checked against, this chip alone.
    std::wstring m_strFWAndChipType;
    std::wstring m_strFWBinFilePath;
    ConfigBlock m_ucConfigBlock{};

    // The USB device just read at a port.
    std::wstring strVID, strPID, strIManufacture, strIProduct, strSerialNumber, strDeviceID;
    std::wstring strDriverKeyName, strDeviceDesc, strHubName;
    std::uint8_t ucPortCode = 0xFF;

private:
    struct Command;
    struct CommandOutcome {
        bool called = false;  // the request completed (DeviceIoControl returned nonzero)
        std::uint8_t scsiStatus = 0;
        std::uint32_t moved = 0;  // bytes the device moved
        std::uint32_t error = 0;  // system error code of a request that did not complete
        bool ok = false;          // completed with a good status and, where it must, every byte moved
        os::Bytes data;           // a data-in command's data area as it came back
    };
    // Sends one command as a SCSI pass-through request in the layout of this process, `out` holding the
    // data of a data-out command.
    CommandOutcome sendCommand(os::DeviceHandle hDev, const Command& command, const std::uint8_t* out);

    // The shared walk's steps in StorFlash's words (usb_walk.cpp, UsbTreeVisitor): every port's connection
    // status goes into the current record, a hub on a port is walked on below, any other device is read.
    void noHostControllerSet() override;
    void hostOpened(const common::UsbHostController& host, bool opened) override;
    std::optional<std::wstring> rootHubName(os::DeviceHandle host, const common::UsbHostController& controller) override;
    void hostFailed(const common::UsbHostController& host) override;
    void hubNotWalked(common::UsbHubFailure failure, const std::wstring& name, const std::wstring& path) override;
    common::UsbPortStep port(const common::UsbPortVisit& visit) override;
    bool portFailed(const common::UsbPortVisit& visit, bool connectionBlock) override;
    void vReadPortDevice(os::DeviceHandle hub, std::uint32_t port, int depth, int hostIndex,
                         const common::usb::DeviceDescriptor& deviceDescriptor);
    std::wstring GetHCDDriverKeyName(os::DeviceHandle host);
    std::wstring GetRootHubName(os::DeviceHandle host);
    std::wstring GetExternalHubName(os::DeviceHandle hub, std::uint32_t port);
    std::wstring GetDriverKeyName(os::DeviceHandle hub, std::uint32_t port);
    std::wstring DriverNameToDeviceDesc(const std::wstring& driverKeyName);
    std::uint16_t GetDeviceDescriptor(os::DeviceHandle hub, std::uint32_t port,
                                      const common::usb::DeviceDescriptor& descriptor);
    std::wstring GetStringDescriptor(os::DeviceHandle hub, std::uint32_t port, std::uint16_t& language,
                                     std::uint8_t index);
    std::uint16_t GetConfigurationDescriptor(os::DeviceHandle hub, std::uint32_t port, std::uint16_t language);
    // The record the walk fills now; null once all 16 are taken.
    DEV_ENTRY* current();

    // The chip-type code of working images for the bridge being updated; nothing, and a log line in the
    // name of `function`, when its chip type has none.
    std::optional<std::uint8_t> workingImageCode(const char* function);

    // Serial search steps (serial_search.cpp).
    // The bridge's own serial number: its configuration EEPROM's, followed by the SATA drive's when none
    // is programmed there. Empty when the device does not answer INQUIRY; nothing when it is no bridge.
    std::optional<std::wstring> strBridgeSerial(os::DeviceHandle device, const std::wstring& path);
    // IOCTL_STORAGE_QUERY_PROPERTY for the device's STORAGE_DEVICE_DESCRIPTOR into `descriptor`, whose
    // size the caller has chosen.
    bool GetDisksProperty(os::DeviceHandle device, os::Bytes& descriptor);
    // One storage I/O control into `reply`, sized by the caller to its structure: true when it completed
    // and the reply kept that size (anything else leaves `reply` zeros of that size).
    bool storageIoControl(os::DeviceHandle device, std::uint32_t code, const os::Bytes& request, os::Bytes& reply);

    os::System& system_;
    common::DebugLog& log_;
    std::unique_ptr<os::Lock> m_UpdateConfigurationCriticalSection;
    std::unique_ptr<os::Lock> m_UpdateFirmwareCriticalSection;
    std::unique_ptr<os::Lock> m_ReloadFWCriticalSection;
};

}  // namespace storflash
