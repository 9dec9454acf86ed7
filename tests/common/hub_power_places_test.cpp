// Where a hub's selective-suspend setting lives: every row of the table for both programs' forms, the
// instance text taken from an interface name, and the rows whose key cannot be formed.
#include "common/hub_power_management.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using common::ChooseHubPowerSettingPlace;
using common::HubPowerForm;
using common::HubPowerInfo;

constexpr std::uint8_t kWin7 = common::kOsClassWindows7;
constexpr std::uint8_t kWin8 = common::kOsClassWindows8;
constexpr std::uint8_t kWin81 = common::kOsClassWindows81;

// The prefix ends in a backslash so that the interface's driver key can be appended directly: with
// 0007 it becomes the full key expected from rows 1 and 5.
const std::wstring kClass = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}\\";
const std::wstring kGenerated = L"USB#VID_7408&PID_3473#5&2A1F3C4D&0&1#{F18A0E88-C30C-11D0-8815-00A0C906BED8}";
// This is kGenerated with its leading USB# and its trailing interface GUID dropped, the remaining
// # turned into a backslash and Device Parameters added. It carries neither an Enum prefix nor a
// closing backslash, because those differ from row to row and are joined on in the table. The
// instance part is in upper case even where an interface name spells it 5&2a1f3c4d.
const std::wstring kDevice = L"VID_7408&PID_3473\\5&2A1F3C4D&0&1\\Device Parameters";

// The fields from form to interfaceName are the inputs, and row, valueName and key are what must
// come back. The name becomes part of the test's name, so it must be unique in the table and hold
// only letters, digits or underscores.
struct PlaceCase {
    const char* name;
    HubPowerForm form;
    std::uint8_t osClass;
    std::wstring hubName;
    std::wstring bcdUSB;
    // The text xHCI is looked for with its case: "USB XHCI Controller" does not match, so that hub
    // falls from row 2 to row 3.
    std::wstring hostController;
    std::wstring interfaceName;
    int row;
    std::wstring valueName;
    // The closing backslash is part of the expectation, since the strings are compared whole. For
    // HubFlash, rows 2 to 4 end in one, while rows 1 and 5 to 9 do not.
    std::wstring key;
};

class HubPowerPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

// The vendor id, the product id and the driver key 0007 are the same for the whole table, so
// differences between results come from the form, the Windows class, the names, the USB version
// and the controller.
TEST_P(HubPowerPlaceTest, TheFirstRowThatAppliesNamesKeyAndValue) {
    const PlaceCase& c = GetParam();
    HubPowerInfo hub{c.hubName, L"7408", L"3473", c.bcdUSB, c.hostController, 0};
    const common::HubPowerSettingPlace place =
        ChooseHubPowerSettingPlace(c.form, c.osClass, hub, {c.interfaceName, L"0007"});
    EXPECT_EQ(place.row, c.row);
    EXPECT_EQ(place.szKeyName, c.valueName);
    EXPECT_EQ(place.szSubKeyHub3, c.key);
}

// Row 7 can also land under this USB branch. An instance such as 5&2A1F3C4D&0&1, with an ampersand
// after its first character, goes here, while 000000000001 and &5 stay under AMDUSB30.
const std::wstring kUsb = L"System\\CurrentControlSet\\Enum\\USB\\";
const std::wstring kMakerName = L"\\\\?\\velmorausbd_hub#VID_7408&PID_3473#5&2a1f3c4d&0&1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

