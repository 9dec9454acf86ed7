// HubFlash's USB walk and hub power-management setting on the Windows adapter: the walk on a machine
// without the maker's hubs (Wine's USB stack) finds no target and does not crash; the power setting's
// registry rows are written through the real registry, the old setting kept in a registry file that the
// teardown imports with the real registry editor.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "hubflash/app.h"
#include "os/win32/win32_system.h"
#include "tests/support/forwarding_system.h"

namespace {

TEST(HubUsbTest, AWalkWithoutTheMakersHubsFindsNoTarget) {
    os::win32::Win32System system;
    hubflash::CMyHubFlashApp app(system);
    app.pUtility.strVID_Indetify = hubflash::kDefaultTargetVID;
    // The counters are checked beside the result, so a walk that had listed a hub and then ended
    // with the same code would still fail here.
    EXPECT_EQ(app.pUtility.OpenHubList(), -2);
    EXPECT_EQ(app.pUtility.m_HubList.dwHubCount, 0u);
    EXPECT_EQ(app.pUtility.pCVlmrUSBLib.m_USBDev->m_DriverNum, 0u);
}

// One hub interface, as SetupAPI lists it on the machine the test pretends to be.
class OneHubSet : public os::DeviceInfoSet {
public:
    OneHubSet(std::wstring path, std::wstring driverKey) : path_(std::move(path)), driverKey_(std::move(driverKey)) {}
    // Index 0 is the one hub and any later index ends the list as SetupAPI does, so a caller
    // looping until failure gets true for 0 and false for 1. The class asked for is echoed, so the
    // hub appears under whichever interface class is enumerated.
    bool enumInterface(const os::Guid& cls, std::uint32_t index, os::DeviceInterfaceElement& out) override {
        if (index > 0) return fail(os::kErrorNoMoreItems);
        out.interfaceClass = cls;
        out.reserved = 1;
        return true;
    }
    bool interfaceDetail(const os::DeviceInterfaceElement&, std::wstring& path, os::DeviceInfoElement& device) override {
        path = path_;
        // Only devInst is filled in; the other fields stay as the caller left them.
        device.devInst = 2;
        return true;
    }
    bool enumDevice(std::uint32_t, os::DeviceInfoElement&) override { return fail(os::kErrorNoMoreItems); }
    bool registryProperty(const os::DeviceInfoElement&, std::uint32_t property, std::uint32_t& type, os::Bytes& data,
                          std::uint32_t capacity, std::uint32_t& required) override {
        // Any property but the driver key reads as absent, which SetupAPI reports as invalid data.
        if (property != os::kSpdrpDriver) return fail(os::kErrorInvalidData);
        // The terminator is added by hand because REG_SZ data includes it. A GUID of 38
        // characters, a backslash, 0042 and the terminator make 44 characters, or 88 bytes in
        // UTF-16.
        const std::vector<std::uint8_t> text = common::ToUtf16Le(driverKey_ + L'\0');
        // The size is set before the capacity check, so a caller can ask with capacity 0, learn
        // the size from the failed call and ask again with a buffer that fits.
        required = static_cast<std::uint32_t>(text.size());
        if (capacity < required) return fail(os::kErrorInsufficientBuffer);
        type = os::kRegSz;
        data.assign(text.begin(), text.end());
        return true;
    }
    bool instanceId(const os::DeviceInfoElement&, std::wstring&) override { return fail(os::kErrorInvalidData); }
    bool listDetail(os::Guid&, std::wstring&) override { return fail(os::kErrorInvalidData); }
    bool setPropertyChangeParams(const os::DeviceInfoElement&, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return fail(os::kErrorAccessDenied);
    }
    bool callClassInstaller(std::uint32_t, const os::DeviceInfoElement&) override { return fail(os::kErrorAccessDenied); }

private:
    // The error goes into the thread's last-error value, where Windows calls report theirs, so a
    // refusal here looks like one from SetupAPI.
    static bool fail(std::uint32_t error) {
        SetLastError(error);
        return false;
    }
    std::wstring path_, driverKey_;
};

class OneHubPlugAndPlay : public os::PlugAndPlay {
public:
    std::unique_ptr<os::DeviceInfoSet> classDevices(const os::Guid*, const std::wstring&, std::uint32_t) override {
        // Class, enumerator and flags are ignored, and the set takes the path as it is at this
        // call, so a test sets the path before the code under test asks for devices. The key names
        // the same subkey as kDriverKey; the hex digits differ in case, which the registry
        // ignores.
        return std::make_unique<OneHubSet>(path, L"{36fc9e60-c465-11cf-8056-444553540000}\\0042");
    }
    std::unique_ptr<os::ConfigManager> loadConfigManager() override { return nullptr; }
    std::wstring path;
};

// The real Windows adapter, made before the view of it below.
struct RealSystem {
    os::win32::Win32System real;
};

// The real Windows adapter, seen as another Windows version with one hub interface.
class PretendingSystem : private RealSystem, public tests::ForwardingSystem {
public:
    // Bases are built in the order they are listed, so `real` is complete when ForwardingSystem
    // receives it. As a member it would be built only after that base.
    explicit PretendingSystem(os::VersionInfo version) : ForwardingSystem(real), version_(version) {}
    os::PlugAndPlay& pnp() override { return pnp_; }
    os::VersionInfo version() override { return version_; }
    // A test never restarts the machine it runs on.
    bool enableShutdownPrivilege() override { return false; }
    bool restartSystem() override { return false; }

