#pragma once
// Program's window: the launcher's one window, its message loop, and the functions of user32.dll
// that they call. Windows build only.
//
// user32.dll and comctl32.dll are no load-time imports of the executable: their functions are
// looked up by name at run time, from the system folder only, so that comctl32.dll is loaded only
// when the window is created.

#include <windows.h>

namespace Tavelin::Orbisk::Launcher {

namespace Program {

// Private window messages, always posted with wParam 0 and lParam 0: they carry no data, the
// window procedure reads the shared fields when it handles them.
inline constexpr UINT StatusMessage = WM_APP + 1;
inline constexpr UINT StartMessage = WM_APP + 2;
inline constexpr UINT ProgressMessage = WM_APP + 3;
static_assert(StatusMessage == 0x8001 && ProgressMessage == 0x8003);

inline constexpr int RetryButtonId = 100;
inline constexpr int CancelButtonId = 101;

// Written once by the window's creation, before the first run is queued; read without a lock
// afterwards.
inline HWND MainWindow = nullptr;
inline HWND StatusLabel = nullptr;
inline HWND DetailLabel = nullptr;
inline HWND ProgressBar = nullptr;
inline HWND RetryButton = nullptr;
inline HWND CancelButton = nullptr;

// Whether each button is to be visible, as the shell last asked (the window port writes them).
// Guarded by StatusLock, like the texts: the window reads both in one step, so that an update
// shows a button's change together with the texts and the bar posted before it. The buttons are
// created hidden.
inline bool RetryButtonWanted = false;
inline bool CancelButtonWanted = false;

// The entry point's work after the COM apartment: window, state, StartMessage, the loop.
void Main();
// Registers the class and creates, positions and shows the six windows.
void CreateLauncherWindow();

}  // namespace Program

// The functions of user32.dll that the launcher calls, found once, on the first call of any. One
// that the DLL lacks is replaced by a function that returns 0 (FALSE, null) as a call that failed
// would, so a caller checks the result as for any call; the message loop ends on 0 as on -1.
struct User32Functions {
    decltype(&::LoadCursorW) LoadCursorW;
    decltype(&::RegisterClassExW) RegisterClassExW;
    decltype(&::CreateWindowExW) CreateWindowExW;
    decltype(&::ShowWindow) ShowWindow;
    decltype(&::SetWindowPos) SetWindowPos;
    decltype(&::UpdateWindow) UpdateWindow;
    decltype(&::SetWindowTextW) SetWindowTextW;
    decltype(&::PostMessageW) PostMessageW;
    decltype(&::SendMessageW) SendMessageW;
    decltype(&::GetMessageW) GetMessageW;
    decltype(&::TranslateMessage) TranslateMessage;
    decltype(&::DispatchMessageW) DispatchMessageW;
    decltype(&::DefWindowProcW) DefWindowProcW;
    decltype(&::PostQuitMessage) PostQuitMessage;
    decltype(&::SetTimer) SetTimer;
    decltype(&::KillTimer) KillTimer;
};
// The table itself: a test may put a stand-in into a slot (a SetTimer that fails) while no other
// thread calls it.
User32Functions& User32Table() noexcept;
inline const User32Functions& User32() noexcept { return User32Table(); }

}  // namespace Tavelin::Orbisk::Launcher
