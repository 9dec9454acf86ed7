/*
 * Builds the application object on the given system and hands InitInstance's result back to the
 * caller.
 */
#include "hubflash/hubflash_main.h"

#include "hubflash/app.h"

namespace hubflash {

int HubFlashMain(os::System& system, const std::wstring& commandLine) {
    CMyHubFlashApp theApp(system);
    return theApp.InitInstance(commandLine);
}

}  // namespace hubflash
