// Wine's setup API as the installer cases need it, put in place of the test prefix's rundll32.exe:
//   rundll32.exe setupapi,InstallHinfSection SECTION MODE INF
// Wine 8's setup API differs from Windows' in two things that the driver package meets:
// - it looks for an INF's source files through [SourceDisksNames] only, never through the platform's
//   [SourceDisksNames.x86] or [SourceDisksNames.amd64]: it looks beside the INF for a file that lies in the
//   platform's folder and retries that copy without end;
// - an AddReg line that appends to a multi-string value (flags 0x00010008) does nothing when the value is
//   not there yet, where Windows creates it.
// This program puts a copy of each such source file where Wine looks and creates each such value empty,
// hands the command to the setup API as rundll32 would, and takes the copies away again.
// tests/wine/run.sh shows both with the smallest INFs and puts this program in place only for the cases
// that install the driver package.
#include <windows.h>

#include <setupapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "os/win32/command_line.h"

namespace {

constexpr wchar_t kSetupCall[] = L"setupapi,InstallHinfSection ";
// The source folders that the setup API of a process of this bitness reads.
constexpr const wchar_t* kPlatformDisks = sizeof(void*) == 8 ? L"SourceDisksNames.amd64" : L"SourceDisksNames.x86";

std::wstring field(INFCONTEXT& line, DWORD index) {
    wchar_t text[MAX_PATH] = {};
    return SetupGetStringFieldW(&line, index, text, MAX_PATH, nullptr) ? text : L"";
}

// The INF of InstallHinfSection's "SECTION MODE INF": everything after the second word.
std::wstring infPathOf(const std::wstring& arguments) {
    std::size_t at = 0;
    for (int word = 0; word < 2; ++word) {
        at = arguments.find(L' ', at);
        if (at == std::wstring::npos) return L"";
        at = arguments.find_first_not_of(L' ', at);
        if (at == std::wstring::npos) return L"";
    }
    return arguments.substr(at);
}

// The full path of the INF; empty when it names no file.
std::wstring fullPathOf(const std::wstring& path) {
    wchar_t full[MAX_PATH] = {};
    wchar_t* name = nullptr;
    if (path.empty() || GetFullPathNameW(path.c_str(), MAX_PATH, full, &name) == 0 || name == nullptr) return L"";
    return full;
}

// Copies every source file that the platform's source disk names into the INF's own folder, where Wine
// looks for it; returns the copies.
std::vector<std::wstring> stageSourceFiles(const std::wstring& infPath) {
    std::vector<std::wstring> staged;
    const std::wstring folder = infPath.substr(0, infPath.rfind(L'\\') + 1);
    HINF inf = SetupOpenInfFileW(infPath.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) return staged;
    INFCONTEXT file;
    for (BOOL more = SetupFindFirstLineW(inf, L"SourceDisksFiles", nullptr, &file); more;
         more = SetupFindNextLine(&file, &file)) {
        const std::wstring fileName = field(file, 0);
        const std::wstring disk = field(file, 1);
        INFCONTEXT diskLine;
        if (fileName.empty() || !SetupFindFirstLineW(inf, kPlatformDisks, disk.c_str(), &diskLine)) continue;
        std::wstring subFolder = field(diskLine, 4);
        while (!subFolder.empty() && subFolder.front() == L'\\') subFolder.erase(0, 1);
        const std::wstring source = folder + subFolder + L"\\" + fileName;
        const std::wstring target = folder + fileName;
        if (CopyFileW(source.c_str(), target.c_str(), TRUE)) staged.push_back(target);
    }
    SetupCloseInfFile(inf);
    return staged;
}

constexpr int kAddRegMultiStringAppend = 0x00010008;

// The words of InstallHinfSection's "SECTION MODE INF": the first one.
std::wstring sectionOf(const std::wstring& arguments) { return arguments.substr(0, arguments.find(L' ')); }

// Creates, empty, every multi-string value under HKLM that an AddReg line of the section appends to and that
// is not there.
void createAppendedValues(const std::wstring& infPath, const std::wstring& section) {
    HINF inf = SetupOpenInfFileW(infPath.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) return;
    INFCONTEXT addReg;
    for (BOOL more = SetupFindFirstLineW(inf, section.c_str(), L"AddReg", &addReg); more;
         more = SetupFindNextMatchLineW(&addReg, L"AddReg", &addReg)) {
        for (DWORD index = 1; index <= SetupGetFieldCount(&addReg); ++index) {
            INFCONTEXT line;
            for (BOOL entry = SetupFindFirstLineW(inf, field(addReg, index).c_str(), nullptr, &line); entry;
                 entry = SetupFindNextLine(&line, &line)) {
                INT flags = 0;
                if (_wcsicmp(field(line, 1).c_str(), L"HKLM") != 0 || !SetupGetIntField(&line, 4, &flags) ||
                    flags != kAddRegMultiStringAppend) {
                    continue;
                }
                HKEY key = nullptr;
                if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, field(line, 2).c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                    nullptr, &key, nullptr) != ERROR_SUCCESS) {
                    continue;
                }
                const std::wstring name = field(line, 3);
                if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_FILE_NOT_FOUND) {
                    const wchar_t empty[2] = {};
                    RegSetValueExW(key, name.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(empty), sizeof(empty));
                }
                RegCloseKey(key);
            }
        }
    }
    SetupCloseInfFile(inf);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    const std::wstring command = os::win32::argumentsOf(GetCommandLineW());
    // Only what the installer runs.
    if (command.rfind(kSetupCall, 0) != 0) return ERROR_INVALID_PARAMETER;
    const std::wstring arguments = command.substr(std::wcslen(kSetupCall));
    const std::wstring infPath = fullPathOf(infPathOf(arguments));
    const std::vector<std::wstring> staged = stageSourceFiles(infPath);
    createAppendedValues(infPath, sectionOf(arguments));
    InstallHinfSectionW(nullptr, instance, arguments.c_str(), show);
    for (const std::wstring& copy : staged) DeleteFileW(copy.c_str());
    return 0;
}
