// What an update of HubFlash shows a person while it runs: the status line, a row per hub (five at most),
// the overall bar, the questions and boxes, and the end of the run. The update (UpdateRun) reports through
// it and never touches a window; HubFlash's dialog is the display.
#pragma once

#include <cstdint>
#include <string>

namespace hubflash {

// Status-line colour indexes (vShowUpddateResult).
enum StatusColour : int { kStatusRed = 0, kStatusGreen = 1, kStatusOrange = 2, kStatusBlue = 3 };
// Text height of the final status texts ("Pass!!", "Failed!!", "TimeOut!!"), also of the "Failed!!" with
// which a start-up failure ends.
constexpr int kFinalStatusHeight = 40;

class RunDisplay {
public:
    virtual ~RunDisplay() = default;

    virtual void vShowUpddateResult(const std::wstring& text, int colour, int height) = 0;
    // The rows of the first `ucHubNum` listed hubs (their speed and version), the others hidden.
    virtual void vShowHubInfo(int ucHubNum) = 0;
    // A hub's row; hubs beyond the fifth have none.
    virtual void vSetHubBar(int hub, int pos) = 0;
    virtual void vSetHubBarColour(int hub, bool passed) = 0;
    virtual void vSetHubVersion(int hub, const std::wstring& version) = 0;
    // The version the hubs are being updated to.
    virtual void vShowUpdateVersion(const std::wstring& version) = 0;
    // The overall bar back at its start, as the update begins.
    virtual void vResetOverallBar() = 0;
    // A search that found no hub yet: no device count, no current version.
    virtual void vShowNoHubsFound() = 0;
    // The warning not to unplug anything, once the workers start.
    virtual void vShowAttention() = 0;
    // Out of the topmost layer, so that a question can come to the front.
    virtual void vLeaveTopmost() = 0;
    // A box of a type (kBox...) with the caller's button flags; -1 when the box was not shown.
    virtual int MessageBox(const std::wstring& text, std::uint32_t flags, int type) = 0;

    // The two ends of an update (the exit code leaves the program through them).
    virtual void vFinishWithoutHubs() = 0;
    virtual void vFinishUpdate(bool bAllPass, int exitCode, bool timedOut) = 0;
};

}  // namespace hubflash
