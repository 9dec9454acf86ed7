// The name under which the maker's own USB 3.0 host driver reaches a hub that it names by a bare GUID in
// braces: the GUID's first field less one, all in lower case, with underscores for the hyphens. Both
// programs need it: HubFlash to find the hub's filter object, HubSetup to find the hub's interface.
#pragma once

#include <string>

namespace common {

// A name that is not wholly in braces is returned as it is.
std::wstring strChangeDeviceNameForMCCI(const std::wstring& name);

}  // namespace common
