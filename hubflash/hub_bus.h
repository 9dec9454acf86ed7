// HubBus: what the hub device object (CVlmrUSBDev2K) asks of the machine around it while it opens the hub
// list and works on a hub. The Utility object of the run is the one HubBus; the device object is given it
// and never reaches further.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "hubflash/hub_tables.h"
#include "os/devices.h"

namespace hubflash {

class HubBus {
public:
    virtual ~HubBus() = default;

    // Walks the USB topology; every target hub met is registered into the device object's topology table.
    virtual int GetDeviceList() = 0;
    // Finds record.DeviceObjectName for record.DriverName; 0 when found.
    virtual int GetObjecNameFromDriverName(DRIVER_INFO& record, std::uint8_t wait) = 0;
    // Restarts the USB host controller with this description.
    virtual void vChangeHostState(const std::wstring& strHostControllerName) = 0;
    // The present hub interfaces whose name begins with info.strHubName, each restarted with `bRestart`.
    virtual std::uint8_t ucGetHWId(const HubPowerInfo& info, std::array<std::wstring, kMaxHubInterfaces>& list,
                                   bool bRestart) = 0;
    virtual bool bScanForHardwaeChanges() = 0;
    // The identity marks (1 marked, 0 not, 0xFF read failure, 0xFE invalid handle; the mark character).
    virtual std::uint8_t bIsSignatureMarked(os::DeviceHandle handle) = 0;
    virtual std::uint8_t ucGetSignatureMarked(os::DeviceHandle handle, std::uint8_t image[4]) = 0;
    virtual int WriteSignatureWORD(os::DeviceHandle handle, std::uint16_t value) = 0;
    virtual int MarkSignatureforIdentify(os::DeviceHandle handle, std::uint8_t character) = 0;
    // Polls the erase-status register until it reads `ucTargetValue`; false on failure or stop.
    virtual bool PollingRegStatus(os::DeviceHandle handle, std::uint8_t ucTargetValue) = 0;
    // Whether the file exists (mode 0: nothing shown).
    virtual bool vCheckFilePathExists(int mode, const std::wstring& strFilePath) = 0;
};

}  // namespace hubflash
