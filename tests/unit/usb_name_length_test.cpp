// The bridge updater's names of USB hubs and host controllers: a name structure is asked for twice, first
// for its length. A reply that asks for more than any USB stack gives is not believed: no second request,
// no buffer of that size, no name.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "common/byte_order.h"
#include "common/usb_contract.h"
#include "storflash/usb_name.h"
#include "tests/support/fake_system.h"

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
        fakes::FakeSystem system;
        const std::size_t lengthAt = request.port ? 4 : 0;
        const std::size_t textAt = request.port ? 8 : 4;
        int requests = 0;
        std::size_t largestReply = 0;
        system.deviceTable.add(L"\\\\.\\HUB", [&](std::uint32_t code, const os::Bytes&, os::Bytes& reply) {
            ++requests;
            EXPECT_EQ(code, request.code);
            largestReply = std::max(largestReply, reply.size());
            if (reply.size() < textAt + 2) return os::IoControlResult{};
            common::PutLe32(reply.data() + lengthAt, c.actualLength);
            // A name of one character, "X", where the whole structure was given room.
            if (reply.size() >= c.actualLength) reply[textAt] = 'X';
            return os::IoControlResult{os::IoControlResult::Status::Completed, 0,
                                       static_cast<std::uint32_t>(reply.size())};
        });
        os::ScopedDevice hub = os::ScopedDevice::open(system.devices(), L"\\\\.\\HUB", {});
        ASSERT_TRUE(hub.valid());

        const std::wstring name = storflash::ReadUsbName(system.devices(), hub.get(), request.code, request.port);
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

}  // namespace
