#include "hubflash/hubflash_main.h"

namespace hubflash {

// Replaced by the application object and its dialog as HubFlash's start-up lands.
int HubFlashMain(os::System&, const std::wstring&) { return 0; }

}  // namespace hubflash
