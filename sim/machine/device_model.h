// The one interface of the simulated PC's hardware models (hub controllers, storage bridges, USB host
// controllers with the tree behind them): how a scenario configures a model, how a saved machine keeps and
// restores it, how the report describes it, and how a device takes its place on a USB port.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/usb_contract.h"
#include "os/types.h"
#include "sim/machine/device.h"
#include "sim/adapter/pnp_manager.h"

namespace sim {

class Machine;

// Large binary parts of a model's state (flash images), saved as files beside the machine: by name.
using Blobs = std::map<std::string, os::Bytes>;

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // The scenario key the model is described under ("hub_controllers" ...) and the model's own id.
    virtual std::string kind() const = 0;
    virtual std::string id() const = 0;

    // Called once every model of the machine exists (a tree finds the devices it names, then the devices
    // present at power-on arrive).
    virtual void start(Machine& /*machine*/) {}

    // The description that the model's scenario reader reads back into the same model.
    virtual nlohmann::json configJson() const = 0;
    // What the model holds beyond its configuration, as of now; large parts go into `blobs`.
    virtual nlohmann::json stateJson(Blobs& blobs) = 0;
    // Takes over a saved state; throws std::runtime_error naming the fault when it does not fit.
    virtual void restoreState(const nlohmann::json& state, const Blobs& blobs) = 0;

    // What the model now holds, for people (one or more lines) and for the JSON run report.
    virtual std::string describe() = 0;
    virtual nlohmann::json report() = 0;

    // Adds faults written as the "faults" object of the model's scenario description to those it has;
    // throws std::runtime_error naming the fault, also for a model that takes no faults.
    virtual void addFaults(const nlohmann::json& faults);
    // The PC starts again after its power was off: the model is powered and starts from what it keeps
    // without power (a device boots from its flash), whatever was pending has passed, and every fault it
    // was given is left behind.
    virtual void restartPc() {}
};

inline void DeviceModel::addFaults(const nlohmann::json& /*faults*/) {
    throw std::runtime_error(kind() + " " + id() + ": takes no faults");
}

// What a USB device tells the hub it is attached to. A device may present more than one function on the
// bus (a hub controller's USB 3.0 and USB 2.0 sides): `function` names which.
struct UsbDeviceView {
    os::Bytes deviceDescriptor;         // 18 bytes
    os::Bytes configurationDescriptor;  // the whole configuration, interfaces and endpoints included
    std::uint8_t speed = 2;             // USB_DEVICE_SPEED
    bool isHub = false;
    std::uint8_t portCount = 0;         // a hub's downstream ports
    // The configuration its function driver selected; 0 while no driver has started for it.
    std::uint8_t configurationValue = 1;
    std::wstring description;           // the device description Windows gives it
    std::wstring service;               // the function driver's service name
    std::vector<std::wstring> compatibleIds;
};

// A device descriptor with one configuration: endpoint 0 takes packets of 512 bytes (given as 9, a power
// of two) from USB 3.0 on, else 64; the string indexes 1 to 3 are set where the device has the string.
inline os::Bytes UsbDeviceDescriptor(std::uint16_t bcdUSB, std::uint8_t deviceClass, std::uint8_t deviceProtocol,
                                     std::uint16_t vendorId, std::uint16_t productId, std::uint16_t bcdDevice,
                                     const std::map<int, std::wstring>& strings) {
    os::Bytes d(common::usb::kDeviceDescriptorSize, 0);
    d[0] = common::usb::kDeviceDescriptorSize;
    d[1] = common::usb::USB_DEVICE_DESCRIPTOR_TYPE;
    common::PutLe16(&d[2], bcdUSB);
    d[4] = deviceClass;
    d[6] = deviceProtocol;
    d[7] = bcdUSB >= 0x0300 ? 9 : 64;
    common::PutLe16(&d[8], vendorId);
    common::PutLe16(&d[10], productId);
    common::PutLe16(&d[12], bcdDevice);
    for (int i = 1; i <= 3; ++i) d[13 + i] = strings.count(i) ? static_cast<std::uint8_t>(i) : 0;
    d[17] = 1;
    return d;
}

// What a device function sees of its place on the bus while it is there.
class UsbPortContext {
public:
    virtual ~UsbPortContext() = default;
    virtual Machine& machine() = 0;
    // The function's device node.
    virtual std::uint32_t devInst() const = 0;
    virtual std::wstring pdoName() const = 0;
    // Publishes another device object (a filter driver's, a disk's) that goes when the function goes.
    virtual void publish(const std::wstring& name, std::shared_ptr<Device> device) = 0;
    // Presents a device node below the function (the disk a storage function brings); it goes with it.
    virtual std::uint32_t addChild(DevNodeSpec spec) = 0;
    // How often the host controller above has been restarted since the machine was loaded.
    virtual std::uint32_t hostControllerRestarts() const = 0;
};

// A model that sits on USB ports.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // Whether the function is on the bus (attached, powered, not restarting).
    virtual bool onBus(int function) = 0;
    // Whether the device has its power (a power loss that a fault caused has not ended); the devices behind
    // a hub without power are off the bus.
    virtual bool powered() { return true; }
    virtual UsbDeviceView view(int function) = 0;
    // A GET_DESCRIPTOR control request for a string (index 0: the language list); nothing: the device
    // stalls it.
    virtual std::optional<os::Bytes> stringDescriptor(int function, std::uint8_t index, std::uint16_t language) = 0;
    // The function has arrived at its port (its device node exists): it may publish further device
    // objects and present child devices through the context. `context` stays valid until departed().
    virtual void arrived(int /*function*/, UsbPortContext& /*context*/) {}
    // The function has left the bus, or lost its link because the hub above it left or its stack was
    // restarted: whatever it published is withdrawn already, transfers in progress end.
    virtual void departed(int /*function*/) {}

    // The trees that hold the device's functions are told when the device comes and goes on its own, so
    // that they add and remove its device nodes.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void busChanged(UsbDevice& device) = 0;
    };
    void addListener(Listener* listener) {
        if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
    }
    void removeListener(Listener* listener) {
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    }

protected:
    void busChanged() {
        const auto listeners = listeners_;
        for (Listener* l : listeners) l->busChanged(*this);
    }

private:
    std::vector<Listener*> listeners_;
};

}  // namespace sim