// On Windows 8 the maker's interface name is tried first, giving row 1 although version 0300 would
// otherwise give row 4. Version 0210 then gives row 2 with an xHCI controller and row 3 without
// one. On the other Windows classes the maker's name gives row 5. After that the start of the hub
// name decides: IUSB3 is row 6, AMDUSB30 row 7, NUSB3 row 8 and the rest row 9.
INSTANTIATE_TEST_SUITE_P(
    Rows, HubPowerPlaceTest,
    ::testing::Values(
        PlaceCase{"Win8MakerDriver", HubPowerForm::HubFlash, kWin8, L"x", L"0300", L"", kMakerName, 1,
                  L"SelectiveSuspendEnabled", kClass + L"0007"},
        PlaceCase{"Win8Usb2OnXhci", HubPowerForm::HubFlash, kWin8, L"x", L"0210", L"USB xHCI Compliant Host Controller",
                  kGenerated, 2, L"IdleInWorkingState", kUsb + kDevice + L"\\WDF\\"},
        PlaceCase{"Win8Usb2", HubPowerForm::HubFlash, kWin8, L"x", L"0210", L"Enhanced Host Controller", kGenerated, 3,
                  L"EnableSelectiveSuspend", kUsb + kDevice + L"\\"},
        PlaceCase{"Win8Usb2XhciIsCaseSensitive", HubPowerForm::HubFlash, kWin8, L"x", L"0210", L"USB XHCI Controller",
                  kGenerated, 3, L"EnableSelectiveSuspend", kUsb + kDevice + L"\\"},
        PlaceCase{"Win8Usb3", HubPowerForm::HubFlash, kWin8, L"x", L"0300", L"USB xHCI Compliant Host Controller",
                  kGenerated, 4, L"IdleInWorkingState", kUsb + kDevice + L"\\WDF\\"},
        PlaceCase{"Win8BcdComparedWithoutCase", HubPowerForm::HubFlash, kWin8, L"x", L"0300", L"xHCI", kGenerated, 4,
                  L"IdleInWorkingState", kUsb + kDevice + L"\\WDF\\"},
        PlaceCase{"MakerDriverElsewhere", HubPowerForm::HubFlash, kWin7, L"x", L"0300", L"", kMakerName, 5,
                  L"SelectiveSuspendEnabled", kClass + L"0007"},
        PlaceCase{"MakerDriverNameIsCaseSensitive", HubPowerForm::HubFlash, kWin81, L"USB#X",
                  L"0300", L"", L"VELMORAUSBD_HUB#VID_7408&PID_3473#5&1&0&1#{F18A}", 9, L"EnableSelectiveSuspend",
                  kUsb + L"VID_7408&PID_3473\\5&1&0&1\\Device Parameters"},
        PlaceCase{"Intel", HubPowerForm::HubFlash, kWin81, L"IUSB3#VID_7408&PID_3473#5&2A1F3C4D&0&1#{f18a}", L"0300", L"",
                  kGenerated, 6, L"EnableSelectiveSuspend", L"System\\CurrentControlSet\\Enum\\IUSB3\\" + kDevice},
        PlaceCase{"AmdGeneratedInstance", HubPowerForm::HubFlash, kWin81, L"AMDUSB30#VID_7408&PID_3473#5&1#{f}", L"0300",
                  L"", kGenerated, 7, L"EnableSelectiveSuspend", kUsb + kDevice},
        PlaceCase{"AmdSerialInstance", HubPowerForm::HubFlash, kWin81, L"AMDUSB30#VID_7408&PID_3473#0001#{f}", L"0300",
                  L"", L"AMDUSB30#VID_7408&PID_3473#000000000001#{F18A}", 7, L"EnableSelectiveSuspend",
                  L"System\\CurrentControlSet\\Enum\\AMDUSB30\\VID_7408&PID_3473\\000000000001\\Device Parameters"},
        PlaceCase{"AmdAmpersandFirstIsNoGeneratedText", HubPowerForm::HubFlash, kWin81, L"AMDUSB30#V", L"0300", L"",
                  L"AMDUSB30#VID_7408&PID_3473#&5#{F18A}", 7, L"EnableSelectiveSuspend",
                  L"System\\CurrentControlSet\\Enum\\AMDUSB30\\VID_7408&PID_3473\\&5\\Device Parameters"},
        PlaceCase{"Nec", HubPowerForm::HubFlash, kWin81, L"NUSB3#VID_7408&PID_3473#5&2A1F3C4D&0&1#{f18a}", L"0300", L"",
                  kGenerated, 8, L"EnableSelectiveSuspend", L"System\\CurrentControlSet\\Enum\\NUSB3\\" + kDevice},
        PlaceCase{"Others", HubPowerForm::HubFlash, kWin81, L"USB#VID_7408", L"0300", L"", kGenerated, 9,
                  L"EnableSelectiveSuspend", kUsb + kDevice},
        PlaceCase{"Win7OthersKeepsTheListName", HubPowerForm::HubFlash, kWin7, L"USB#VID_7408",
                  L"0300", L"", L"\\\\?\\USB#VID_7408&PID_3473#5&2a1f3c4d&0&1#{f18a}", 9, L"EnableSelectiveSuspend",
                  kUsb + kDevice},
        // HubSetup's keys end with a backslash outside Windows 8, its own driver's on Windows 8 does not.
        PlaceCase{"HubSetupWin8MakerDriver", HubPowerForm::HubSetup, kWin8, L"x", L"0300", L"", kMakerName, 1,
                  L"SelectiveSuspendEnabled", kClass + L"0007"},
        PlaceCase{"HubSetupWin8Usb3", HubPowerForm::HubSetup, kWin8, L"x", L"0300", L"", kGenerated, 4,
                  L"IdleInWorkingState", kUsb + kDevice + L"\\WDF\\"},
        PlaceCase{"HubSetupMakerDriver", HubPowerForm::HubSetup, kWin7, L"x", L"0300", L"", kMakerName, 5,
                  L"SelectiveSuspendEnabled", kClass + L"0007\\"},
        PlaceCase{"HubSetupIntel", HubPowerForm::HubSetup, kWin81, L"IUSB3#V", L"0300", L"", kGenerated, 6,
                  L"EnableSelectiveSuspend", L"System\\CurrentControlSet\\Enum\\IUSB3\\" + kDevice + L"\\"},
        PlaceCase{"HubSetupOthers", HubPowerForm::HubSetup, kWin81, L"USB#V", L"0300", L"", kGenerated, 9,
                  L"EnableSelectiveSuspend", kUsb + kDevice + L"\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HubPowerKeyTest, AKeyThatCannotBeFormedIsLeftEmpty) {
    const HubPowerInfo hub{L"{6fb7a4c0_33d2_4d4e_9e41_0c3b1f5a2b77}", L"7408", L"3473", L"0300", L"", 0};
    // A braced name has no instance text, so no device key can be named for it.
    const auto braced = ChooseHubPowerSettingPlace(HubPowerForm::HubFlash, kWin7, hub, {L"\\\\?\\" + hub.strHubName, L"0003"});
    // The row is still reported when no key can be formed, so a row number alone does not mean
    // there is a key to open. The empty key is what tells the two apart.
    EXPECT_EQ(braced.row, 9);
    EXPECT_EQ(braced.szSubKeyHub3, L"");
    // Without the interface's driver key the maker's driver has no key of its own (not the class key).
    const auto noDriverKey = ChooseHubPowerSettingPlace(HubPowerForm::HubFlash, kWin7, hub, {kMakerName, L""});
    // The interface name settles the row before the missing driver key matters, so the lookup does
    // not fall through to row 9.
    EXPECT_EQ(noDriverKey.row, 5);
    EXPECT_EQ(noDriverKey.szSubKeyHub3, L"");
}

// The result is put in upper case. With a single hash the text runs from the start of the name, so
// only#{g} gives ONLY, and with no hash it is empty. In a#b# the last hash closes the name and the
// text before it is still found, giving B.
TEST(HubPowerKeyTest, TheInstanceTextLiesBetweenTheLastTwoHashes) {
    struct Case {
        std::wstring name, sn;
    };
    for (const Case& c : {Case{L"USB#VID_7408&PID_3473#5&2a1f3c4d&0&1#{f18a}", L"5&2A1F3C4D&0&1"},
                          Case{L"#serial#{g}", L"SERIAL"}, Case{L"only#{g}", L"ONLY"}, Case{L"{no-hash}", L""},
                          Case{L"a#b#", L"B"}}) {
        // The name is narrowed character by character for the failure message, which works because
        // the names here are plain ASCII.
        EXPECT_EQ(common::strInstanceTextOf(c.name), c.sn) << std::string(c.name.begin(), c.name.end());
    }
}

}  // namespace
