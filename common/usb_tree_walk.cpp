/*
 * Lists the host controllers and walks their hubs depth first, calling the visitor at each stage.
 * walk opens a controller, walkHost opens its root hub, and walkHub goes through the ports; where
 * the visitor answers Below, walkBelow opens that hub and calls walkHub again. The port chain is a
 * member shared by all levels of this recursion, so one UsbTreeWalk can do only one walk at a
 * time. Visitor calls about a failed open or request come straight after it, while the last error
 * still belongs to it.
 */
#include "common/usb_tree_walk.h"

#include <exception>
#include <memory>
#include <new>

#include "common/wformat.h"
#include "os/guid.h"

namespace common {
namespace {

bool Completed(const os::IoControlResult& result) { return result.status == os::IoControlResult::Status::Completed; }

}  // namespace

// On failure `out` keeps what it held before.
bool ReadNodeInformation(os::Devices& devices, os::DeviceHandle hub, usb::NodeInformation& out) {
    os::Bytes info = usb::NodeInformationBuffer();
    if (!Completed(devices.ioControl(hub, usb::IOCTL_USB_GET_NODE_INFORMATION, info, info))) return false;
    out = usb::ParseNodeInformation(info);
    return true;
}

struct UsbTreeWalk::Listed {
    UsbHostController host;
    os::ScopedDevice handle;
};

bool UsbTreeWalk::walk(UsbTreeVisitor& visitor) {
    const os::Guid hostClass = os::GuidOf(usb::GUID_DEVINTERFACE_USB_HOST_CONTROLLER);
    std::unique_ptr<os::DeviceInfoSet> set =
        system_.pnp().classDevices(&hostClass, L"", os::kDigcfPresent | os::kDigcfDeviceInterface);
    if (!set) {
        visitor.noHostControllerSet();
        return false;
    }
    try {
        std::vector<Listed> opened;
        std::size_t listed = 0;
        // The limit is on controllers listed, not on interfaces enumerated: one passed over for an
        // unreadable path uses up an index but no place in the count.
        for (std::uint32_t index = 0; listed < form_.mostHostControllers; ++index) {
            os::DeviceInterfaceElement iface;
            if (!set->enumInterface(hostClass, index, iface)) break;
            UsbHostController host;
            os::DeviceInfoElement device;
            if (!set->interfaceDetail(iface, host.path, device)) {
                if (form_.unreadPathEndsWalk) return false;
                continue;
            }
            // Set before hostListed so that the visitor sees the final index; the count goes up
            // only once the visitor has accepted the controller.
            host.index = listed;
            if (!visitor.hostListed(*set, device, host)) return false;
            ++listed;
            os::ScopedDevice handle = os::ScopedDevice::open(system_.devices(), host.path, form_.hostOpenMode);
            visitor.hostOpened(host, handle.valid());
            if (form_.openHostControllersFirst) {
                // `host` and `handle` are moved from here, so this branch must not use them
                // afterwards. The walk itself waits for the loop below.
                opened.push_back(Listed{std::move(host), std::move(handle)});
            } else if (handle.valid()) {
                walkHost(visitor, host, handle.get());
            }
        }
        // Visits keep a pointer to the host inside `opened`, which holds because the vector no
        // longer grows once this loop runs.
        for (const Listed& each : opened) {
            if (each.handle.valid()) walkHost(visitor, each.host, each.handle.get());
        }
        return listed > 0;
    } catch (const std::bad_alloc&) {
        if (!visitor.listingOutOfMemory()) throw;
        return false;
    }
}

void UsbTreeWalk::walkHost(UsbTreeVisitor& visitor, const UsbHostController& host, os::DeviceHandle handle) {
    // An error in one controller's walk is reported and ends here, so the next controller is still
    // walked.
    try {
        const std::optional<std::wstring> root = visitor.rootHubName(handle, host);
        if (!root) return;
        const std::wstring path = FormatWide(L"\\\\.\\%s", *root);
        os::ScopedDevice rootHub = os::ScopedDevice::open(system_.devices(), path, kUsbHubOpenMode);
        if (!rootHub.valid()) {
            visitor.hubNotWalked(UsbHubFailure::RootHubNotOpened, *root, path);
            return;
        }
        usb::NodeInformation node;
        if (!ReadNodeInformation(system_.devices(), rootHub.get(), node)) {
            visitor.hubNotWalked(UsbHubFailure::RootHubNodeInformation, *root, path);
            return;
        }
        // Each root hub starts with an empty chain, as its own ports are the first entries.
        portChain_.clear();
        walkHub(visitor, host, rootHub.get(), node.bNumberOfPorts, 0, *root);
    } catch (const std::exception&) {
        visitor.hostFailed(host);
    }
}

void UsbTreeWalk::walkHub(UsbTreeVisitor& visitor, const UsbHostController& host, os::DeviceHandle hub,
                          std::uint32_t portCount, int depth, const std::wstring& hubName) {
    visitor.hubEntered(hub, portCount, depth);
    for (std::uint32_t port = 1; port <= portCount; ++port) {
        UsbPortVisit visit;
        visit.hub = hub;
        visit.port = port;
        visit.portCount = portCount;
        visit.depth = depth;
        visit.hubName = hubName;
        visit.host = &host;
        try {
            visit.portChain = portChain_;
            visit.portChain.push_back(port);
            // The inner try covers the connection request alone, so that the visitor can tell a
            // lack of room for its block from any other error, which goes to the outer catch.
            try {
                readConnection(visit);
            } catch (const std::bad_alloc&) {
                if (!visitor.portFailed(visit, true)) return;
                continue;
            }
            const UsbPortStep step = visitor.port(visit);
            // Leaves this hub only: the walk returns to the hub above and goes on with its next
            // port.
            if (step.kind == UsbPortStep::Kind::EndHub) return;
            if (step.kind == UsbPortStep::Kind::Below) walkBelow(visitor, visit, step.hubName);
        } catch (const std::exception&) {
            if (!visitor.portFailed(visit, false)) return;
        }
    }
}

void UsbTreeWalk::walkBelow(UsbTreeVisitor& visitor, const UsbPortVisit& visit, const std::wstring& name) {
    const std::wstring path = FormatWide(form_.hubPathFormat, name);
    os::ScopedDevice below = os::ScopedDevice::open(system_.devices(), path, kUsbHubOpenMode);
    if (!below.valid()) {
        visitor.hubNotWalked(UsbHubFailure::HubNotOpened, name, path);
        return;
    }
    usb::NodeInformation node;
    if (!ReadNodeInformation(system_.devices(), below.get(), node)) {
        visitor.hubNotWalked(UsbHubFailure::HubNodeInformation, name, path);
        return;
    }
    // The chain must hold this port before the ports below are visited. For port 3 of a hub on
    // root port 2, the chain is {2} and the visit's own copy is {2, 3}, at depth 1. The handle
    // `below` stays open until that whole subtree is done.
    portChain_.push_back(visit.port);
    walkHub(visitor, *visit.host, below.get(), node.bNumberOfPorts, visit.depth + 1, name);
    portChain_.pop_back();
}

void UsbTreeWalk::readConnection(UsbPortVisit& visit) {
    os::Bytes block = usb::ConnectionInformationBuffer(visit.port, form_.connectionBlock);
    if (form_.connectionInformationEx) {
        if (Completed(system_.devices().ioControl(visit.hub, usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, block,
                                                  block))) {
            visit.read = true;
            visit.connection = usb::ParseConnectionInformation(block);
            return;
        }
        // The block served as the output of the failed request too, so the plain request gets a
        // fresh one with the port number set again.
        block = usb::ConnectionInformationBuffer(visit.port, form_.connectionBlock);
    }
    visit.read =
        Completed(system_.devices().ioControl(visit.hub, usb::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, block, block));
    if (!visit.read) {
        visit.connection = usb::ConnectionInformation{};
        visit.connection.connectionIndex = visit.port;
        return;
    }
    visit.connection = usb::ParseConnectionInformation(block);
    if (form_.connectionInformationEx) visit.connection.speed = 0;  // the plain form's byte there is LowSpeed
}

}  // namespace common
