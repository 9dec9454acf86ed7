// The adapter tests' entry. The process tests start this program again as a child: with --child-wait
// it only waits (to be ended), with --child-exit N it ends at once with N, with --child-show it ends with
// the window-show command it was started with (1000 when it was given none).
#include <windows.h>

#include <cwchar>

#include <gtest/gtest.h>

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wcscmp(argv[1], L"--child-wait") == 0) {
        Sleep(60000);
        return 0;
    }
    if (argc > 1 && std::wcscmp(argv[1], L"--child-show") == 0) {
        STARTUPINFOW startup{};
        GetStartupInfoW(&startup);
        return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : 1000;
    }
    if (argc > 2 && std::wcscmp(argv[1], L"--child-exit") == 0) return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
