// Plug and Play: the device-information sets of SetupAPI, the device properties in the registry, the
// class installer's property change, and the configuration manager's rescan. The calls keep Windows'
// shape (a set, elements of it, interfaces of a class, properties by number) so that the programs follow
// the same steps on both platforms and the Windows adapter stays thin.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "os/guid.h"
#include "os/types.h"

namespace os {

// SetupDiGetClassDevsW flags.
enum : std::uint32_t {
    kDigcfDefault = 0x01,
    kDigcfPresent = 0x02,
    kDigcfAllClasses = 0x04,
    kDigcfProfile = 0x08,
    kDigcfDeviceInterface = 0x10,
};

// Device registry properties (SPDRP_...).
enum : std::uint32_t {
    kSpdrpDeviceDesc = 0x00,
    kSpdrpHardwareId = 0x01,
    kSpdrpCompatibleIds = 0x02,
    kSpdrpService = 0x04,
    kSpdrpClass = 0x07,
    kSpdrpClassGuid = 0x08,
    kSpdrpDriver = 0x09,
    kSpdrpMfg = 0x0B,
    kSpdrpFriendlyName = 0x0C,
    kSpdrpLocationInformation = 0x0D,
    kSpdrpPhysicalDeviceObjectName = 0x0E,
    kSpdrpUpperFilters = 0x11,
    kSpdrpEnumeratorName = 0x16,
};

// Registry types a property arrives in (REG_NONE has no data).
enum : std::uint32_t { kRegNone = 0 };

// Class installer functions and the property-change parameters (SP_PROPCHANGE_PARAMS).
enum : std::uint32_t {
    kDifPropertyChange = 0x12,
    kDicsEnable = 1,
    kDicsDisable = 2,
    kDicsPropChange = 3,
    kDicsStart = 4,
    kDicsStop = 5,
    kDicsFlagGlobal = 1,
    kDicsFlagConfigSpecific = 2,
};

// Configuration manager results and flags.
enum : std::uint32_t {
    kCrSuccess = 0,
    kCrNoSuchDevnode = 0x0D,
    kCmLocateDevnodeNormal = 0,
    kCmReenumerateNormal = 0,
};

// One device of a set (SP_DEVINFO_DATA): its setup class and its device instance handle.
struct DeviceInfoElement {
    Guid classGuid;
    std::uint32_t devInst = 0;
};

// One device interface of a set (SP_DEVICE_INTERFACE_DATA). `reserved` lets the adapter find it again.
struct DeviceInterfaceElement {
    Guid interfaceClass;
    std::uint32_t flags = 0;  // SPINT_ACTIVE (1) for a present interface
    std::uintptr_t reserved = 0;
};

// A device-information set; destroying it destroys the set (SetupDiDestroyDeviceInfoList). Every call
// answers false with lastError() set on failure, as SetupAPI does.
class DeviceInfoSet {
public:
    virtual ~DeviceInfoSet() = default;

    // SetupDiEnumDeviceInterfaces(set, no element, class, index): kErrorNoMoreItems past the last one.
    virtual bool enumInterface(const Guid& interfaceClass, std::uint32_t index, DeviceInterfaceElement& out) = 0;
    // SetupDiGetDeviceInterfaceDetailW: the interface's device path and the element of its device.
    virtual bool interfaceDetail(const DeviceInterfaceElement& iface, std::wstring& devicePath,
                                 DeviceInfoElement& device) = 0;
    // SetupDiEnumDeviceInfo: kErrorNoMoreItems past the last one.
    virtual bool enumDevice(std::uint32_t index, DeviceInfoElement& out) = 0;
    // SetupDiGetDeviceRegistryPropertyW into `capacity` bytes: `required` always receives the size the
    // property needs; kErrorInsufficientBuffer when it does not fit (nothing copied), kErrorInvalidData
    // when the device has no such property.
    virtual bool registryProperty(const DeviceInfoElement& device, std::uint32_t property, std::uint32_t& type,
                                  Bytes& data, std::uint32_t capacity, std::uint32_t& required) = 0;
    // SetupDiGetDeviceInstanceIdW.
    virtual bool instanceId(const DeviceInfoElement& device, std::wstring& out) = 0;
    // SetupDiGetDeviceInfoListDetailW: the set's class and the machine it belongs to (empty: this one).
    virtual bool listDetail(Guid& classGuid, std::wstring& remoteMachine) = 0;
    // SetupDiSetClassInstallParamsW with SP_PROPCHANGE_PARAMS {DIF_PROPERTYCHANGE, state, scope, profile}.
    virtual bool setPropertyChangeParams(const DeviceInfoElement& device, std::uint32_t stateChange,
                                         std::uint32_t scope, std::uint32_t hwProfile) = 0;
    // SetupDiCallClassInstaller(function, set, element).
    virtual bool callClassInstaller(std::uint32_t installFunction, const DeviceInfoElement& device) = 0;
};

// The configuration manager library ("cfgmgr32.dll") while it is loaded; the library is freed with the
// object. A function the library lacks answers nullopt (its look-up failed, lastError() tells why).
class ConfigManager {
public:
    virtual ~ConfigManager() = default;
    // CM_Locate_DevNodeW; an empty device id names the root of the device tree.
    virtual std::optional<std::uint32_t> locateDevNode(std::uint32_t& devInst, const std::wstring& deviceId,
                                                       std::uint32_t flags) = 0;
    // CM_Reenumerate_DevNode: Plug and Play looks for changes below the node. It returns once the request
    // is accepted; what it finds arrives later.
    virtual std::optional<std::uint32_t> reenumerateDevNode(std::uint32_t devInst, std::uint32_t flags) = 0;
};

class PlugAndPlay {
public:
    virtual ~PlugAndPlay() = default;
    // SetupDiGetClassDevsW(class or none, enumerator or empty, no window, flags); nullptr with lastError()
    // when the set cannot be built.
    virtual std::unique_ptr<DeviceInfoSet> classDevices(const Guid* classGuid, const std::wstring& enumerator,
                                                        std::uint32_t flags) = 0;
    // LoadLibrary("cfgmgr32.dll"); nullptr with lastError() when it cannot be loaded.
    virtual std::unique_ptr<ConfigManager> loadConfigManager() = 0;
};

}  // namespace os
