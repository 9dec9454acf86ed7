// HubFlash's form of the hub power-management setting: the hub's interfaces come from the interface
// listing, a changed setting marks the hub table's entry for a restart, and before any value is changed
// its setting as it stood is written into a registry file of this run ("Exported..reg" in the program
// folder), which the teardown imports, so that the machine ends the run with the settings it had. A
// setting that cannot be kept so (unreadable, or the program folder not writable) is changed all the
// same, and the log says that the run cannot bring it back.

#include "common/registry_script.h"
#include "common/wformat.h"
#include "common/wide_text.h"
#include "common/optional_lock_guard.h"
#include "hubflash/utility.h"
#include "os/files.h"
#include "os/registry.h"

namespace hubflash {
namespace {

constexpr char kPower[] = "Utility::bSetHubPowerManagementByRegistry";

}  // namespace

class Utility::PowerHost : public common::HubPowerManagement::Host {
public:
    explicit PowerHost(Utility& utility) : u_(utility) {}

    std::vector<common::HubInterfaceEntry> listHubInterfaces(const HubPowerInfo& hub) override {
        std::array<std::wstring, kMaxHubInterfaces> list;
        std::uint8_t count = u_.ucGetHWId(hub, list, false);
        if (count == 0) count = u_.ucGetHWId(hub, list, false);
        std::vector<common::HubInterfaceEntry> entries;
        for (std::uint8_t i = 0; i < count; ++i) entries.push_back({list[i], u_.m_strDriverKeySuffix[i]});
        return entries;
    }

    void vKeepSettingBeforeChange(int entry, const HubPowerInfo& hub, const common::HubPowerSettingPlace& place) override {
        const std::wstring fileName = common::FormatWide(L"%s%02d_vid%04s_pid%04s_%s%s", L"Exported", entry, hub.strVID,
                                                         hub.strPID, place.strSN, L".reg");
        const std::wstring path = common::FormatWide(L"%s\\%s", u_.m_szCurDir, fileName);
        const std::wstring setting = common::UpperCase(place.szSubKeyHub3) + L"|" + common::UpperCase(place.szKeyName);

        common::OptionalLockGuard guard(u_.registryFilesLock_.get());
        // What this run found first is what the machine had: a later change of the same value (switching
        // power saving on again at the end) must not overwrite it, nor take this run's own value for it.
        if (u_.m_UnsavedSettings.count(setting)) return;
        for (const auto& [file, saved] : u_.m_SavedSettings) {
            if (saved.settings.count(setting)) return;
        }
        // A hub left in selective suspend fails its update later for a reason nobody sees: the setting is
        // changed whether or not the one it had can be brought back at the end.
        const std::optional<common::RegistryValueState> state =
            common::ReadRegistryValueState(u_.system_.registry(), place.szSubKeyHub3, place.szKeyName);
        if (!state) {
            u_.m_UnsavedSettings.insert(setting);
            u_.log_.Wrn(L"\r\n%S:%d: Setting not saved, changed anyway, szSubKeyHub3=%s, szKeyName=%s, dwErrorCode=%d",
                        kPower, __LINE__, place.szSubKeyHub3, place.szKeyName, u_.system_.lastError());
            return;
        }
        SavedSettings& file = u_.m_SavedSettings[common::UpperCase(path)];
        const std::wstring sections = file.sections + common::RegistryRestoreSection(*state);
        if (!u_.system_.files().writeFile(path, common::RegistryScriptFile(sections))) {
            u_.m_UnsavedSettings.insert(setting);
            u_.log_.Wrn(L"\r\n%S:%d: Setting not saved, changed anyway, strRegFile[%s], dwErrorCode=%d", kPower, __LINE__,
                        path, u_.system_.lastError());
            return;
        }
        if (file.sections.empty()) u_.vNoteRegistryFileWritten(path);
        file.sections = sections;
        file.settings.insert(setting);
        u_.log_.Msg(L"\r\n%S:%d: Setting saved, strRegFile[%s]", kPower, __LINE__, path);
    }

    void vSettingChanged() override {
        if (CVlmrUSBDev2K* device = u_.pCVlmrUSBLib.m_USBDev.get()) device->vMarkRegisteringHubForRestart();
    }

private:
    Utility& u_;
};

bool Utility::bSetHubPowerManagementByRegistry(HubPowerInfo hub, std::uint32_t dwValue) {
    PowerHost host(*this);
    common::HubPowerManagement operation(system_, log_, *this, common::HubPowerForm::HubFlash, kPower, host);
    return operation.bSetHubPowerManagementByRegistry(std::move(hub), dwValue);
}

}  // namespace hubflash
