// The walk of the USB tree that every program shares: the present USB host controllers in Plug and Play's
// order, the root hub of each, and every hub below it, however deep, port by port. The walk reads what
// each port holds and hands it to the program's visitor, which decides what to do with it and whether to
// walk on below a hub there; the visitor also says, in the program's own words, what failed. What the
// programs do in their own ways of walking is the walk's form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/usb_ioctl.h"
#include "os/devices.h"
#include "os/pnp.h"
#include "os/system.h"

namespace common {

// A host controller as the walk lists it.
struct UsbHostController {
    std::wstring path;         // its interface path
    std::size_t index = 0;     // its place in the listing, counting those that could not be opened
    std::wstring description;  // what the visitor read for it when it was listed
    std::uint8_t bMakersOwn = 0;  // set by the visitor when it counts as one of the maker's own
};

// One port of a hub as the walk met it.
struct UsbPortVisit {
    os::DeviceHandle hub = 0;    // the hub whose port it is
    std::uint32_t port = 0;      // 1-based
    std::uint32_t portCount = 0;  // the hub's ports
    int depth = 0;               // the hub's depth: 0 for a root hub
    std::wstring hubName;        // the hub's name (for a root hub, the name its host controller gave)
    const UsbHostController* host = nullptr;  // the host controller at the root
    // The port's whole place: the ports from the root hub down to this one (this one last).
    std::vector<std::uint32_t> portChain;
    // Whether the connection information came back; when not, `connection` is zero but for its index.
    bool read = false;
    usb::ConnectionInformation connection;
};

// What the walk does after the visitor has seen a port.
struct UsbPortStep {
    enum class Kind { Next, Below, EndHub };
    Kind kind = Kind::Next;
    std::wstring hubName;  // Below: the name of the hub on the port, to be walked next

    static UsbPortStep next() { return {}; }
    static UsbPortStep below(std::wstring name) { return {Kind::Below, std::move(name)}; }
    static UsbPortStep endHub() { return {Kind::EndHub, {}}; }
};

// Why a hub was not walked.
enum class UsbHubFailure { RootHubNotOpened, RootHubNodeInformation, HubNotOpened, HubNodeInformation };

class UsbTreeVisitor {
public:
    virtual ~UsbTreeVisitor() = default;

    // The host controllers could not be listed at all.
    virtual void noHostControllerSet() {}
    // A host controller listed; the visitor may read what it needs of it into `host`. False ends the walk.
    virtual bool hostListed(os::DeviceInfoSet&, const os::DeviceInfoElement&, UsbHostController&) { return true; }
    // A listed host controller was opened, or could not be.
    virtual void hostOpened(const UsbHostController&, bool opened) {}
    // An allocation failed while the host controllers were listed: true when the visitor has dealt with it
    // and the walk ends; false lets the failure go on to the walk's caller.
    virtual bool listingOutOfMemory() { return false; }

    // The name of the host controller's root hub, opened as "\\.\" + name; nothing passes the host
    // controller over.
    virtual std::optional<std::wstring> rootHubName(os::DeviceHandle host, const UsbHostController& controller) = 0;
    // The walk of a host controller ended in an error.
    virtual void hostFailed(const UsbHostController&) {}

    // A hub whose ports are walked now.
    virtual void hubEntered(os::DeviceHandle hub, std::uint32_t portCount, int depth) {}
    // A hub that was not walked: its name and the path it was opened by.
    virtual void hubNotWalked(UsbHubFailure failure, const std::wstring& name, const std::wstring& path) {}
    // A port read (or not: see UsbPortVisit::read).
    virtual UsbPortStep port(const UsbPortVisit& visit) = 0;
    // An error ended the handling of a port (`connectionBlock`: no room for its connection information).
    // True goes on with the next port, false leaves the hub.
    virtual bool portFailed(const UsbPortVisit& visit, bool connectionBlock) { return true; }
};

// How a program walks.
struct UsbTreeForm {
    // How the host controllers are opened.
    os::DeviceOpenMode hostOpenMode;
    // Only this many host controllers are listed, in Plug and Play's order.
    std::size_t mostHostControllers = SIZE_MAX;
    // All listed host controllers are opened before the first is walked (and kept open until the end).
    bool openHostControllersFirst = false;
    // A host controller whose interface path cannot be read ends the walk; otherwise it is passed over.
    bool unreadPathEndsWalk = false;
    // The connection information: the _EX request first (the plain one only when it fails, whose speed
    // then reads 0), or the plain one alone; a block of this many bytes for each.
    bool connectionInformationEx = true;
    std::size_t connectionBlock = 0;
    // How a hub found on a port is opened: "\\?\%s" or "\\.\%s" with its name.
    const wchar_t* hubPathFormat = L"\\\\?\\%s";
};

// Host controllers and hubs are opened for writing, shared for writing, as the USB stack allows.
constexpr os::DeviceOpenMode kUsbHubOpenMode{os::kGenericWrite, os::kShareWrite, false};

// A hub's node information; false with lastError() when it cannot be had.
bool ReadNodeInformation(os::Devices& devices, os::DeviceHandle hub, usb::NodeInformation& out);

class UsbTreeWalk {
public:
    UsbTreeWalk(os::System& system, UsbTreeForm form) : system_(system), form_(form) {}

    // Walks every present host controller: true when at least one was listed and the listing was not ended
    // early.
    bool walk(UsbTreeVisitor& visitor);

private:
    struct Listed;
    void walkHost(UsbTreeVisitor& visitor, const UsbHostController& host, os::DeviceHandle handle);
    void walkHub(UsbTreeVisitor& visitor, const UsbHostController& host, os::DeviceHandle hub,
                 std::uint32_t portCount, int depth, const std::wstring& hubName);
    void walkBelow(UsbTreeVisitor& visitor, const UsbPortVisit& visit, const std::wstring& name);
    // Fills `visit.read` and `visit.connection`.
    void readConnection(UsbPortVisit& visit);

    os::System& system_;
    UsbTreeForm form_;
    // The ports from the root hub down to the hub walked now.
    std::vector<std::uint32_t> portChain_;
};

}  // namespace common