    OneHubPlugAndPlay pnp_;

private:
    os::VersionInfo version_;
};

const std::wstring kInstance = L"5&1F00D&0&1";
const std::wstring kEnumUsb = L"System\\CurrentControlSet\\Enum\\USB\\VID_F00D&PID_0001";
// The registry form of kUsbName: the same enumerator, ids and instance, joined by backslashes
// instead of "#".
const std::wstring kDeviceKey = kEnumUsb + L"\\" + kInstance + L"\\Device Parameters";
const std::wstring kDriverKey = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}\\0042";

struct RowCase {
    const char* name;
    // The last two numbers are the Windows version: 6.1 is Windows 7, 6.2 is Windows 8 and 6.3 is
    // Windows 8.1.
    os::VersionInfo version;
    std::wstring hubName;  // also the interface's name
    std::wstring bcdUSB;
    // Below HKEY_LOCAL_MACHINE, like removeAfterwards, which is this key or one of its parents.
    std::wstring key;
    std::wstring valueName;
    std::wstring removeAfterwards;  // the key the test leaves no trace of
};

class HubPowerRowTest : public ::testing::TestWithParam<RowCase> {
protected:
    // This runs even when an ASSERT leaves the test early, so a failed case does not hand its keys
    // to the next one.
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, GetParam().removeAfterwards.c_str()); }
};

// A missing value and one of another type both give nullopt, because the flag lets only a
// REG_DWORD through. A comparison with 0 therefore fails for a value that was never written.
std::optional<DWORD> Stored(const std::wstring& key, const std::wstring& name) {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

TEST_P(HubPowerRowTest, TheValueIsWrittenAndTheTeardownPutsTheOldOneBack) {
    const RowCase& c = GetParam();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, c.removeAfterwards.c_str());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, c.key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    // The old setting is 1, so a later 0 can only come from the app and a later 1 only from the
    // restored file.
    const DWORD on = 1;
    RegSetValueExW(key, c.valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(key);

    PretendingSystem system(c.version);
    system.pnp_.path = L"\\\\?\\" + c.hubName;
    {
        hubflash::CMyHubFlashApp app(system);
        const bool result =
            app.pUtility.bSetHubPowerManagementByRegistry({c.hubName, L"F00D", L"0001", c.bcdUSB, L"USB xHCI Host", 0}, 0);
        EXPECT_TRUE(result);
        EXPECT_EQ(Stored(c.key, c.valueName), 0u);
        // A copy of the list, so the file's name is still at hand after the teardown. The count is
        // asserted because files[0] is read next.
        const std::vector<std::wstring> files = app.pUtility.registryFilesWritten();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_NE(GetFileAttributesW(files[0].c_str()), INVALID_FILE_ATTRIBUTES);
        app.pUtility.vTeardown();
        EXPECT_EQ(GetFileAttributesW(files[0].c_str()), INVALID_FILE_ATTRIBUTES) << "imported and deleted";
    }
    EXPECT_EQ(Stored(c.key, c.valueName), 1u) << "the registry editor put the old value back";
}

const std::wstring kUsbName = L"USB#VID_F00D&PID_0001#" + kInstance + L"#{F18A0E88-C30C-11D0-8815-00A0C906BED8}";

// The first two rows differ only in bcdUSB and expect the same place. Version 6.1 drops the WDF
// subkey and changes the value name, an IUSB3 name moves the key to that enumerator, and the
// maker's own driver name leads to the class key ending in the 0042 that OneHubSet answers.
INSTANTIATE_TEST_SUITE_P(
    Rows, HubPowerRowTest,
    ::testing::Values(
        RowCase{"Win8Usb3", {2, 6, 2}, kUsbName, L"0300", kDeviceKey + L"\\WDF", L"IdleInWorkingState", kEnumUsb},
        RowCase{"Win8Usb2", {2, 6, 2}, kUsbName, L"0210", kDeviceKey + L"\\WDF", L"IdleInWorkingState", kEnumUsb},
        RowCase{"Win7Others", {2, 6, 1}, kUsbName, L"0300", kDeviceKey, L"EnableSelectiveSuspend", kEnumUsb},
        RowCase{"Win81Intel", {2, 6, 3}, L"IUSB3#VID_F00D&PID_0001#" + kInstance + L"#{F18A}", L"0300",
                L"System\\CurrentControlSet\\Enum\\IUSB3\\VID_F00D&PID_0001\\" + kInstance + L"\\Device Parameters",
                L"EnableSelectiveSuspend", L"System\\CurrentControlSet\\Enum\\IUSB3\\VID_F00D&PID_0001"},
        RowCase{"Win7MakersDriver", {2, 6, 1}, L"velmorausbd_hub#VID_F00D&PID_0001#" + kInstance + L"#{f18a}", L"0300",
                kDriverKey, L"SelectiveSuspendEnabled", kDriverKey}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HubPowerCreateTest, ACreatedKeyIsRemovedAgainByTheTeardown) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kEnumUsb.c_str());
    PretendingSystem system({2, 6, 2});
    system.pnp_.path = L"\\\\?\\" + kUsbName;
    {
        hubflash::CMyHubFlashApp app(system);
        EXPECT_TRUE(app.pUtility.bSetHubPowerManagementByRegistry({kUsbName, L"F00D", L"0001", L"0300", L"", 0}, 0));
        EXPECT_EQ(Stored(kDeviceKey + L"\\WDF", L"IdleInWorkingState"), 0u);
        app.pUtility.vTeardown();
    }
    HKEY key = nullptr;
    // The topmost key of the path is checked, not the WDF leaf, so the parents created on the way
    // must be gone too.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnumUsb.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    if (key) RegCloseKey(key);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kEnumUsb.c_str());
}

}  // namespace
