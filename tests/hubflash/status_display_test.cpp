// HubFlash's status line and hub rows.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "hubflash/app.h"
#include "hubflash/hubflash_dlg.h"
#include "resources/hubflash_ids.h"
#include "tests/support/in_process.h"
#include "tests/support/simulated_pc.h"

namespace {

using namespace hubflash;

struct Row {
    int label, speed, version, bar;
};
// The order is that of the rows on screen: index r belongs to the hub entry r, which the
// visibility check below relies on.
constexpr Row kRows[] = {{IDC_HUB1_LABEL, IDC_HUB1_SPEED, IDC_HUB1_VERSION, IDC_HUB1_PROGRESS},
                         {IDC_HUB2_LABEL, IDC_HUB2_SPEED, IDC_HUB2_VERSION, IDC_HUB2_PROGRESS},
                         {IDC_HUB3_LABEL, IDC_HUB3_SPEED, IDC_HUB3_VERSION, IDC_HUB3_PROGRESS},
                         {IDC_HUB4_LABEL, IDC_HUB4_SPEED, IDC_HUB4_VERSION, IDC_HUB4_PROGRESS},
                         {IDC_HUB5_LABEL, IDC_HUB5_SPEED, IDC_HUB5_VERSION, IDC_HUB5_PROGRESS}};

// HubFlash's dialog in a process of the simulated PC, with eight hubs listed.
struct HubFlashParts {
    // The pointer to the dialog can be set only here, because the dialog is built from the app and
    // so comes after it.
    explicit HubFlashParts(os::System& system) : system(system) {
        app.pFWUpdateDlg = &dlg;
        app.m_Log.setLevel(common::kLogAll);
        // Eight entries are three more than the rows, which the test with too many hubs needs.
        app.pUtility.m_HubList.entries.resize(8);
        for (int i = 0; i < 8; ++i) {
            HubListEntry& hub = app.pUtility.m_HubList.entries[i];
            // The last digit is the entry's index, so a version on screen tells which hub it came
            // from: entry 4 gives 130509030204.
            hub.m_strFWVersion = L"13050903020" + std::to_wstring(i);
            hub.strUSBType = i % 2 ? L"USB 2.0" : L"USB 3.0";
        }
    }
    os::System& system;
    CMyHubFlashApp app{system};
    CMyHubFlashDlg dlg{app};
};

class StatusDisplayTest : public ::testing::Test {
protected:
    // Runs `body` in HubFlash; dlg(), dialog() and control() are the running program's.
    void inHubFlash(const std::function<void()>& body) { hubFlash.run(body); }
    CMyHubFlashDlg& dlg() { return hubFlash->dlg; }
    os::Dialog& dialog() { return hubFlash.process().ui().dialog(); }
    sim::ControlState control(int id) { return tests::SimulatedPc::Control(hubFlash.process(), id); }
    // A part of a line is enough, since a logged line also carries things such as a source line
    // number that tests should not depend on.
    bool traced(const std::wstring& text) const {
        for (const auto& line : pc.debugLines()) {
            if (line.find(text) != std::wstring::npos) return true;
        }
        return false;
    }

    // The PC must be declared before the process that is built on it and so outlives it.
    tests::SimulatedPc pc;
    tests::InProcess<HubFlashParts> hubFlash{pc};
};

struct StatusCase {
    const char* name;
    // An index into the program's colours, not a colour value; the RGB value expected for it is in
    // `shown`.
    int colour;
    int height;
    os::Colour shown;
};

class StatusLineTest : public StatusDisplayTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLineTest, TakesItsColourFromTheIndexAndABoldArialOfTheHeight) {
    inHubFlash([&] {
        dlg().vShowUpddateResult(L"Processing!!", GetParam().colour, GetParam().height);
        EXPECT_EQ(control(IDC_STATUS).text, L"Processing!!");
        EXPECT_EQ(control(IDC_STATUS).colour, GetParam().shown);
        EXPECT_EQ(control(IDC_STATUS).fontFace, L"Arial");
        EXPECT_EQ(control(IDC_STATUS).fontHeight, GetParam().height);
        EXPECT_TRUE(control(IDC_STATUS).fontBold);
    });
}

// Heights of 20 and 40 both occur, so a fixed font height would fail. Index 4 is the first one
// without a colour of its own and falls back to white.
INSTANTIATE_TEST_SUITE_P(Cases, StatusLineTest,
                         ::testing::Values(StatusCase{"Red", 0, 40, os::Rgb(255, 0, 0)},
                                           StatusCase{"Green", 1, 20, os::Rgb(0, 255, 0)},
                                           StatusCase{"Orange", 2, 40, os::Rgb(255, 165, 0)},
                                           StatusCase{"Blue", 3, 40, os::Rgb(0, 0, 255)},
                                           StatusCase{"AnyOtherIsWhite", 4, 20, os::Rgb(255, 255, 255)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusDisplayTest, ShowsTheFirstRowsWithTheirHubsVersionsAndEmptyBars) {
    inHubFlash([&] {
        // The bar is moved to 70 first, so that the 0 expected below proves a reset and not just
        // an untouched control.
        dialog().setProgressPos(IDC_HUB1_PROGRESS, 70);
        dlg().vShowHubInfo(2);
        for (int r = 0; r < 5; ++r) {
            const bool shown = r < 2;
            EXPECT_EQ(control(kRows[r].label).visible, shown) << r;
            EXPECT_EQ(control(kRows[r].version).visible, shown) << r;
            EXPECT_EQ(control(kRows[r].bar).visible, shown) << r;
            // The speed stays hidden even in the rows that are shown, although its text is filled
            // in, as the check for "USB 2.0" shows.
            EXPECT_FALSE(control(kRows[r].speed).visible) << r;
        }
        EXPECT_EQ(control(IDC_HUB1_VERSION).text, L"130509030200");
        EXPECT_EQ(control(IDC_HUB2_VERSION).text, L"130509030201");
        EXPECT_EQ(control(IDC_HUB2_SPEED).text, L"USB 2.0");
        EXPECT_EQ(control(IDC_HUB1_PROGRESS).pos, 0);
        EXPECT_TRUE(traced(L":  Show Hub2 Info , ucHubNum 2"));
        EXPECT_FALSE(traced(L"Invalid"));
    });
}

TEST_F(StatusDisplayTest, NoRowHidesThemAllAsAnError) {
    inHubFlash([&] {
        // All five rows are asked for first; without that, the rows could be hidden simply because
        // nothing had shown them yet.
        dlg().vShowHubInfo(5);
        dlg().vShowHubInfo(0);
        for (const Row& row : kRows) EXPECT_FALSE(control(row.label).visible);
        EXPECT_TRUE(traced(L"\r\nERR::\r\nCMyHubFlashDlg::vShowHubInfo:"));
        EXPECT_TRUE(traced(L":  ucHubNum Invalid 0"));
    });
}

TEST_F(StatusDisplayTest, MoreHubsThanRowsFillTheFiveRows) {
    inHubFlash([&] {
        // Three hubs first leave rows four and five hidden, so the second call has to bring them
        // up.
        dlg().vShowHubInfo(3);
        dlg().vShowHubInfo(8);
        for (const Row& row : kRows) EXPECT_TRUE(control(row.label).visible);
        EXPECT_EQ(control(IDC_HUB5_VERSION).text, L"130509030204");
        // More hubs than rows is no error, unlike a count of zero: the rows take the first five
        // entries and the other three go unshown.
        EXPECT_FALSE(traced(L"Invalid"));
    });
}

}  // namespace
