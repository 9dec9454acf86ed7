// The storage I/O controls that discovery reads about a bridge's drive (device number, drive geometry) when
// a device adapter hands a reply back at another size than the structure it was asked for: the reply counts
// as no answer, and nothing is read from beyond it.
#include <gtest/gtest.h>

#include <optional>

#include "common/byte_order.h"
#include "storflash/bridge_contract.h"
#include "storflash/scsi_pass_through.h"
#include "storflash/utility.h"
#include "tests/support/simulated_pc.h"

namespace {

namespace sf = storflash;

constexpr wchar_t kDrive[] = L"\\\\.\\PHYSICALDRIVE3";

struct ResizedReply {
    const char* name;
    std::uint32_t code;               // the control whose reply comes back resized
    std::optional<std::size_t> size;  // its size then; none: every reply keeps its size
    bool tested;                      // what the test of the drive answers
    std::uint8_t records;             // records the device list holds afterwards
};

class StorageRepliesTest : public ::testing::TestWithParam<ResizedReply> {
protected:
    StorageRepliesTest() {
        pc.machine.addDevice(kDrive, std::make_shared<tests::FunctionDevice>(
                                         [this](std::uint32_t code, const os::Bytes& request, os::Bytes& reply) {
                                             return answer(code, request, reply);
                                         }));
    }

    // A bridge on drive 3 with a medium: every reply complete, written before the one asked for is resized.
    os::IoControlResult answer(std::uint32_t code, const os::Bytes& request, os::Bytes& reply) {
        if (code == sf::kIoctlScsiPassThrough) {
            const sf::PassThroughLayout layout = sf::LayoutFor(pointerSize);
            const sf::PassThroughHeader header = sf::ReadPassThroughHeader(layout, request.data());
            if (header.Cdb[0] == sf::kOpInquiry && reply.size() > layout.dataArea + sf::kInquiryChipNumberHigh) {
                reply[layout.dataArea + sf::kInquiryChipNumberLow] = 0x31;
                reply[layout.dataArea + sf::kInquiryChipNumberHigh] = 0x96;
            }
        } else if (code == sf::kIoctlStorageGetDeviceNumber) {
            common::PutLe32(&reply[sf::kDeviceNumberType], sf::kFileDeviceDisk);
            common::PutLe32(&reply[sf::kDeviceNumberNumber], 3);
        } else if (code == sf::kIoctlDiskGetDriveGeometryEx) {
            common::PutLe64(&reply[sf::kGeometryCylinders], 1000);
            common::PutLe32(&reply[sf::kGeometryTracksPerCylinder], 255);
            common::PutLe32(&reply[sf::kGeometrySectorsPerTrack], 63);
        }
        if (GetParam().size && code == GetParam().code) reply.resize(*GetParam().size);
        os::IoControlResult result;
        result.status = os::IoControlResult::Status::Completed;
        result.bytesReturned = static_cast<std::uint32_t>(reply.size());
        return result;
    }

    tests::SimulatedPc pc;
    std::size_t pointerSize = 0;  // of the program that asks, which lays out its requests by it
};

TEST_P(StorageRepliesTest, ResizedReplyIsNoAnswer) {
    pc.run([&](os::System& system) {
        pointerSize = system.pointerSize();
        common::DebugLog log{system};
        sf::CUtility utility{system, log};
        utility.m_bListAll = 1;
        EXPECT_EQ(utility.vTestHandleFromPhysicalAddress(kDrive), GetParam().tested);
        EXPECT_EQ(utility.m_ucDevCount, GetParam().records);
        if (GetParam().records) {
            EXPECT_EQ(utility.m_DevList.Devs[0].m_ucPhysicalAddress, 3);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Replies, StorageRepliesTest,
    ::testing::Values(ResizedReply{"EveryReplyWhole", 0, std::nullopt, true, 1},
                      // Without a device number the drive cannot be told from another: not listed.
                      ResizedReply{"DeviceNumberCutToItsType", sf::kIoctlStorageGetDeviceNumber, 4, false, 0},
                      ResizedReply{"DeviceNumberEmpty", sf::kIoctlStorageGetDeviceNumber, 0, false, 0},
                      ResizedReply{"DeviceNumberGrown", sf::kIoctlStorageGetDeviceNumber, 16, false, 0},
                      // A bridge without a known geometry is still listed, as one without a medium.
                      ResizedReply{"GeometryCutToItsCylinders", sf::kIoctlDiskGetDriveGeometryEx, 8, false, 1},
                      ResizedReply{"GeometryGrown", sf::kIoctlDiskGetDriveGeometryEx, 48, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
