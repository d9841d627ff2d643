// The launcher window: the class and its six windows, the window procedure, and the platform
// functions of user32.dll and comctl32.dll. Those two DLLs are no load-time imports of the
// executable: each function is looked up by name on its first call, from the system folder only,
// so comctl32.dll is loaded only when the window is created.

#include <windows.h>

#include <commctrl.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "configuration/system_library_win.hpp"
#include "configuration/user_texts.hpp"
#include "configuration/win_text.hpp"
#include "shell/program.hpp"
#include "shell/win32_window_port_win.hpp"

namespace Tavelin::Orbisk::Launcher {
namespace {

// The records mirror the platform's own, field for field.
static_assert(sizeof(Program::WndClassEx) == sizeof(WNDCLASSEXW) && sizeof(Program::WndClassEx) == 80);
static_assert(offsetof(Program::WndClassEx, lpfnWndProc) == offsetof(WNDCLASSEXW, lpfnWndProc));
static_assert(offsetof(Program::WndClassEx, hInstance) == offsetof(WNDCLASSEXW, hInstance));
static_assert(offsetof(Program::WndClassEx, lpszClassName) == offsetof(WNDCLASSEXW, lpszClassName));
static_assert(offsetof(Program::WndClassEx, hIconSm) == offsetof(WNDCLASSEXW, hIconSm));
static_assert(sizeof(Program::CommonControlsInit) == sizeof(INITCOMMONCONTROLSEX) &&
              sizeof(Program::CommonControlsInit) == 8);
static_assert(sizeof(Program::Msg) == sizeof(MSG));
static_assert(offsetof(Program::Msg, wParam) == offsetof(MSG, wParam));
static_assert(offsetof(Program::Msg, lParam) == offsetof(MSG, lParam));
static_assert(offsetof(Program::Msg, time) == offsetof(MSG, time));
static_assert(offsetof(Program::Msg, ptX) == offsetof(MSG, pt));

constexpr wchar_t ClassName[] = L"TavelinOrbiskLauncher";
constexpr std::uint32_t NoMenu = 0;

HWND AsWindow(Program::WindowHandle handle) { return static_cast<HWND>(handle); }

Program::WindowHandle ControlId(int id) { return reinterpret_cast<Program::WindowHandle>(static_cast<INT_PTR>(id)); }

template <class Function>
Function User32(const char* name) {
    return SystemFunction<Function>(L"user32.dll", name);
}

// The class's native window procedure, in the platform's calling convention. A failure must not
// unwind through the window system's frames, hence noexcept.
LRESULT CALLBACK NativeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    return Program::WindowProcKeepAlive(window, message, wParam, lParam);
}

// Sets a label's text unless it shows that text already, as this window procedure last set it
// (the texts given at creation do not count: the first status always reaches the label).
void SetLabelText(Program::WindowHandle label, std::optional<std::string>& shown, std::string text) {
    if (shown && *shown == text) return;
    if (Program::SetWindowTextW(label, ToWide(text).c_str())) shown = std::move(text);
}

}  // namespace

// ------------------------------------------------------------------------- window creation --

