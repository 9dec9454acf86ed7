// The hub tables: position index, clearing the hub list, and the fixed capacities.
#include "hubflash/hub_tables.h"

#include <gtest/gtest.h>

namespace {

using namespace hubflash;

struct HubPositionCase {
    std::uint8_t depth;
    std::uint8_t parentPorts;
    std::uint8_t port;
    std::uint8_t position;
};

class HubPositionIndexTest : public ::testing::TestWithParam<HubPositionCase> {};

TEST_P(HubPositionIndexTest, IsDepthTimesParentPortsPlusPortModulo256) {
    const auto& c = GetParam();
    // For depth 5, 15 parent ports and port 15 this is 5 * 15 + 15 = 90. Larger sums keep just
    // their low byte, because the position is a std::uint8_t.
    EXPECT_EQ(ucCalcPositionIndex(c.depth, c.parentPorts, c.port), c.position);
}

INSTANTIATE_TEST_SUITE_P(Topologies, HubPositionIndexTest,
                         ::testing::Values(HubPositionCase{1, 4, 3, 7},         // port 3 of a 4-port root hub
                                           HubPositionCase{2, 4, 2, 10},        // port 2 of the hub below it
                                           HubPositionCase{5, 15, 15, 90},
                                           HubPositionCase{17, 15, 2, 1},       // 257 wraps
                                           HubPositionCase{255, 255, 255, 0}));  // 65280 wraps to 0

TEST(HubListTest, ClearingEmptiesWhatOpeningFillsAndKeepsWorkerData) {
    HubList list;
    for (std::size_t i = 0; i < kMaxHubListEntries; ++i) {
        // Dereferenced without a check because i stays below kMaxHubListEntries, the range for
        // which entry() must return an entry.
        HubListEntry& e = *list.entry(i);
        e.ucListIndex = static_cast<std::uint8_t>(i);
        e.m_ucHubDepth = 3;
        e.strDeviceObjectName = L"\\\\.\\USBPDO_50001";
        e.strParentHubName = L"USB#ROOT_HUB30";
        e.m_strFWVersion = L"121306020000";
        e.strVID = L"7408";
        e.strUSBType = L"USB 3.0";
        e.strU2BcdUSB = L"0210";
        // This field and the next stand for the worker data; both get non-zero values so that an
        // unwanted reset would be noticed.
        e.ucConfigTable[0] = 0x5A;
        e.m_bUpdateFWResult = 1;
    }
    list.dwHubCount = 8;

    list.clear();

    EXPECT_EQ(list.dwHubCount, 0u);
    // Walks the whole array and not just dwHubCount entries, since the count is already 0 and
    // stale data could sit in any slot.
    for (const HubListEntry& e : list.entries) {
        EXPECT_EQ(e.ucListIndex, kClearedListIndex);
        EXPECT_EQ(e.m_ucHubDepth, 0);
        EXPECT_TRUE(e.strDeviceObjectName.empty());
        EXPECT_TRUE(e.strParentHubName.empty());
        EXPECT_TRUE(e.m_strFWVersion.empty());
        EXPECT_TRUE(e.strVID.empty());
        EXPECT_TRUE(e.strUSBType.empty());
        EXPECT_TRUE(e.strU2BcdUSB.empty());
        EXPECT_EQ(e.ucConfigTable[0], 0x5A);
        EXPECT_EQ(e.m_bUpdateFWResult, 1);
    }
}

TEST(HubListTest, HoldsEightEntriesAndNoMore) {
    HubList list;
    EXPECT_NE(list.entry(7), nullptr);
    EXPECT_EQ(list.entry(8), nullptr);
    EXPECT_EQ(list.entry(0xFF), nullptr);  // a cleared list index is no entry
    // Selects entry() as seen through a const list, which must keep the same bound.
    const HubList& constant = list;
    EXPECT_EQ(constant.entry(8), nullptr);
}

TEST(HubDriverInfoTest, TextFieldsKeepTheirTerminatorWhenCut) {
    DRIVER_INFO info;
    // Longer than the field, so the stored text is cut to kDriverInfoTextChars - 1 characters,
    // leaving room for the terminator.
    const std::wstring longName(300, L'x');
    info.DriverName = longName;
    EXPECT_EQ(info.DriverName.str(), longName.substr(0, kDriverInfoTextChars - 1));
    // A shorter text written over the full field must read back exactly, with no x's left behind
    // it.
    info.DriverName = L"USB#VID_7408&PID_3473#5&1a2b3c&0&1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
    EXPECT_EQ(info.DriverName.str(), L"USB#VID_7408&PID_3473#5&1a2b3c&0&1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
    info.DriverName.clear();
    EXPECT_TRUE(info.DriverName.empty());
}

TEST(HubVersionTextTest, IsTwelveLowerCaseDigitsOfTheFirstSixBytes) {
    // 0x06 and 0x0F check that small bytes keep their leading zero, 0xAB that letters come out in
    // lower case. The bytes from the seventh on are non-zero at first, so reading too far would
    // lengthen the text.
    const std::uint8_t block[16] = {0x12, 0x13, 0x06, 0x02, 0xAB, 0x0F, 0xFF, 0xFF, 0x04, 0x07, 0x03};
    EXPECT_EQ(strFirmwareVersionText(block), L"12130602ab0f");
}

}  // namespace
