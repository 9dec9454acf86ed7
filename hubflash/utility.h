// Utility: the process-wide helper object of one HubFlash run. It holds the settings, the hub-selection
// texts, the firmware path and the program folder, the locks shared by the update threads, and the
// helpers for processes, files, the registry and WOW64. Its set-up switches off file-system redirection
// under WOW64; its teardown, at process end, imports the registry files this run wrote and switches
// redirection back on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/ini_settings.h"
#include "common/process_helpers.h"
#include "common/system_helpers.h"
#include "hubflash/firmware_image.h"
#include "hubflash/hub_tables.h"
#include "os/system.h"

namespace hubflash {

constexpr wchar_t kProgramFileName[] = L"HubFlash.exe";
constexpr wchar_t kDefaultTargetVID[] = L"7408";

// The program's message box: (text, button flags, type) -> answer, or -1 when the box was suppressed.
using MessageBoxByType = std::function<int(const std::wstring& text, std::uint32_t flags, int type)>;

class Utility : public common::ProcessHelpers, public common::SystemHelpers {
public:
    Utility(os::System& system, common::DebugLog& log);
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
    std::wstring m_strFWBinFilePath;  // firmware file to write
    std::wstring strVID_Indetify;     // vendor id of the hubs to update
    std::wstring strPID30_Indetify;   // USB 3.0 product id to select by; empty = any
    std::wstring strPID20_Indetify;   // USB 2.0 product id to select by; empty = any
    std::uint8_t m_bCheckManuString = 0;
    std::wstring strManuString_Indetify;
    std::uint8_t m_bAssignHubNumber = 0;
    std::uint8_t m_ucAssignHubNumber = 0;
    common::UpdateSettings m_Settings;

    // --- working files ---
    // Builds the working image TempBinData.bin from a plain firmware file: the body framed, with the CRC
    // when `a2`. False, with the working image left absent, for a body that is empty or too large to be
    // written and verified, or when a file cannot be read or written.
    bool vCreateTempBinDataFile(const std::wstring& strFWBinFilePath, bool a2);
    // Path of the working image, which vUpdateFirmware writes into the hubs and the verification reads.
    std::wstring strTempBinDataFilePath() const { return TempBinDataFilePath(m_szCurDir); }
    // Makes the folder "Temp" under m_szCurDir and deletes an old working image; false when none was
    // deleted (the caller logs that in its own words).
    bool bDeleteTempBinDataFile();
    // Writes the export file of `hub`: its table, then the frame at the start of its flash image (the
    // `size` bytes read back). False when the frame reaches past what was read or the file cannot be written.
    bool bWriteExportFile(int hub, const ConfigTable& table, const std::uint8_t* flashImage, std::size_t size);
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

    HubList m_HubList;
    std::uint64_t m_llPerformanceFrequency = 0;

    // One firmware download at a time across all hubs; null when it could not be created.
    std::unique_ptr<os::Lock> m_UpdateFirmwareCriticalSection;

private:
    int box(const std::wstring& text, std::uint32_t flags, int type);

    os::System& system_;
    common::DebugLog& log_;
    common::Wow64Redirection m_Wow64Redirection;
    MessageBoxByType messageBox_;
    std::unique_ptr<os::Lock> registryFilesLock_;
    std::vector<std::wstring> m_RegistryFilesWritten;
    // Guards the build area of the default table and the shared configuration-table buffer.
    std::unique_ptr<os::Lock> configTableLock_;
    ConfigTable m_ucDefaultConfigTable{};
    ConfigTable m_ucConfigTableBuffer{};
    bool tornDown_ = false;
};

}  // namespace hubflash
