// Small machines for tests of the simulated devices: the filter driver installed, and hub controllers set
// on the root hub of one USB host controller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "os/registry.h"
#include "sim/devices/hub_controller.h"
#include "sim/machine/machine.h"
#include "sim/adapter/registry_store.h"
#include "sim/devices/usb_tree.h"

namespace tests {

inline const wchar_t kUsbClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}";

// VLMRFILTER registered as an upper filter of the USB class, with its file in place.
inline void InstallFilterDriver(sim::Machine& machine) {
    machine.registry().createKey(kUsbClassKey);
    machine.registry().set(kUsbClassKey, L"UpperFilters", os::kRegMultiSz, sim::RegistryStore::MultiText({L"VLMRFILTER"}));
    const std::wstring file = machine.os().windowsDir + L"\\System32\\drivers\\vlmrufdriver.sys";
    machine.files().ensureParents(file);
    std::uint32_t error = 0;
    machine.files().write(file, {'M', 'Z'}, false, error);
}

// One host controller whose root hub holds the hubs' sides: hub k's USB 3.0 side on port 2k+1 and its
// USB 2.0 side on port 2k+2. With the root hub arriving first at power-on, hub k's sides get the physical
// device objects USBPDO-(2k+1) and USBPDO-(2k+2); after one restart of a single hub, USBPDO-3 and -4.
inline std::shared_ptr<sim::UsbHostController> PlaceOnRootHub(sim::Machine& machine,
                                                               const std::vector<std::string>& hubIds) {
    sim::UsbHostControllerConfig config;
    config.id = "xhci";
    config.rootPorts = static_cast<std::uint8_t>(std::max<std::size_t>(4, 2 * hubIds.size()));
    for (std::size_t k = 0; k < hubIds.size(); ++k) {
        for (int side : {0, 1}) {
            sim::UsbNodeConfig node;
            node.kind = sim::UsbNodeConfig::Kind::Model;
            node.modelId = hubIds[k];
            node.function = side;
            config.ports[static_cast<int>(2 * k + 1 + side)] = node;
        }
    }
    auto controller = std::make_shared<sim::UsbHostController>(machine, config);
    machine.addModel(controller);
    return controller;
}

}  // namespace tests
