/*
 * Turns SetupAPI device sets and configuration-manager calls into objects that own their Windows
 * resource. A caller gets a set from classDevices and walks it with enumDevice, or with
 * enumInterface followed by interfaceDetail. Those walks record each device they hand out, and the
 * calls that act on a device look it up in that record, so a device must first have come from the
 * same set. The configuration manager works apart from the sets and finds its functions in a
 * library loaded at run time.
 */
#include "os/win32/win32_pnp.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstddef>
#include <cwchar>
#include <map>
#include <vector>

#include "os/win32/win32_guid.h"
#include "os/win32/win32_proc.h"

namespace os::win32 {
namespace {

// A text that SetupAPI wrote into a buffer of `capacity` characters, which need not hold its terminator.
std::wstring boundedText(const wchar_t* text, std::size_t capacity) { return std::wstring(text, wcsnlen(text, capacity)); }

// Runs a clean-up call without disturbing the last error of the call that failed before it.
template <class CleanUp>
void keepingLastError(CleanUp cleanUp) {
    const DWORD error = GetLastError();
    cleanUp();
    SetLastError(error);
}

// Sole owner of one SetupAPI set, which is why it cannot be copied: two owners would destroy the
// same list twice.
class Win32DeviceInfoSet final : public DeviceInfoSet {
public:
    explicit Win32DeviceInfoSet(HDEVINFO set) : set_(set) {}
    ~Win32DeviceInfoSet() override {
        keepingLastError([this] { SetupDiDestroyDeviceInfoList(set_); });
    }
    Win32DeviceInfoSet(const Win32DeviceInfoSet&) = delete;
    Win32DeviceInfoSet& operator=(const Win32DeviceInfoSet&) = delete;

    // Callers count the index up from 0 until the result is false; the last error then tells the
    // end of the list, ERROR_NO_MORE_ITEMS, from a real failure.
    bool enumInterface(const Guid& interfaceClass, std::uint32_t index, DeviceInterfaceElement& out) override {
        const GUID cls = toGuid(interfaceClass);
        SP_DEVICE_INTERFACE_DATA data{};
        // SetupAPI checks cbSize to recognise the structure and fails the call when it is not set.
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(set_, nullptr, &cls, index, &data)) return false;
        out.interfaceClass = fromGuid(data.InterfaceClassGuid);
        out.flags = data.Flags;
        // interfaceDetail rebuilds the SetupAPI structure from these three fields, so this one
        // must come back unchanged although nothing here interprets it.
        out.reserved = data.Reserved;
        return true;
    }

