// The names of USB hubs and host controllers that every walk reads: a name structure is asked for twice,
// first for its length. A reply that asks for more than any USB stack gives is not believed: no second
// request, no buffer of that size, no name. Nor is one that asks for no more than the first structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "common/byte_order.h"
#include "common/usb_contract.h"
#include "common/usb_name.h"
#include "tests/support/simulated_pc.h"

namespace {

namespace usb = common::usb;

struct NameCase {
    const char* name;
    std::uint32_t actualLength;  // what the probe's reply asks for
    bool answered;               // a second request is made and its name read
};

struct Request {
    const char* name;
    std::uint32_t code;
    std::optional<std::uint32_t> port;
};

const Request kRequests[] = {
    {"RootHubName", usb::IOCTL_USB_GET_ROOT_HUB_NAME, std::nullopt},
    {"HcdDriverKeyName", usb::IOCTL_USB_GET_HCD_DRIVERKEY_NAME, std::nullopt},
    {"ExternalHubName", usb::IOCTL_USB_GET_NODE_CONNECTION_NAME, 3},
    {"DriverKeyName", usb::IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, 3},
};

class UsbNameLengthTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(UsbNameLengthTest, OnlyALengthAUsbStackCanGiveIsAskedFor) {
    const NameCase& c = GetParam();
    for (const Request& request : kRequests) {
        SCOPED_TRACE(request.name);
        tests::SimulatedPc pc;
        const std::size_t lengthAt = request.port ? 4 : 0;
        const std::size_t textAt = request.port ? 8 : 4;
        int requests = 0;
        std::size_t largestReply = 0;
        pc.machine.addDevice(L"\\\\.\\HUB", std::make_shared<tests::FunctionDevice>([&](std::uint32_t code, const os::Bytes&,
                                                                                        os::Bytes& reply) {
            ++requests;
            EXPECT_EQ(code, request.code);
            largestReply = std::max(largestReply, reply.size());
            if (reply.size() < textAt + 2) return os::IoControlResult{};
            common::PutLe32(reply.data() + lengthAt, c.actualLength);
            // A name of one character, "X", where the whole structure was given room.
            if (reply.size() >= c.actualLength) reply[textAt] = 'X';
            return os::IoControlResult{os::IoControlResult::Status::Completed, 0,
                                       static_cast<std::uint32_t>(reply.size())};
        }));
        const std::wstring name = pc.call([&](os::System& system) {
            os::ScopedDevice hub = os::ScopedDevice::open(system.devices(), L"\\\\.\\HUB", {});
            EXPECT_TRUE(hub.valid());
            return usb::ReadUsbName(system.devices(), hub.get(), request.code, request.port);
        });
        EXPECT_EQ(requests, c.answered ? 2 : 1);
        EXPECT_LE(largestReply, std::max<std::size_t>(usb::kLongestNameStructure, 16));
        EXPECT_EQ(name.empty(), !c.answered);
        if (c.answered) {
            EXPECT_EQ(name.substr(0, 1), L"X");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbNameLengthTest,
                         ::testing::Values(NameCase{"AShortName", 12, true},
                                           NameCase{"TheLongestAStackGives", 0xFFFF, true},
                                           NameCase{"OneMore", 0x10000, false},
                                           NameCase{"NearlyFourGigabytes", 0xFFFFFFF0u, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a name read ends, which the walks' log lines tell apart: the length asked for against the size of
// the first structure (6 bytes without a port, 10 with one) and the longest a stack gives.
struct StepCase {
    const char* name;
    int lengthOverProbe;  // the length the probe's reply asks for, as bytes over the probe's own size
    bool probeFails;
    bool readFails;
    usb::NameStep step;
};

// Where a request's structure holds the length and the text, and the size of its first request.
struct Layout {
    std::size_t probeSize, lengthAt, textAt;
};
Layout LayoutOf(const Request& request) { return request.port ? Layout{10, 4, 8} : Layout{6, 0, 4}; }

class UsbNameStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(UsbNameStepTest, EachStepIsToldApart) {
    const StepCase& c = GetParam();
    for (const Request& request : kRequests) {
        SCOPED_TRACE(request.name);
        const Layout layout = LayoutOf(request);
        const auto actual = static_cast<std::uint32_t>(static_cast<int>(layout.probeSize) + c.lengthOverProbe);
        int requests = 0;
        tests::SimulatedPc pc;
        pc.machine.addDevice(L"\\\\.\\HUB", std::make_shared<tests::FunctionDevice>([&](std::uint32_t, const os::Bytes&,
                                                                                        os::Bytes& reply) {
            ++requests;
            const bool probe = reply.size() == layout.probeSize;
            if (probe ? c.probeFails : c.readFails) {
                return os::IoControlResult{os::IoControlResult::Status::Failed, os::kErrorGenFailure, 0};
            }
            common::PutLe32(reply.data() + layout.lengthAt, actual);
            if (!probe) reply[layout.textAt] = 'N';
            return os::IoControlResult{os::IoControlResult::Status::Completed, 0,
                                       static_cast<std::uint32_t>(reply.size())};
        }));
        const usb::NameRead read = pc.call([&](os::System& system) {
            os::ScopedDevice hub = os::ScopedDevice::open(system.devices(), L"\\\\.\\HUB", {});
            EXPECT_TRUE(hub.valid());
            return usb::ReadNameStructure(system.devices(), hub.get(), request.code, request.port);
        });
        EXPECT_EQ(read.step, c.step);
        EXPECT_EQ(read.actualLength, c.probeFails ? 0u : actual);
        EXPECT_EQ(read.name, c.step == usb::NameStep::Done ? std::wstring(L"N") : std::wstring());
        const bool asksAgain = c.step == usb::NameStep::Done || c.step == usb::NameStep::Read;
        EXPECT_EQ(requests, asksAgain ? 2 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbNameStepTest,
                         ::testing::Values(StepCase{"OneCharacterMore", 2, false, false, usb::NameStep::Done},
                                           StepCase{"OneByteMore", 1, false, false, usb::NameStep::Done},
                                           StepCase{"TheProbesOwnSize", 0, false, false, usb::NameStep::TooShort},
                                           StepCase{"Smaller", -2, false, false, usb::NameStep::TooShort},
                                           StepCase{"MoreThanAnyStackGives", 0x10000, false, false,
                                                    usb::NameStep::TooLong},
                                           StepCase{"ProbeFails", 2, true, false, usb::NameStep::Probe},
                                           StepCase{"SecondRequestFails", 2, false, true, usb::NameStep::Read}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
