// The identity mark in a hub controller's registers, as the requests that reach the filter device object
// show it: which registers are written, in which order, and how a mark is read back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "common/byte_order.h"
#include "hubflash/app.h"
#include "tests/support/simulated_pc.h"

namespace {

using Status = os::IoControlResult::Status;

// One recorded register request. For a write, value is the full 32-bit value sent; for a read it
// is the number of bytes asked for, so {false, 0x07FB, 4} means four bytes read from 0x07FB on.
struct Access {
    bool write;
    std::uint32_t address;
    std::uint32_t value;
};

// A filter device object backed by a plain register array, recording every register access.
class IdentityMarkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both mark registers start at 0xFF, which reads back as unmarked, while the rest of the
        // array starts at zero.
        registers[0x07FB] = 0xFF;
        registers[0x07FC] = 0xFF;
        // The request carries little-endian fields: the request code at byte 12, the value at 16
        // and the register address at 20. A request must therefore hold at least 24 bytes, since
        // its length is not checked here.
        auto answer = [this](std::uint32_t code, const os::Bytes& request, os::Bytes& reply) {
            // This comes before decoding and recording, so a request failed this way changes no
            // register and leaves no entry in accesses.
            if (failAll) return os::IoControlResult{Status::Failed, os::kErrorGenFailure, 0};
            const std::uint32_t requestCode = common::GetLe32(&request[12]);
            const std::uint32_t value = common::GetLe32(&request[16]);
            const std::uint32_t address = common::GetLe32(&request[20]);
            if (code == hubflash::IOCTL_VLMRFILTER_VENDOR_OUT && requestCode == hubflash::REQUEST_REG_WRITE) {
                accesses.push_back({true, address, value});
                // Just the low byte reaches the register, although accesses keeps the whole value.
                registers[address] = static_cast<std::uint8_t>(value);
                return os::IoControlResult{Status::Completed, 0, 0};
            }
            if (code == hubflash::IOCTL_VLMRFILTER_VENDOR_IN && requestCode == hubflash::REQUEST_REG_READ) {
                accesses.push_back({false, address, static_cast<std::uint32_t>(reply.size())});
                // The caller's reply size decides how many consecutive registers are copied, so
                // address plus that size must stay within the 0x10000 entries.
                for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = registers[address + i];
                return os::IoControlResult{Status::Completed, 0, static_cast<std::uint32_t>(reply.size())};
            }
            return os::IoControlResult{Status::Failed, os::kErrorInvalidFunction, 0};
        };
        pc.machine.addDevice(L"\\\\.\\USBPDO_70001", std::make_shared<tests::FunctionDevice>(answer));
    }

    // Runs `use` in HubFlash, a process of the machine, with a handle of the filter device object.
    void withDevice(const std::function<void(hubflash::CMyHubFlashApp&, os::DeviceHandle)>& use) {
        // The callback runs inside the process body, between open and close, so the handle must
        // not be kept after it returns.
        pc.run([&](os::System& system) {
            hubflash::CMyHubFlashApp app{system};
            const os::DeviceHandle handle = system.devices().open(L"\\\\.\\USBPDO_70001", hubflash::kFilterDeviceOpenMode);
            use(app, handle);
            system.devices().close(handle);
        });
    }

    tests::SimulatedPc pc;
    std::vector<std::uint8_t> registers = std::vector<std::uint8_t>(0x10000, 0);
    std::vector<Access> accesses;
    bool failAll = false;
};

TEST_F(IdentityMarkTest, MarkingClearsBothRegistersThenWritesTheMarkAndReadsItBack) {
    withDevice([&](hubflash::CMyHubFlashApp& app, os::DeviceHandle handle) {
        EXPECT_EQ(app.pUtility.MarkSignatureforIdentify(handle, '3'), 0);
        // The size check is fatal because the loop below indexes accesses. It also has to precede
        // the read-back calls further down, which append reads of their own.
        ASSERT_EQ(accesses.size(), 5u);
        const std::vector<std::tuple<bool, std::uint32_t, std::uint32_t>> expected = {
            {true, 0x07FB, 0xFF}, {true, 0x07FC, 0xFF}, {true, 0x07FB, 0x5A}, {true, 0x07FC, '3'}, {false, 0x07FB, 4}};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(std::make_tuple(accesses[i].write, accesses[i].address, accesses[i].value), expected[i]) << i;
        }
        std::uint8_t image[4] = {};
        // The mark is recognised from 0x5A in register 0x07FB, and its identifying character comes
        // from 0x07FC, here '3'.
        EXPECT_EQ(app.pUtility.bIsSignatureMarked(handle), 1);
        EXPECT_EQ(app.pUtility.ucGetSignatureMarked(handle, image), '3');
        EXPECT_EQ(image[0], 0x5A);
    });
}

TEST_F(IdentityMarkTest, AnUnmarkedControllerAndFailuresReadAsSuch) {
    withDevice([&](hubflash::CMyHubFlashApp& app, os::DeviceHandle handle) {
        EXPECT_EQ(app.pUtility.bIsSignatureMarked(handle), 0);
        // The check above recorded its own read. Clearing it lets the later emptiness check cover
        // just the three calls on the invalid handle.
        accesses.clear();
        // An invalid handle has its own results, 0xFE and -2, distinct from the 0xFF and -1 given
        // when the device fails a request.
        EXPECT_EQ(app.pUtility.bIsSignatureMarked(os::kInvalidDevice), 0xFE);
        EXPECT_EQ(app.pUtility.WriteSignatureWORD(os::kInvalidDevice, 0xFFFF), -2);
        EXPECT_EQ(app.pUtility.MarkSignatureforIdentify(os::kInvalidDevice, '0'), -2);
        EXPECT_TRUE(accesses.empty());
        failAll = true;
        // Filling the buffer with nines shows that the failed read really sets image[0] to zero
        // rather than leaving it untouched.
        std::uint8_t image[4] = {9, 9, 9, 9};
        EXPECT_EQ(app.pUtility.bIsSignatureMarked(handle), 0xFF);
        EXPECT_EQ(app.pUtility.ucGetSignatureMarked(handle, image), 0xFF);
        EXPECT_EQ(image[0], 0);
        EXPECT_EQ(app.pUtility.MarkSignatureforIdentify(handle, '1'), -1);
        EXPECT_EQ(app.pUtility.bIsSignatureMarked(0), 0xFF) << "a null handle sends nothing and reads as a failure";
    });
}

}  // namespace