    bool interfaceDetail(const DeviceInterfaceElement& iface, std::wstring& devicePath,
                         DeviceInfoElement& device) override {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        data.InterfaceClassGuid = toGuid(iface.interfaceClass);
        data.Flags = iface.flags;
        data.Reserved = iface.reserved;
        // The path's length is known only from a size query, which does its work by failing this way.
        DWORD required = 0;
        // Success without a buffer would leave no length to work with, so it is turned into a
        // failure with an error code of its own.
        if (SetupDiGetDeviceInterfaceDetailW(set_, &data, nullptr, 0, &required, nullptr)) {
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
        // Any other error is a real failure and stays in place for the caller.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
        constexpr std::size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
        // The answer must have room for at least one character of the path; a smaller one would
        // make the unsigned subtraction further down wrap round or leave no text.
        if (required < kPathOffset + sizeof(wchar_t)) {
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
        // Whole DWORDs, so that the structure at its start is aligned.
        std::vector<DWORD> buffer((required + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // This is the size of the fixed structure, not of the buffer; the buffer's size goes in as
        // the separate argument `required`.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof(info);
        // The second call also fills in the device that owns the interface, which saves a separate
        // search for it.
        if (!SetupDiGetDeviceInterfaceDetailW(set_, &data, detail, required, nullptr, &info)) return false;
        // The header bytes are taken off before counting characters: with the path at offset 4, a
        // required size of 104 leaves (104 - 4) / 2 = 50.
        devicePath = boundedText(detail->DevicePath, (required - kPathOffset) / sizeof(wchar_t));
        device = remember(info);
        return true;
    }

    bool enumDevice(std::uint32_t index, DeviceInfoElement& out) override {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof(info);
        if (!SetupDiEnumDeviceInfo(set_, index, &info)) return false;
        out = remember(info);
        return true;
    }

    bool registryProperty(const DeviceInfoElement& device, std::uint32_t property, std::uint32_t& type, Bytes& data,
                          std::uint32_t capacity, std::uint32_t& required) override {
        // Cleared before the look-up, so a refused device does not leave an old size with the
        // caller.
        required = 0;
        SP_DEVINFO_DATA* info = known(device);
        if (info == nullptr) return false;
        // With a capacity of 0 the buffer is empty and a null pointer is passed, which makes the
        // call a size query: it returns false for a property that has data, with the size in
        // `required`.
        Bytes buffer(capacity);
        DWORD dataType = REG_NONE;
        DWORD size = 0;
        const BOOL read = SetupDiGetDeviceRegistryPropertyW(set_, info, property, &dataType,
                                                            buffer.empty() ? nullptr : buffer.data(), capacity, &size);
        // A property the device lacks needs nothing, whatever SetupAPI left in the size.
        required = (read || GetLastError() == ERROR_INSUFFICIENT_BUFFER) ? size : 0;
        // Set even when the read fails, so a size query can learn the type as well; `data` changes
        // only on success.
        type = dataType;
        if (!read) return false;
        // Cuts the buffer to what was stored: 18 bytes read into a capacity of 256 leave 18. The
        // upper bound keeps resize from adding zero bytes that were never read.
        buffer.resize(size < capacity ? size : capacity);
        data = std::move(buffer);
        return true;
    }

    bool instanceId(const DeviceInfoElement& device, std::wstring& out) override {
        SP_DEVINFO_DATA* info = known(device);
        if (info == nullptr) return false;
        // Device instance ids have a fixed maximum length, so one buffer is enough and no size
        // query is needed.
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (!SetupDiGetDeviceInstanceIdW(set_, info, id, MAX_DEVICE_ID_LEN + 1, nullptr)) return false;
        out = boundedText(id, MAX_DEVICE_ID_LEN + 1);
        return true;
    }

    bool listDetail(Guid& classGuid, std::wstring& remoteMachine) override {
        SP_DEVINFO_LIST_DETAIL_DATA_W detail{};
        detail.cbSize = sizeof(detail);
        if (!SetupDiGetDeviceInfoListDetailW(set_, &detail)) return false;
        classGuid = fromGuid(detail.ClassGuid);
        remoteMachine = boundedText(detail.RemoteMachineName, SP_MAX_MACHINENAME_LENGTH);
        return true;
    }

    // Only stores the request with the device in this set. The change happens when
    // callClassInstaller is then called for the same device with DIF_PROPERTYCHANGE.
    bool setPropertyChangeParams(const DeviceInfoElement& device, std::uint32_t stateChange, std::uint32_t scope,
                                 std::uint32_t hwProfile) override {
        SP_DEVINFO_DATA* info = known(device);
        if (info == nullptr) return false;
        SP_PROPCHANGE_PARAMS params{};
        // The header gives its own size here, while the call below takes the size of the whole
        // structure; the two must not be swapped.
        params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
        params.StateChange = stateChange;
        params.Scope = scope;
        params.HwProfile = hwProfile;
        return SetupDiSetClassInstallParamsW(set_, info, &params.ClassInstallHeader, sizeof(params)) != FALSE;
    }

    bool callClassInstaller(std::uint32_t installFunction, const DeviceInfoElement& device) override {
        SP_DEVINFO_DATA* info = known(device);
        if (info == nullptr) return false;
        return SetupDiCallClassInstaller(installFunction, set_, info) != FALSE;
    }

private:
    DeviceInfoElement remember(const SP_DEVINFO_DATA& info) {
        // Handing out the same device again overwrites its entry, so the map holds one record per
        // DevInst however often the set is walked.
        elements_[info.DevInst] = info;
        return DeviceInfoElement{fromGuid(info.ClassGuid), info.DevInst};
    }

    // SetupAPI finds an element of its set by a field of its own that the seam's element does not carry,
    // so the set keeps every element it handed out. One it never handed out is refused as Windows
    // refuses an element of another set.
    SP_DEVINFO_DATA* known(const DeviceInfoElement& device) {
        const auto found = elements_.find(device.devInst);
        if (found == elements_.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // The pointer stays good for as long as the set lives: std::map does not move its elements
        // when others are added, and nothing is erased.
        return &found->second;
    }

    HDEVINFO set_;
    std::map<std::uint32_t, SP_DEVINFO_DATA> elements_;
};

// Owns one reference to the loaded library. It looks up each function at the time of the call, so
// no function pointer outlives the library.
class Win32ConfigManager final : public ConfigManager {
public:
    explicit Win32ConfigManager(HMODULE library) : library_(library) {}
    ~Win32ConfigManager() override {
        keepingLastError([this] { FreeLibrary(library_); });
    }
    Win32ConfigManager(const Win32ConfigManager&) = delete;
    Win32ConfigManager& operator=(const Win32ConfigManager&) = delete;

    // An empty result means that the library lacks the function; otherwise the CONFIGRET code is
    // passed on, failures included. These codes are returned directly, not through the last error.
    std::optional<std::uint32_t> locateDevNode(std::uint32_t& devInst, const std::wstring& deviceId,
                                               std::uint32_t flags) override {
        using LocateDevNodeFn = CONFIGRET(WINAPI*)(PDEVINST, DEVINSTID_W, ULONG);
        const auto locate = procAddress<LocateDevNodeFn>(library_, "CM_Locate_DevNodeW");
        if (locate == nullptr) return std::nullopt;
        // The id parameter is not const in the declaration, so it gets a copy of its own.
        std::wstring id = deviceId;
        DEVINST node = 0;
        // A null id asks for the root of the device tree, so an empty string stands for the root.
        const CONFIGRET result = locate(&node, id.empty() ? nullptr : id.data(), flags);
        // The caller's value is left alone when the node is not found.
        if (result == CR_SUCCESS) devInst = node;
        return result;
    }

    std::optional<std::uint32_t> reenumerateDevNode(std::uint32_t devInst, std::uint32_t flags) override {
        using ReenumerateDevNodeFn = CONFIGRET(WINAPI*)(DEVINST, ULONG);
        const auto reenumerate = procAddress<ReenumerateDevNodeFn>(library_, "CM_Reenumerate_DevNode");
        // As in locateDevNode, a missing function is kept apart from a code that the function
        // itself returned.
        if (reenumerate == nullptr) return std::nullopt;
        return reenumerate(devInst, flags);
    }

private:
    HMODULE library_;
};

}  // namespace

std::unique_ptr<DeviceInfoSet> Win32PlugAndPlay::classDevices(const Guid* classGuid, const std::wstring& enumerator,
                                                              std::uint32_t flags) {
    GUID cls{};
    if (classGuid != nullptr) cls = toGuid(*classGuid);
    // A missing class is passed as null and not as the zeroed `cls`, which SetupAPI would take for
    // a class to filter by. An empty enumerator likewise means no filter.
    const HDEVINFO set = SetupDiGetClassDevsW(classGuid != nullptr ? &cls : nullptr,
                                              enumerator.empty() ? nullptr : enumerator.c_str(), nullptr, flags);
    // SetupAPI reports failure here with INVALID_HANDLE_VALUE, not null. Checking first means that
    // the set object only ever owns a real list.
    if (set == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32DeviceInfoSet>(set);
}

std::unique_ptr<ConfigManager> Win32PlugAndPlay::loadConfigManager() {
    const HMODULE library = LoadLibraryW(L"cfgmgr32.dll");
    if (library == nullptr) return nullptr;
    // The reference gained from LoadLibraryW passes to the object, which frees it in its
    // destructor.
    return std::make_unique<Win32ConfigManager>(library);
}

}  // namespace os::win32
