// The types of HubFlash's message boxes: each gives a box its caption and icon.
#pragma once

namespace hubflash {

enum MessageBoxType : int {
    kBoxPlain = 0,  // empty caption, no icon (any type not listed below)
    kBoxError = 1,
    kBoxTimeOut = 2,
    kBoxWarning = 3,
    kBoxInformation = 4,
    kBoxQuestion = 5,
};

}  // namespace hubflash
