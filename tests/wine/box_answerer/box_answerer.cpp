// A person in front of a Windows test run: waits for a message box with the given caption, prints its text
// (UTF-8) and presses its OK button.
//   WineBoxAnswerer.exe CAPTION [SECONDS]      exit 0 once a box was answered, 1 when none came in time
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The static text of a message box has this control id.
constexpr int kMessageBoxTextId = 0xFFFF;
constexpr DWORD kPollMs = 100;

struct Search {
    const wchar_t* caption;
    HWND found = nullptr;
};

// A message box is a dialog window whose text is the control 0xFFFF; a program's own dialog of the same
// caption is passed over.
BOOL CALLBACK Visit(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    wchar_t className[16] = {}, caption[256] = {};
    GetClassNameW(window, className, 16);
    GetWindowTextW(window, caption, 256);
    if (std::wcscmp(className, L"#32770") == 0 && std::wcscmp(caption, search->caption) == 0 &&
        GetDlgItem(window, kMessageBoxTextId) != nullptr) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

void PrintUtf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fputs("usage: WineBoxAnswerer CAPTION [SECONDS]\n", stderr);
        return 2;
    }
    const DWORD limitMs = (argc > 2 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) : 30) * 1000;
    for (DWORD waited = 0; waited < limitMs; waited += kPollMs) {
        Search search{argv[1]};
        EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
        if (HWND box = search.found) {
            wchar_t text[8192] = {};
            GetDlgItemTextW(box, kMessageBoxTextId, text, static_cast<int>(std::size(text)));
            PrintUtf8(text);
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return 0;
        }
        Sleep(kPollMs);
    }
    return 1;
}
