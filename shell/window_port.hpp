#pragma once
// The one way in which the shell reaches its window. The shell's logic (status posting, the
// preparation flow, the stall monitor) calls only these operations, so that it runs and is tested
// without a window; the launcher window supplies the Win32 implementation and tests a recorder.
//
// Every operation may be called from any thread, never fails and ignores the platform's result.
// An implementation that the shell holds must stay valid until the process ends: worker threads
// may still call it while the process exits, so it is never destroyed under them.

namespace Tavelin::Orbisk::Launcher {

class WindowPort {
public:
    // Posts StatusMessage to the main window (wParam 0, lParam 0): the window then copies
    // Program::StatusText and Program::DetailText into its labels.
    virtual void PostStatusMessage() noexcept = 0;
    // Posts ProgressMessage to the main window (wParam 0, lParam 0): the window then moves its bar
    // to Program::PendingProgress when that is 0 or more.
    virtual void PostProgressMessage() noexcept = 0;
    // Shows (true) or hides (false) the Retry button, together with the texts and the bar that
    // were stored before the call: never beside older ones.
    virtual void ShowRetryButton(bool show) noexcept = 0;
    // Shows (true) or hides (false) the Cancel button, in the same way.
    virtual void ShowCancelButton(bool show) noexcept = 0;
    // Posts WM_CLOSE to the main window (wParam 0, lParam 0).
    virtual void RequestClose() noexcept = 0;

protected:
    WindowPort() = default;
    ~WindowPort() = default;  // never deleted through this interface
    WindowPort(const WindowPort&) = delete;
    WindowPort& operator=(const WindowPort&) = delete;
};

}  // namespace Tavelin::Orbisk::Launcher