void Program::CreateLauncherWindow() {
    const CommonControlsInit controls{sizeof(CommonControlsInit), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    const WindowHandle instance = GetModuleHandleW(nullptr);
    WndClassEx windowClass{};
    windowClass.cbSize = sizeof(WndClassEx);
    windowClass.style = 0;
    windowClass.lpfnWndProc = reinterpret_cast<void*>(&NativeWindowProc);
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<WindowHandle>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = ClassName;
    windowClass.hIconSm = nullptr;
    RegisterClassExW(&windowClass);

    // Each handle is stored as soon as it exists: CreateStatic reads MainWindow as the parent.
    MainWindow = CreateWindowExW(0, ClassName, UserTexts::WindowTitle, 0x00CA0000, CW_USEDEFAULT, CW_USEDEFAULT, 430,
                                 190, nullptr, nullptr, instance, nullptr);
    StatusLabel = CreateStatic(UserTexts::OpeningStatus, 28, 24, 370, 28);
    DetailLabel = CreateStatic(UserTexts::OpeningDetail, 30, 64, 370, 24);
    ProgressBar = CreateWindowExW(0x00800000, PROGRESS_CLASSW, L"", 0x50000000, 30, 96, 370, 18, MainWindow, nullptr,
                                  instance, nullptr);
    RetryButton = CreateWindowExW(0, L"BUTTON", UserTexts::RetryButtonText, 0x40000000, 320, 126, 82, 28, MainWindow,
                                  ControlId(RetryButtonId), instance, nullptr);
    CancelButton = CreateWindowExW(0, L"BUTTON", UserTexts::CancelButtonText, 0x40000000, 228, 126, 82, 28, MainWindow,
                                   ControlId(CancelButtonId), instance, nullptr);

    ShowWindow(RetryButton, SW_HIDE);
    SetWindowPos(StatusLabel, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    ShowWindow(MainWindow, SW_SHOW);
    UpdateWindow(MainWindow);
}

Program::WindowHandle Program::CreateStatic(const wchar_t* text, int x, int y, int width, int height) {
    return CreateWindowExW(0, L"STATIC", text, 0x50000000, x, y, width, height, MainWindow,
                           ControlId(NoMenu), GetModuleHandleW(nullptr), nullptr);
}

// ------------------------------------------------------------------------ window procedure --

std::intptr_t Program::WindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam) {
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_COMMAND: {
        // The low word is the control id; the notification code and the sender are not looked at.
        const auto id = static_cast<std::uint16_t>(wParam & 0xFFFF);
        if (id == RetryButtonId) {
            BeginPrepare();
            return 0;
        }
        if (id == CancelButtonId) {
            CancelPrepare();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    case StatusMessage:
        StatusMessageTaken();
        ShowStatus();
        SetTimer(window, StatusRefreshTimerId, StatusRefreshIntervalMilliseconds);
        return 0;
    case WM_TIMER:
        if (wParam != StatusRefreshTimerId) return DefWindowProcW(window, message, wParam, lParam);
        KillTimer(window, StatusRefreshTimerId);
        if (StatusRefreshIntervalEnds()) {
            ShowStatus();
            SetTimer(window, StatusRefreshTimerId, StatusRefreshIntervalMilliseconds);
        }
        return 0;
    case StartMessage:
        BeginPrepare();
        return 0;
    case ProgressMessage:
        ShowProgress();
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// The labels get the latest title and detail, both from the same status post; the window system
// is called without the lock, and only for a label whose text changes (a download keeps its title
// for every chunk).
void Program::ShowStatus() {
    static auto& shownStatus = *new std::optional<std::string>();
    static auto& shownDetail = *new std::optional<std::string>();
    std::string status, detail;
    {
        std::lock_guard lock(StatusLock);
        status = StatusText;
        detail = DetailText;
    }
    SetLabelText(StatusLabel, shownStatus, std::move(status));
    SetLabelText(DetailLabel, shownDetail, std::move(detail));
    ShowProgress();
}

// The bar moves to the pending position when that is 0 or more; only a change goes to the window
// system (it moves by whole percents, many chunks apart).
void Program::ShowProgress() {
    static int shownProgress = -1;
    int progress;
    {
        std::lock_guard lock(StatusLock);
        progress = PendingProgress;
    }
    if (progress >= 0 && progress != shownProgress) {
        SendMessageW(ProgressBar, PBM_SETPOS, static_cast<std::uintptr_t>(progress), 0);
        shownProgress = progress;
    }
}

// --------------------------------------------------------------------- platform operations --
// Each calls the function of the same name and returns its result unchanged. A function that
// cannot be found behaves as a call that failed.

bool Program::InitCommonControlsEx(const CommonControlsInit* init) {
    static const auto function =
        SystemFunction<decltype(&::InitCommonControlsEx)>(L"comctl32.dll", "InitCommonControlsEx");
    return function != nullptr && function(reinterpret_cast<const INITCOMMONCONTROLSEX*>(init)) != FALSE;
}

Program::WindowHandle Program::GetModuleHandleW(const wchar_t* moduleName) { return ::GetModuleHandleW(moduleName); }

Program::WindowHandle Program::LoadCursorW(WindowHandle instance, const wchar_t* cursorName) {
    static const auto function = User32<decltype(&::LoadCursorW)>("LoadCursorW");
    return function != nullptr ? function(static_cast<HINSTANCE>(instance), cursorName) : nullptr;
}

std::uint16_t Program::RegisterClassExW(const WndClassEx* windowClass) {
    static const auto function = User32<decltype(&::RegisterClassExW)>("RegisterClassExW");
    return function != nullptr ? function(reinterpret_cast<const WNDCLASSEXW*>(windowClass)) : 0;
}

Program::WindowHandle Program::CreateWindowExW(std::uint32_t exStyle, const wchar_t* className,
                                               const wchar_t* windowName, std::uint32_t style, int x, int y,
                                               int width, int height, WindowHandle parent, WindowHandle menu,
                                               WindowHandle instance, void* parameter) {
    static const auto function = User32<decltype(&::CreateWindowExW)>("CreateWindowExW");
    if (function == nullptr) return nullptr;
    return function(exStyle, className, windowName, style, x, y, width, height, AsWindow(parent),
                    static_cast<HMENU>(menu), static_cast<HINSTANCE>(instance), parameter);
}

bool Program::ShowWindow(WindowHandle window, int command) {
    static const auto function = User32<decltype(&::ShowWindow)>("ShowWindow");
    return function != nullptr && function(AsWindow(window), command) != FALSE;
}

bool Program::SetWindowPos(WindowHandle window, WindowHandle insertAfter, int x, int y, int width, int height,
                           std::uint32_t flags) {
    static const auto function = User32<decltype(&::SetWindowPos)>("SetWindowPos");
    return function != nullptr &&
           function(AsWindow(window), AsWindow(insertAfter), x, y, width, height, flags) != FALSE;
}

bool Program::UpdateWindow(WindowHandle window) {
    static const auto function = User32<decltype(&::UpdateWindow)>("UpdateWindow");
    return function != nullptr && function(AsWindow(window)) != FALSE;
}

bool Program::PostMessageW(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    static const auto function = User32<decltype(&::PostMessageW)>("PostMessageW");
    return function != nullptr && function(AsWindow(window), message, wParam, lParam) != FALSE;
}

std::int32_t Program::GetMessageW(Msg* message, WindowHandle window, std::uint32_t filterMin,
                                  std::uint32_t filterMax) {
    static const auto function = User32<decltype(&::GetMessageW)>("GetMessageW");
    return function != nullptr ? function(reinterpret_cast<MSG*>(message), AsWindow(window), filterMin, filterMax)
                               : -1;
}

bool Program::TranslateMessage(const Msg* message) {
    static const auto function = User32<decltype(&::TranslateMessage)>("TranslateMessage");
    return function != nullptr && function(reinterpret_cast<const MSG*>(message)) != FALSE;
}

std::intptr_t Program::DispatchMessageW(const Msg* message) {
    static const auto function = User32<decltype(&::DispatchMessageW)>("DispatchMessageW");
    return function != nullptr ? function(reinterpret_cast<const MSG*>(message)) : 0;
}

std::intptr_t Program::DefWindowProcW(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam) {
    static const auto function = User32<decltype(&::DefWindowProcW)>("DefWindowProcW");
    return function != nullptr ? function(AsWindow(window), message, wParam, lParam) : 0;
}

void Program::PostQuitMessage(int exitCode) {
    static const auto function = User32<decltype(&::PostQuitMessage)>("PostQuitMessage");
    if (function != nullptr) function(exitCode);
}

bool Program::SetWindowTextW(WindowHandle window, const wchar_t* text) {
    static const auto function = User32<decltype(&::SetWindowTextW)>("SetWindowTextW");
    return function != nullptr && function(AsWindow(window), text) != FALSE;
}

std::intptr_t Program::SendMessageW(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam) {
    static const auto function = User32<decltype(&::SendMessageW)>("SendMessageW");
    return function != nullptr ? function(AsWindow(window), message, wParam, lParam) : 0;
}

std::uintptr_t Program::SetTimer(WindowHandle window, std::uintptr_t id, std::uint32_t milliseconds) {
    static const auto function = User32<decltype(&::SetTimer)>("SetTimer");
    return function != nullptr ? function(AsWindow(window), id, milliseconds, nullptr) : 0;
}

bool Program::KillTimer(WindowHandle window, std::uintptr_t id) {
    static const auto function = User32<decltype(&::KillTimer)>("KillTimer");
    return function != nullptr && function(AsWindow(window), id) != FALSE;
}

}  // namespace Tavelin::Orbisk::Launcher
