// HubFlash's status line and hub rows.
#include <gtest/gtest.h>

#include <string>

#include "hubflash/app.h"
#include "hubflash/hubflash_dlg.h"
#include "resources/hubflash_ids.h"
#include "tests/support/fake_system.h"

namespace {

using namespace hubflash;

struct Row {
    int label, speed, version, bar;
};
// The index is both the screen row and the position in the hub list: row 0 shows entry 0.
constexpr Row kRows[] = {{IDC_HUB1_LABEL, IDC_HUB1_SPEED, IDC_HUB1_VERSION, IDC_HUB1_PROGRESS},
                         {IDC_HUB2_LABEL, IDC_HUB2_SPEED, IDC_HUB2_VERSION, IDC_HUB2_PROGRESS},
                         {IDC_HUB3_LABEL, IDC_HUB3_SPEED, IDC_HUB3_VERSION, IDC_HUB3_PROGRESS},
                         {IDC_HUB4_LABEL, IDC_HUB4_SPEED, IDC_HUB4_VERSION, IDC_HUB4_PROGRESS},
                         {IDC_HUB5_LABEL, IDC_HUB5_SPEED, IDC_HUB5_VERSION, IDC_HUB5_PROGRESS}};

class StatusDisplayTest : public ::testing::Test {
protected:
    StatusDisplayTest() {
        // The dialog is built from the app, so the link back can be set only here, once both
        // members exist.
        app.pFWUpdateDlg = &dlg;
        app.m_Log.setLevel(common::kLogAll);
        // Eight entries are more than the five rows, so a count of 8 is still backed by data. Each
        // version ends in its entry's index and the USB type alternates, which shows where a row
        // got its text: entry 1 gives 130509030201 and USB 2.0.
        app.pUtility.m_HubList.entries.resize(8);
        for (int i = 0; i < 8; ++i) {
            HubListEntry& hub = app.pUtility.m_HubList.entries[i];
            hub.m_strFWVersion = L"13050903020" + std::to_wstring(i);
            hub.strUSBType = i % 2 ? L"USB 2.0" : L"USB 3.0";
        }
    }
    fakes::FakeDialog& dialog() { return system.userInterface.fakeDialog(); }
    // Looks into each debug line separately, so a text that spans two lines is not found.
    bool traced(const std::wstring& text) const {
        for (const auto& line : system.debugLines()) {
            if (line.find(text) != std::wstring::npos) return true;
        }
        return false;
    }

    fakes::FakeSystem system;
    CMyHubFlashApp app{system};
    CMyHubFlashDlg dlg{app};
};

struct StatusCase {
    const char* name;
    int colour;
    int height;
    os::Colour shown;
};

class StatusLineTest : public StatusDisplayTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLineTest, TakesItsColourFromTheIndexAndABoldArialOfTheHeight) {
    dlg.vShowUpddateResult(L"Processing!!", GetParam().colour, GetParam().height);
    EXPECT_EQ(dialog().texts[IDC_STATUS], L"Processing!!");
    EXPECT_EQ(dialog().textColours[IDC_STATUS], GetParam().shown);
    EXPECT_EQ(dialog().fonts[IDC_STATUS].face, L"Arial");
    EXPECT_EQ(dialog().fonts[IDC_STATUS].height, GetParam().height);
    EXPECT_TRUE(dialog().fonts[IDC_STATUS].bold);
}

// Indices 0 to 3 have their own colours; 4 is the first one beyond them and checks the fallback to
// white.
INSTANTIATE_TEST_SUITE_P(Cases, StatusLineTest,
                         ::testing::Values(StatusCase{"Red", 0, 40, os::Rgb(255, 0, 0)},
                                           StatusCase{"Green", 1, 20, os::Rgb(0, 255, 0)},
                                           StatusCase{"Orange", 2, 40, os::Rgb(255, 165, 0)},
                                           StatusCase{"Blue", 3, 40, os::Rgb(0, 0, 255)},
                                           StatusCase{"AnyOtherIsWhite", 4, 20, os::Rgb(255, 255, 255)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusDisplayTest, ShowsTheFirstRowsWithTheirHubsVersionsAndEmptyBars) {
    // Moved away from zero first, so that the 0 expected below proves the call resets the bar.
    dialog().setProgressPos(IDC_HUB1_PROGRESS, 70);
    dlg.vShowHubInfo(2);
    for (int r = 0; r < 5; ++r) {
        const bool shown = r < 2;
        EXPECT_EQ(dialog().visible[kRows[r].label], shown) << r;
        EXPECT_EQ(dialog().visible[kRows[r].version], shown) << r;
        EXPECT_EQ(dialog().visible[kRows[r].bar], shown) << r;
        // The speed label stays hidden even in shown rows, although its text is filled in, as the
        // check on the second row below confirms.
        EXPECT_FALSE(dialog().visible[kRows[r].speed]) << r;
    }
    EXPECT_EQ(dialog().texts[IDC_HUB1_VERSION], L"130509030200");
    EXPECT_EQ(dialog().texts[IDC_HUB2_VERSION], L"130509030201");
    EXPECT_EQ(dialog().texts[IDC_HUB2_SPEED], L"USB 2.0");
    EXPECT_EQ(dialog().progress[IDC_HUB1_PROGRESS], 0);
    EXPECT_TRUE(traced(L":  Show Hub2 Info , ucHubNum 2"));
    EXPECT_FALSE(traced(L"Invalid"));
}

TEST_F(StatusDisplayTest, NoRowHidesThemAllAsAnError) {
    // Shows all five rows first, so that hiding them is the work of the second call.
    dlg.vShowHubInfo(5);
    dlg.vShowHubInfo(0);
    for (const Row& row : kRows) EXPECT_FALSE(dialog().visible[row.label]);
    EXPECT_TRUE(traced(L"\r\nERR::\r\nCMyHubFlashDlg::vShowHubInfo:"));
    EXPECT_TRUE(traced(L":  ucHubNum Invalid 0"));
}

TEST_F(StatusDisplayTest, MoreHubsThanRowsFillTheFiveRows) {
    dlg.vShowHubInfo(3);
    // Only three rows were visible before, so this call must add the last two. The count is
    // limited to five without an error: the fifth row shows entry 4, and entries 5 to 7 have no
    // row.
    dlg.vShowHubInfo(8);
    for (const Row& row : kRows) EXPECT_TRUE(dialog().visible[row.label]);
    EXPECT_EQ(dialog().texts[IDC_HUB5_VERSION], L"130509030204");
    EXPECT_FALSE(traced(L"Invalid"));
}

}  // namespace
