// The demonstration payload: a real GUI program with a window of its own that shows the command
// line and the working folder it was started with, so that the demonstration shows what the
// launcher handed over. It closes itself after 20 seconds.

#include <windows.h>

#include <string>

namespace {

// Checked in WM_TIMER so that only this timer closes the window.
constexpr UINT_PTR CloseTimer = 1;
constexpr UINT RunMilliseconds = 20000;

// The timer destroys the window, WM_DESTROY posts WM_QUIT, and that ends the message loop in
// wWinMain.
LRESULT CALLBACK DemoWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == CloseTimer) DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// GetCurrentDirectoryW returns the length without the terminator when the folder fits, the needed
// size when it does not, and 0 on failure, so a result of 260 or 0 leaves an empty string.
std::wstring WorkingFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    folder.resize(length < folder.size() ? length : 0);
    return folder;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DemoWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"OrbiskDemoPayload";
    RegisterClassExW(&windowClass);

    const HWND window = CreateWindowExW(0, L"OrbiskDemoPayload", L"Orbisk demo payload",
                                        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 40, 210, 720, 250,
                                        nullptr, nullptr, instance, nullptr);
    // Shows the raw command line, quotes included, so the launcher's quoting is visible.
    const std::wstring text = std::wstring(L"Orbisk demo payload (오르비스크 데모 본체)\r\n\r\n") +
                              L"Command line:\r\n" + GetCommandLineW() + L"\r\n\r\nWorking folder:\r\n" +
                              WorkingFolder() + L"\r\n\r\nThis window closes by itself after 20 seconds.";
    CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE, 16, 12, 680, 200, window, nullptr, instance,
                    nullptr);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    // Started only once the window is shown, so the 20 seconds count from when it appears.
    SetTimer(window, CloseTimer, RunMilliseconds, nullptr);

    MSG message{};
    // GetMessageW returns 0 for WM_QUIT and -1 on error, so testing for > 0 ends the loop in both
    // cases.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
