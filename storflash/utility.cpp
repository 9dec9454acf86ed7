/*
 * Sets up the helper object, taking the program's folder from the module path and creating one
 * lock each for configuration, firmware and reload work, and builds the work folder, working image
 * and device paths on request.
 */
#include "storflash/utility.h"

#include "common/wformat.h"
#include "os/files.h"
#include "os/threads.h"

namespace storflash {
namespace {

// Critical sections of the device-level operations: spin count 1024, event preallocated.
constexpr std::uint32_t kLockSpinCount = 0x80000400u;
// The program folder keeps at most this many characters.
constexpr std::size_t kMaxFolderChars = 255;

std::wstring FolderOf(const std::wstring& modulePath) {
    const std::size_t slash = modulePath.rfind(L'\\');
    // A path without a backslash gives an empty folder, so the working paths then start with
    // "\Temp".
    return modulePath.substr(0, slash == std::wstring::npos ? 0 : slash).substr(0, kMaxFolderChars);
}

}  // namespace

CUtility::CUtility(os::System& system, common::DebugLog& log)
    : common::ProcessHelpers(system, log, kProgramFileName, "CUtility"),
      m_szCurDir(FolderOf(system.files().modulePath())),
      system_(system),
      log_(log),
      m_UpdateConfigurationCriticalSection(system.threads().createLock(kLockSpinCount)),
      m_UpdateFirmwareCriticalSection(system.threads().createLock(kLockSpinCount)),
      m_ReloadFWCriticalSection(system.threads().createLock(kLockSpinCount)) {
    // Until a configuration is filled in, vCreateConfigRomFile writes these 0xFF bytes as the
    // first 256 bytes of its file.
    m_ucConfigBlock.fill(0xFF);
}

std::wstring CUtility::strWorkFolder() const { return common::FormatWide(L"%s\\%s", m_szCurDir, kWorkFolder); }

std::wstring CUtility::strTempBinDataFilePath() const {
    return common::FormatWide(L"%s\\%s\\%s", m_szCurDir, kWorkFolder, kWorkingImageName);
}

std::wstring CUtility::strDevicePath(const DEV_ENTRY& entry) const {
    return common::FormatWide(L"\\\\.\\%s%d", entry.m_bCDROM ? L"CDROM" : L"PHYSICALDRIVE", entry.m_ucPhysicalAddress);
}

}  // namespace storflash
