/*
 * Answers the file system base class's questions about its surroundings (working folder, program
 * file, system folders, redirection) from the simulated process and its machine; System32 is
 * redirected only under WOW64 while the calling thread has not switched that off.
 */
#include "sim/adapter/sim_process.h"

namespace sim {

SimFiles::SimFiles(SimProcess& process) : StoreFileSystem(process.machine().files(), *this), p_(process) {}

std::wstring SimFiles::workingFolder() { return p_.currentDir(); }
void SimFiles::changeWorkingFolder(const std::wstring& fullPath) { p_.currentDir() = fullPath; }
std::wstring SimFiles::programFile() { return p_.imagePath(); }
std::wstring SimFiles::tempFolder() { return p_.machine().os().tempDir + L"\\"; }
std::wstring SimFiles::windowsFolder() { return p_.machine().os().windowsDir; }
bool SimFiles::redirectsSystem32() { return p_.machine().os().wow64 && !p_.redirectionDisabled(); }
void SimFiles::setLastError(std::uint32_t error) { p_.setLastError(error); }

}  // namespace sim
