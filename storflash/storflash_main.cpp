/*
 * Keeps the application object on this frame, alive until InitInstance returns the exit code.
 */
#include "storflash/storflash_main.h"

#include "storflash/app.h"

namespace storflash {

int StorFlashMain(os::System& system, const std::wstring& commandLine) {
    CStorFlashApp theApp(system);
    return theApp.InitInstance(commandLine);
}

}  // namespace storflash
