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

    // The default configuration table's selector (0 or 1), the table and the shared table buffer.
    std::uint8_t m_ucSelectConfigType = 1;
    std::array<std::uint8_t, kConfigTableSize> m_ucDefaultConfigTable{};
    std::array<std::uint8_t, kConfigTableSize> m_ucConfigTableBuffer{};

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
    bool tornDown_ = false;
};

}  // namespace hubflash
