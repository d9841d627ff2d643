#pragma once
// Reads and drives the launcher's window from another process, as a user would see and press it:
// the window is found by its class, its labels by their place, its buttons by their control ids.
// Everything here runs under the same wineserver as the launcher.

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace Tavelin::Orbisk::Launcher::Probe {

inline constexpr wchar_t LauncherClassName[] = L"TavelinOrbiskLauncher";
inline constexpr int RetryButtonId = 100;
inline constexpr int CancelButtonId = 101;

// What the launcher window shows at one moment. Texts are UTF-8.
struct WindowState {
    HWND Window = nullptr;
    bool WindowVisible = false;
    std::string Title;
    std::string Status;  // the upper label
    std::string Detail;  // the lower label
    int Progress = -1;   // the bar's position; -1 when no bar was found
    bool RetryVisible = false;
    bool CancelVisible = false;

    std::string ToString() const;
};

// The launcher's main window, optionally of one process only (process id 0: any process).
HWND FindLauncherWindow(DWORD processId = 0);

// Waits until the window exists and is visible; null when the timeout passes first.
HWND WaitForLauncherWindow(std::chrono::milliseconds timeout, DWORD processId = 0);

// The state of the given main window; nullopt when it is gone or its controls cannot be read.
std::optional<WindowState> ReadWindow(HWND window);

// Polls the window until the predicate holds for a state read from it; returns that state, or
// the last state read (or nullopt when the window went away) when the timeout passes.
std::optional<WindowState> WaitForState(HWND window, const std::function<bool(const WindowState&)>& until,
                                        std::chrono::milliseconds timeout, bool* satisfied = nullptr);

// Presses a button the way a click reaches the window: WM_COMMAND with the button's id and
// BN_CLICKED, posted to the main window. Returns false when the button does not exist.
bool PressButton(HWND window, int controlId);

// Asks the window to close, as the close button of its caption does.
bool RequestClose(HWND window);

// The state read without sending a message to the window (its thread may be stopped): the texts
// the window system keeps for each window, and the visibility; Progress stays -1.
std::optional<WindowState> ReadWindowQuietly(HWND window);

// A process started and held at the first moment its message loop asks for a message while its
// launcher window is visible: the window is shown and no message has been handled yet. The state
// is read there (quietly), then the process is let go and runs on, no longer held.
struct HeldStart {
    PROCESS_INFORMATION Process{};  // the caller closes both handles
    std::optional<WindowState> State;
    std::string Failure;  // why the hold did not work; empty on success
};
// `commandLine` as for CreateProcessW; the child inherits this process's environment.
HeldStart StartHeldAtMessageLoop(const std::wstring& commandLine, std::chrono::milliseconds timeout);

// The visible top-level window of a process, if it has one (used by the start-up benchmark).
HWND FindVisibleTopLevelWindow(DWORD processId);

// A child control of the main window: the two labels (upper, lower), the bar, a button.
HWND FindLabel(HWND window, bool upper);
HWND FindProgressBar(HWND window);

}  // namespace Tavelin::Orbisk::Launcher::Probe
