// The installer's hub walk when memory runs out while it lists the host controllers: the walk ends there,
// the failure is logged and the person is told in a box, unless the run is silent.
#include <gtest/gtest.h>

#include <new>

#include "common/debug_log.h"
#include "common/system_helpers.h"
#include "hubsetup/hub_power_walk.h"
#include "os/ui.h"
#include "tests/support/empty_device_info_set.h"
#include "tests/support/forwarding_system.h"
#include "tests/support/simulated_pc.h"

namespace {

// Two host controllers; reading an interface's detail fails as an allocation of its detail buffer does.
class OutOfMemorySet : public tests::EmptyDeviceInfoSet {
public:
    explicit OutOfMemorySet(int& detailReads) : detailReads_(detailReads) {}
    bool enumInterface(const os::Guid& interfaceClass, std::uint32_t index, os::DeviceInterfaceElement& out) override {
        if (index >= 2) return false;
        out = {interfaceClass, 1, index};
        return true;
    }
    bool interfaceDetail(const os::DeviceInterfaceElement&, std::wstring&, os::DeviceInfoElement&) override {
        ++detailReads_;
        throw std::bad_alloc();
    }

private:
    int& detailReads_;
};

class OutOfMemoryPnp : public os::PlugAndPlay {
public:
    std::unique_ptr<os::DeviceInfoSet> classDevices(const os::Guid*, const std::wstring&, std::uint32_t) override {
        return std::make_unique<OutOfMemorySet>(detailReads);
    }
    std::unique_ptr<os::ConfigManager> loadConfigManager() override { return nullptr; }
    int detailReads = 0;
};

// The simulated PC whose plug-and-play lists run out of memory.
class OutOfMemorySystem : public tests::ForwardingSystem {
public:
    using ForwardingSystem::ForwardingSystem;
    os::PlugAndPlay& pnp() override { return outOfMemory; }
    OutOfMemoryPnp outOfMemory;
};

struct MemoryCase {
    const char* name;
    bool silent;
    bool boxShown;
};

class HubPowerWalkMemoryTest : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(HubPowerWalkMemoryTest, AFailedAllocationEndsTheWalkWithABoxUnlessSilent) {
    const MemoryCase& c = GetParam();
    tests::SimulatedPc pc;
    int detailReads = 0;
    pc.run([&](os::System& process) {
        OutOfMemorySystem system(process);
        common::DebugLog log(system);
        log.setLevel(common::kLogErrors);
        common::SystemHelpers helpers(system, log, "");
        hubsetup::HubPowerWalk(system, log, helpers, c.silent).switchOffMakersHubs();
        detailReads = system.outOfMemory.detailReads;
    });

    EXPECT_EQ(detailReads, 1);  // the second controller is not looked at
    EXPECT_NE(pc.debugText().find(L"Insufficient memory."), std::wstring::npos);
    const auto& boxes = pc.machine.boxes();
    ASSERT_EQ(boxes.size(), c.boxShown ? 1u : 0u);
    if (c.boxShown) {
        EXPECT_EQ(boxes[0].text, L"Insufficient memory.");
        EXPECT_EQ(boxes[0].caption, L"Error");
        EXPECT_EQ(boxes[0].flags, os::kMbOk);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HubPowerWalkMemoryTest,
                         ::testing::Values(MemoryCase{"Interactive", false, true}, MemoryCase{"Silent", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
