// The text progress bar: the common progress bar with its percentage drawn centred over it, until the
// program switches the text off. It paints off-screen and copies the picture in one piece, so that the
// frequent position changes of an animated bar do not flicker. Dialog resources name it by its class.
#pragma once

#include <windows.h>

namespace os::win32 {

constexpr wchar_t kTextProgressClass[] = L"TextProgressBar";
// wParam 0 switches the percentage text off, any other value on; lParam is not used.
constexpr UINT kTextProgressShowText = WM_USER + 106;
// Answers 1 while the percentage text is on, 0 when it is off (a plain progress bar answers 0 too).
constexpr UINT kTextProgressTextShown = WM_USER + 107;

// Registers the window class for this program, once; false when the common progress bar is missing.
bool RegisterTextProgressBar();

}  // namespace os::win32
