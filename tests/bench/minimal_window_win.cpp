// The yardstick of the start-up benchmark: a Win32 program that only registers a class, shows one
// window of the launcher's size and runs its message loop, built with the same static runtime.
// With --progress-bar it also does what a window with a progress bar cannot do without: loads
// comctl32.dll from the system folder at run time, as the launcher does, registers the bar's
// class through InitCommonControlsEx and creates one bar (tools/bench-launch shows it for
// information).

#include <windows.h>
#include <commctrl.h>

#include <cwchar>

namespace {

LRESULT CALLBACK MinimalWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
    const bool progressBar = commandLine != nullptr && wcsstr(commandLine, L"--progress-bar") != nullptr;
    if (progressBar) {
        const HMODULE comctl32 = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        const auto initialize = comctl32 != nullptr
                                    ? reinterpret_cast<decltype(&InitCommonControlsEx)>(
                                          reinterpret_cast<void*>(GetProcAddress(comctl32, "InitCommonControlsEx")))
                                    : nullptr;
        INITCOMMONCONTROLSEX classes{sizeof classes, ICC_PROGRESS_CLASS};
        if (initialize != nullptr) initialize(&classes);
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = MinimalWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"OrbiskMinimalWindow";
    RegisterClassExW(&windowClass);
    const HWND window = CreateWindowExW(0, L"OrbiskMinimalWindow", L"Minimal", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                        CW_USEDEFAULT, CW_USEDEFAULT, 430, 190, nullptr, nullptr, instance, nullptr);
    if (progressBar) {
        CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 30, 100, 370, 18, window, nullptr, instance,
                        nullptr);
    }
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
