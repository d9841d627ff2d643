// The launcher window: the class and its six windows, the window procedure, and the tables of the
// functions of user32.dll and comctl32.dll that it calls. Those two DLLs are no load-time imports
// of the executable: each table is filled on its first use, from the system folder only
// (SystemLibrary), so comctl32.dll is loaded only when the window is created.

#include "shell/window_win.hpp"

#include <commctrl.h>

#include <mutex>
#include <optional>
#include <string>

#include "configuration/system_library_win.hpp"
#include "configuration/user_texts.hpp"
#include "configuration/win_text.hpp"
#include "shell/preparation_flow_win.hpp"
#include "shell/program_state.hpp"
#include "shell/win32_window_port_win.hpp"

namespace Tavelin::Orbisk::Launcher {
namespace {

// ---------------------------------------------------------------------- function tables --

// Stands in for a function that the DLL lacks: it returns 0 (FALSE, null), as a call that failed.
template <class Function>
struct MissingFunction;
template <class Result, class... Parameters>
struct MissingFunction<Result(WINAPI*)(Parameters...)> {
    static Result WINAPI Call(Parameters...) noexcept { return Result(); }
};

template <class Function>
void BindOrStub(const SystemLibrary& library, const char* name, Function& slot) noexcept {
    library.Bind(name, slot);
    if (slot == nullptr) slot = &MissingFunction<Function>::Call;
}

// The one function of comctl32.dll that the window calls.
struct ComCtl32Functions {
    decltype(&::InitCommonControlsEx) InitCommonControlsEx;
};

const ComCtl32Functions& ComCtl32() noexcept {
    static const ComCtl32Functions functions = [] {
        const SystemLibrary& library = SystemLibrary::Get(SystemLibrary::ComCtl32);
        ComCtl32Functions table{};
        BindOrStub(library, "InitCommonControlsEx", table.InitCommonControlsEx);
        return table;
    }();
    return functions;
}

// --------------------------------------------------------------------------- the windows --

constexpr wchar_t ClassName[] = L"TavelinOrbiskLauncher";

// The main window has a caption, the system menu and the minimise box; it can be neither resized
// nor maximised.
constexpr DWORD MainWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
static_assert(MainWindowStyle == 0x00CA0000);
// The labels and the bar are shown at once; the buttons wait hidden until a run shows one.
constexpr DWORD ShownChildStyle = WS_CHILD | WS_VISIBLE;
static_assert(ShownChildStyle == 0x50000000);
constexpr DWORD HiddenChildStyle = WS_CHILD;
static_assert(HiddenChildStyle == 0x40000000);
// The bar has always been created with this extended style: WS_BORDER's value, given where
// extended styles go, in which no WS_EX_ flag has this bit. Kept as it is, for the window's look.
constexpr DWORD ProgressBarExtendedStyle = 0x00800000;

// A child's control id, in the place of a menu where CreateWindowExW creates a child.
HMENU ControlId(int id) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }
constexpr int LabelId = 0;

// One visible "STATIC" child of MainWindow, for the two labels.
HWND CreateLabel(const wchar_t* text, int x, int y, int width, int height) {
    return User32().CreateWindowExW(0, L"STATIC", text, ShownChildStyle, x, y, width, height, Program::MainWindow,
                                    ControlId(LabelId), GetModuleHandleW(nullptr), nullptr);
}

// ---------------------------------------------------------------------- window procedure --

// Sets a label's text unless it shows that text already, as this window procedure last set it
// (the texts given at creation do not count: the first status always reaches the label).
void SetLabelText(HWND label, std::optional<std::string>& shown, std::string text) {
    if (shown && *shown == text) return;
    if (User32().SetWindowTextW(label, ToWide(text).c_str()) != FALSE) shown = std::move(text);
}

// Moves the bar to `progress` when that is 0 or more; only a change goes to the window system (it
// moves by whole percents, many chunks apart).
void SetBarPosition(int progress) {
    static int shownProgress = -1;
    if (progress >= 0 && progress != shownProgress) {
        User32().SendMessageW(Program::ProgressBar, PBM_SETPOS, static_cast<WPARAM>(progress), 0);
        shownProgress = progress;
    }
}

// Shows or hides a button unless it stands so already, as this window procedure last left it.
void SetButtonVisible(HWND button, bool& shown, bool visible) {
    if (shown == visible) return;
    User32().ShowWindow(button, visible ? SW_SHOW : SW_HIDE);
    shown = visible;
}

// ProgressMessage: the bar alone, to the pending position.
void ShowProgress() {
    int progress;
    {
        std::lock_guard lock(Program::StatusLock);
        progress = Program::PendingProgress;
    }
    SetBarPosition(progress);
}

// One update of the window: the title and the detail of the latest status post, its bar position,
// and the buttons as the shell last asked, all read in one step under the lock, so that together
// they are one moment of what the shell posted. The window system is called without the lock, and
// only for what changes (a download keeps its title for every chunk). The buttons come last, and a
// hidden one before a shown one: no moment of the update shows a button beside texts older than
// its change, or both buttons where only one was asked for.
void ShowStatus() {
    static auto& shownStatus = *new std::optional<std::string>();
    static auto& shownDetail = *new std::optional<std::string>();
    static bool retryShown = false;  // both buttons are created hidden
    static bool cancelShown = false;
    std::string status, detail;
    int progress;
    bool retry, cancel;
    {
        std::lock_guard lock(Program::StatusLock);
        status = Program::StatusText;
        detail = Program::DetailText;
        progress = Program::PendingProgress;
        retry = Program::RetryButtonWanted;
        cancel = Program::CancelButtonWanted;
    }
    SetLabelText(Program::StatusLabel, shownStatus, std::move(status));
    SetLabelText(Program::DetailLabel, shownDetail, std::move(detail));
    SetBarPosition(progress);
    for (const bool visible : {false, true}) {
        if (retry == visible) SetButtonVisible(Program::RetryButton, retryShown, visible);
        if (cancel == visible) SetButtonVisible(Program::CancelButton, cancelShown, visible);
    }
}

// Starts the status refresh interval. Nothing but its timer would end it, so an interval whose
// timer cannot be set ends at once: later posts must still reach the window.
void StartStatusRefreshInterval(HWND window) {
    if (User32().SetTimer(window, StatusRefreshTimerId, StatusRefreshIntervalMilliseconds, nullptr) == 0)
        StatusRefreshTimerFailed();
}

// The window procedure of the launcher's class (UI thread). A failure must not unwind through the
// window system's frames, hence noexcept.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    const User32Functions& user32 = User32();
    switch (message) {
    case WM_DESTROY:
        user32.PostQuitMessage(0);
        return 0;
    case WM_COMMAND: {
        // The low word is the control id; the notification code and the sender are not looked at.
        const WORD id = LOWORD(wParam);
        if (id == Program::RetryButtonId) {
            Program::BeginPrepare();
            return 0;
        }
        if (id == Program::CancelButtonId) {
            Program::CancelPrepare();
            return 0;
        }
        return user32.DefWindowProcW(window, message, wParam, lParam);
    }
    case Program::StatusMessage:
        StatusMessageTaken();
        ShowStatus();
        StartStatusRefreshInterval(window);
        return 0;
    case WM_TIMER:
        if (wParam != StatusRefreshTimerId) return user32.DefWindowProcW(window, message, wParam, lParam);
        user32.KillTimer(window, StatusRefreshTimerId);
        if (StatusRefreshIntervalEnds()) {
            ShowStatus();
            StartStatusRefreshInterval(window);
        }
        return 0;
    case Program::StartMessage:
        Program::BeginPrepare();
        return 0;
    case Program::ProgressMessage:
        ShowProgress();
        return 0;
    default:
        return user32.DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

User32Functions& User32Table() noexcept {
    static User32Functions functions = [] {
        const SystemLibrary& library = SystemLibrary::Get(SystemLibrary::User32);
        User32Functions table{};
        BindOrStub(library, "LoadCursorW", table.LoadCursorW);
        BindOrStub(library, "RegisterClassExW", table.RegisterClassExW);
        BindOrStub(library, "CreateWindowExW", table.CreateWindowExW);
        BindOrStub(library, "ShowWindow", table.ShowWindow);
        BindOrStub(library, "SetWindowPos", table.SetWindowPos);
        BindOrStub(library, "UpdateWindow", table.UpdateWindow);
        BindOrStub(library, "SetWindowTextW", table.SetWindowTextW);
        BindOrStub(library, "PostMessageW", table.PostMessageW);
        BindOrStub(library, "SendMessageW", table.SendMessageW);
        BindOrStub(library, "GetMessageW", table.GetMessageW);
        BindOrStub(library, "TranslateMessage", table.TranslateMessage);
        BindOrStub(library, "DispatchMessageW", table.DispatchMessageW);
        BindOrStub(library, "DefWindowProcW", table.DefWindowProcW);
        BindOrStub(library, "PostQuitMessage", table.PostQuitMessage);
        BindOrStub(library, "SetTimer", table.SetTimer);
        BindOrStub(library, "KillTimer", table.KillTimer);
        return table;
    }();
    return functions;
}

// ----------------------------------------------------------------------- window creation --

void Program::CreateLauncherWindow() {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    ComCtl32().InitCommonControlsEx(&controls);

    const User32Functions& user32 = User32();
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(WNDCLASSEXW);
    windowClass.style = 0;
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = user32.LoadCursorW(nullptr, IDC_ARROW);
    // A system colour's index plus one stands for that colour's brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = ClassName;
    windowClass.hIconSm = nullptr;
    user32.RegisterClassExW(&windowClass);

    // Each handle is stored as soon as it exists: CreateLabel reads MainWindow as the parent.
    MainWindow = user32.CreateWindowExW(0, ClassName, UserTexts::WindowTitle, MainWindowStyle, CW_USEDEFAULT,
                                        CW_USEDEFAULT, 430, 190, nullptr, nullptr, instance, nullptr);
    StatusLabel = CreateLabel(UserTexts::OpeningStatus, 28, 24, 370, 28);
    DetailLabel = CreateLabel(UserTexts::OpeningDetail, 30, 64, 370, 24);
    ProgressBar = user32.CreateWindowExW(ProgressBarExtendedStyle, PROGRESS_CLASSW, L"", ShownChildStyle, 30, 96, 370,
                                         18, MainWindow, nullptr, instance, nullptr);
    RetryButton = user32.CreateWindowExW(0, L"BUTTON", UserTexts::RetryButtonText, HiddenChildStyle, 320, 126, 82, 28,
                                         MainWindow, ControlId(RetryButtonId), instance, nullptr);
    CancelButton = user32.CreateWindowExW(0, L"BUTTON", UserTexts::CancelButtonText, HiddenChildStyle, 228, 126, 82, 28,
                                          MainWindow, ControlId(CancelButtonId), instance, nullptr);

    user32.ShowWindow(RetryButton, SW_HIDE);
    user32.SetWindowPos(StatusLabel, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    user32.ShowWindow(MainWindow, SW_SHOW);
    user32.UpdateWindow(MainWindow);
}

}  // namespace Tavelin::Orbisk::Launcher
