// The hub tables: position index, the hub list and a hub's places.
#include "hubflash/hub_tables.h"

#include <gtest/gtest.h>

namespace {

using namespace hubflash;

// The expected position is itself a byte, so each row states the value after the reduction modulo
// 256.
struct HubPositionCase {
    std::uint8_t depth;
    std::uint8_t parentPorts;
    std::uint8_t port;
    std::uint8_t position;
};

class HubPositionIndexTest : public ::testing::TestWithParam<HubPositionCase> {};

// The index alone does not identify a port: depth 1 with 8 ports and port 1 gives 9, and so does
// depth 2 with 4 ports and port 1.
TEST_P(HubPositionIndexTest, IsDepthTimesParentPortsPlusPortModulo256) {
    const auto& c = GetParam();
    EXPECT_EQ(ucCalcPositionIndex(c.depth, c.parentPorts, c.port), c.position);
}

INSTANTIATE_TEST_SUITE_P(Topologies, HubPositionIndexTest,
                         ::testing::Values(HubPositionCase{1, 4, 3, 7},         // port 3 of a 4-port root hub
                                           HubPositionCase{2, 4, 2, 10},        // port 2 of the hub below it
                                           HubPositionCase{5, 15, 15, 90},
                                           HubPositionCase{17, 15, 2, 1},       // 257 wraps
                                           HubPositionCase{255, 255, 255, 0}));  // 65280 wraps to 0

TEST(HubListTest, NamesOnlyListedEntriesAndClearingEmptiesIt) {
    HubList list;
    list.entries.resize(9);  // more than the dialog has rows
    // The count is set by hand beside the resize, because the test fills the list directly;
    // entries 0 to 8 then exist and 9 is the first index past the end.
    list.dwHubCount = 9;
    EXPECT_NE(list.entry(8), nullptr);
    EXPECT_EQ(list.entry(9), nullptr);
    EXPECT_EQ(list.entry(kClearedListIndex), nullptr);  // a cleared list index is no entry
    list.clear();
    EXPECT_EQ(list.dwHubCount, 0u);
    EXPECT_EQ(list.entry(0), nullptr);
}

// '0' is 48, so the last index gives 48 + kMaxHubListEntries - 1. That stays below 255 for up to
// 207 entries; a larger limit would let a valid mark look like a failed read.
TEST(HubListTest, TheIdentityMarkCanNameEveryListIndex) {
    // '0' + the index is the mark character; 0xFF is what a failed read of it gives.
    EXPECT_LT('0' + kMaxHubListEntries - 1, 0xFFu);
}

struct HubPlaceCase {
    const char* name;
    HubPlace listed, other, found;
    bool isAt;
};

class HubOwnPlaceTest : public ::testing::TestWithParam<HubPlaceCase> {};

// `listed` and `other` are the two sides of one hub, and `found` is the place asked about; a match
// with either side is enough.
TEST_P(HubOwnPlaceTest, AHubIsAtEitherOfItsSidesPlacesAndNowhereElse) {
    HubListEntry hub;
    hub.place = GetParam().listed;
    hub.u2Place = GetParam().other;
    EXPECT_EQ(hub.bIsAt(GetParam().found), GetParam().isAt);
}

// The places differ in one respect at a time. kBehindPort1 has kRootPort1's port as the start of
// its path, so comparing only the first port would confuse them; kOtherController differs only in
// the end of the host controller's path.
const HubPlace kRootPort1{L"\\\\?\\pci#ven_8086&dev_1e31#3&a0", {1}};
const HubPlace kRootPort5{L"\\\\?\\pci#ven_8086&dev_1e31#3&a0", {5}};
const HubPlace kBehindPort1{L"\\\\?\\pci#ven_8086&dev_1e31#3&a0", {1, 1}};
const HubPlace kOtherController{L"\\\\?\\pci#ven_8086&dev_1e31#3&a8", {1}};

// In the last row the hub's other side and the place asked about are both empty. They are equal,
// yet the answer must be false, or a hub with an unknown side would match any unknown place.
INSTANTIATE_TEST_SUITE_P(
    Places, HubOwnPlaceTest,
    ::testing::Values(HubPlaceCase{"ListedSide", kRootPort1, kRootPort5, kRootPort1, true},
                      HubPlaceCase{"OtherSide", kRootPort1, kRootPort5, kRootPort5, true},
                      // The demo machine's two hubs share the position index 9 but not their places.
                      HubPlaceCase{"TheHubBehindIt", kRootPort1, kRootPort5, kBehindPort1, false},
                      HubPlaceCase{"SamePortOfAnotherHostController", kRootPort1, kRootPort5, kOtherController, false},
                      HubPlaceCase{"NoPlaceIsNoHubsPlace", kRootPort1, HubPlace{}, HubPlace{}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HubDriverInfoTest, TextFieldsKeepTheirTerminatorWhenCut) {
    DRIVER_INFO info;
    const std::wstring longName(300, L'x');
    info.DriverName = longName;
    EXPECT_EQ(info.DriverName.str(), longName.substr(0, kDriverInfoTextChars - 1));
    // Assigning again replaces the cut text, and a device path of ordinary length must come back
    // whole.
    info.DriverName = L"USB#VID_7408&PID_3473#5&1a2b3c&0&1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
    EXPECT_EQ(info.DriverName.str(), L"USB#VID_7408&PID_3473#5&1a2b3c&0&1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
    info.DriverName.clear();
    EXPECT_TRUE(info.DriverName.empty());
}

TEST(HubVersionTextTest, IsTwelveLowerCaseDigitsOfTheFirstSixBytes) {
    // Bytes below 0x10 keep their leading zero (0x06 gives "06", 0x0F gives "0f"), and the 0xFF in
    // seventh place would show up if more than six bytes were read.
    const std::uint8_t block[16] = {0x12, 0x13, 0x06, 0x02, 0xAB, 0x0F, 0xFF, 0xFF, 0x04, 0x07, 0x03};
    EXPECT_EQ(strFirmwareVersionText(block), L"12130602ab0f");
}

}  // namespace
