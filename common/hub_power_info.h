// One hub as the topology walk and the update thread describe it to the power-management setting and
// to the listing of a hub's interfaces (HubFlash and HubSetup alike).
#pragma once

#include <cstdint>
#include <string>

namespace common {

struct HubPowerInfo {
    std::wstring strHubName;  // device-interface name without "\\?\"; carries another host driver's enumerator
    std::wstring strVID;
    std::wstring strPID;
    std::wstring strBcdUSB;  // "0300" for the USB 3.0 side
    std::wstring strHostControllerName;
    std::uint8_t bMakerHostController = 0;  // the host controller is one of the maker's own
};

}  // namespace common
