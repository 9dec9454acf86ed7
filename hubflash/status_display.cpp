// What the run reports, as CMyHubFlashDlg shows it: the status line, the hub rows, the version the hubs are
// updated to, the overall bar and the window's layer.
#include <array>
#include <exception>

#include "hubflash/app.h"
#include "hubflash/hubflash_dlg.h"
#include "os/ui.h"
#include "resources/hubflash_ids.h"

namespace hubflash {
namespace {

constexpr int kHubRows = 5;

struct HubRow {
    int label, speed, version, progress;
};
constexpr std::array<HubRow, kHubRows> kRows = {{
    {IDC_HUB1_LABEL, IDC_HUB1_SPEED, IDC_HUB1_VERSION, IDC_HUB1_PROGRESS},
    {IDC_HUB2_LABEL, IDC_HUB2_SPEED, IDC_HUB2_VERSION, IDC_HUB2_PROGRESS},
    {IDC_HUB3_LABEL, IDC_HUB3_SPEED, IDC_HUB3_VERSION, IDC_HUB3_PROGRESS},
    {IDC_HUB4_LABEL, IDC_HUB4_SPEED, IDC_HUB4_VERSION, IDC_HUB4_PROGRESS},
    {IDC_HUB5_LABEL, IDC_HUB5_SPEED, IDC_HUB5_VERSION, IDC_HUB5_PROGRESS},
}};

os::Colour StatusColourOf(int colour) {
    switch (colour) {
    case kStatusRed:
        return os::Rgb(255, 0, 0);
    case kStatusGreen:
        return os::Rgb(0, 255, 0);
    case kStatusOrange:
        return os::Rgb(255, 165, 0);
    case kStatusBlue:
        return os::Rgb(0, 0, 255);
    default:
        return os::Rgb(255, 255, 255);
    }
}

// Out of the topmost layer, so that the question can come to the front, and otherwise left as it is.
// The word that keeps a silent window from ever showing (every flag but SWP_SHOWWINDOW) would be wrong
// here: it holds SWP_NOZORDER, which leaves the layer unchanged, and SWP_HIDEWINDOW, which would hide the
// dialog, and with it the OK button that ends the run, for good.
constexpr std::uint32_t kOutOfTopmostFlags = os::kSwpNoMove | os::kSwpNoSize | os::kSwpNoActivate;

constexpr os::Colour kHubPassed = os::Rgb(50, 255, 50);
constexpr os::Colour kHubFailed = os::Rgb(255, 50, 50);

}  // namespace

void CMyHubFlashDlg::vSetHubBar(int hub, int pos) {
    if (hub >= 0 && hub < kHubRows) dialog_->setProgressPos(kRows[hub].progress, pos);
}

void CMyHubFlashDlg::vSetHubBarColour(int hub, bool passed) {
    if (hub >= 0 && hub < kHubRows) dialog_->setProgressColour(kRows[hub].progress, passed ? kHubPassed : kHubFailed);
}

void CMyHubFlashDlg::vSetHubVersion(int hub, const std::wstring& version) {
    if (hub >= 0 && hub < kHubRows) dialog_->setText(kRows[hub].version, version);
}

void CMyHubFlashDlg::vShowUpdateVersion(const std::wstring& version) { dialog_->setText(IDC_UPDATE_VERSION, version); }

void CMyHubFlashDlg::vResetOverallBar() { dialog_->setProgressPos(IDC_PROGRESS_OVERALL, 0); }

void CMyHubFlashDlg::vShowNoHubsFound() {
    dialog_->setText(IDC_DEVICE_NUMBER, L"0");
    dialog_->setText(IDC_CURRENT_VERSION, L"");
}

void CMyHubFlashDlg::vShowAttention() { dialog_->show(IDC_ATTENTION, true); }

void CMyHubFlashDlg::vLeaveTopmost() { dialog_->setWindowPos(os::WindowLayer::notTopmost, kOutOfTopmostFlags); }

void CMyHubFlashDlg::vShowUpddateResult(const std::wstring& text, int colour, int height) {
    try {
        os::Dialog& dialog = system_.ui().dialog();
        dialog.setFont(IDC_STATUS, L"Arial", height, true);
        dialog.setTextColour(IDC_STATUS, StatusColourOf(colour));
        dialog.setText(IDC_STATUS, text);
    } catch (const std::exception&) {
        app_.m_Log.Err(L"\r\n%S:%d: dwErrorCode %d", "CMyHubFlashDlg::vShowUpddateResult", __LINE__,
                       system_.lastError());
    }
}

void CMyHubFlashDlg::vShowHubInfo(int ucHubNum) {
    constexpr char kFunction[] = "CMyHubFlashDlg::vShowHubInfo";
    common::DebugLog& log = app_.m_Log;
    log.Msg(L"\r\n%S:%d:  ucHubNum %d", kFunction, __LINE__, ucHubNum);
    os::Dialog& dialog = system_.ui().dialog();
    for (const HubRow& row : kRows) {
        for (int id : {row.label, row.speed, row.version, row.progress}) dialog.show(id, false);
    }
    if (ucHubNum <= 0) {
        log.Err(L"\r\n%S:%d:  ucHubNum Invalid %d", kFunction, __LINE__, ucHubNum);
        return;
    }
    // The dialog has five rows; further hubs are updated all the same and count in the overall result.
    for (int r = 0; r < ucHubNum && r < kHubRows; ++r) {
        log.Msg(L"\r\n%S:%d:  Show Hub%d Info , ucHubNum %d", kFunction, __LINE__, r + 1, ucHubNum);
        const HubRow& row = kRows[r];
        const HubListEntry& hub = utility_.m_HubList.entries[r];
        dialog.show(row.label, true);
        dialog.show(row.version, true);
        dialog.show(row.progress, true);
        dialog.setText(row.speed, hub.strUSBType);
        dialog.setText(row.version, hub.m_strFWVersion);
        dialog.setProgressPos(row.progress, 0);
    }
}

}  // namespace hubflash
