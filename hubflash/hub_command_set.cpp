#include "hubflash/hub_command_set.h"

#include "hubflash/vlmrfilter.h"
#include "hubflash/vlmrfilter_contract.h"

namespace hubflash {
namespace {

// What an operation gives that its hub's set does not have: the legacy set has no flash reads and no
// reset; a hub that answered neither set is sent nothing.
constexpr int kNotInLegacySet = -12;
constexpr int kNoRequest = -1;

class CurrentCommandSet final : public HubCommandSet {
public:
    int registerAccess(CVLMRFILTER0& filter, os::DeviceHandle hub, std::uint16_t address, std::uint8_t* data,
                       bool write) const override {
        return filter.RegisterReadWriteCmd(hub, address, data, 1, write, 0);
    }
    int download(CVLMRFILTER0& filter, os::DeviceHandle hub, const std::uint8_t* data, std::uint32_t size,
                 std::uint8_t request, std::uint8_t image) const override {
        return filter.DownLoadCMD(hub, data, size, request, image);
    }
    int flashReadRefusal() const override { return 0; }
    int resetRefusal() const override { return 0; }
};

// Word by word through the basic request; its download knows no image (the hub writes image 0).
class LegacyCommandSet final : public HubCommandSet {
public:
    int registerAccess(CVLMRFILTER0& filter, os::DeviceHandle hub, std::uint16_t address, std::uint8_t* data,
                       bool write) const override {
        return filter.RegisterReadWriteCmdOld(hub, data, 1, address, write);
    }
    int download(CVLMRFILTER0& filter, os::DeviceHandle hub, const std::uint8_t* data, std::uint32_t size,
                 std::uint8_t request, std::uint8_t) const override {
        return filter.DownLoadCMDOld(hub, data, size, request);
    }
    int flashReadRefusal() const override { return kNotInLegacySet; }
    int resetRefusal() const override { return kNotInLegacySet; }
};

class NoCommandSet final : public HubCommandSet {
public:
    int registerAccess(CVLMRFILTER0&, os::DeviceHandle, std::uint16_t, std::uint8_t*, bool) const override {
        return kNoRequest;
    }
    int download(CVLMRFILTER0&, os::DeviceHandle, const std::uint8_t*, std::uint32_t, std::uint8_t,
                 std::uint8_t) const override {
        return kNoRequest;
    }
    int flashReadRefusal() const override { return kNoRequest; }
    // The reset is refused as to a legacy hub: it asks for the current set alone.
    int resetRefusal() const override { return kNotInLegacySet; }
};

}  // namespace

const HubCommandSet& CommandSetOf(std::int32_t iCommandSet) {
    static const CurrentCommandSet current;
    static const LegacyCommandSet legacy;
    static const NoCommandSet none;
    switch (iCommandSet) {
    case kCommandSetCurrent:
        return current;
    case kCommandSetLegacy:
        return legacy;
    default:
        return none;
    }
}

}  // namespace hubflash
