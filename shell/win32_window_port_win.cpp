// The shell's way to the real window: posts of the private messages and of WM_CLOSE to
// MainWindow, and ShowWindow on the two buttons. Callable from any thread; results are ignored.

#include "shell/win32_window_port_win.hpp"

#include <windows.h>

#include <atomic>

#include "shell/window_win.hpp"

namespace Tavelin::Orbisk::Launcher {
namespace {

class Win32WindowPort final : public WindowPort {
public:
    // Both kinds of post ask for one update: the window shows the labels and the bar together.
    void PostStatusMessage() noexcept override { RequestUpdate(); }
    void PostProgressMessage() noexcept override { RequestUpdate(); }
    void ShowRetryButton(bool show) noexcept override {
        User32().ShowWindow(Program::RetryButton, show ? SW_SHOW : SW_HIDE);
    }
    void ShowCancelButton(bool show) noexcept override {
        User32().ShowWindow(Program::CancelButton, show ? SW_SHOW : SW_HIDE);
    }
    void RequestClose() noexcept override { User32().PostMessageW(Program::MainWindow, WM_CLOSE, 0, 0); }

    void Taken() noexcept { unshown_.store(false); }

    bool IntervalEnds() noexcept {
        if (unshown_.exchange(false)) return true;  // posts came during the interval: show them
        scheduled_.store(false);
        // A post between the exchange and the store found the update scheduled and sent nothing.
        if (unshown_.load() && !scheduled_.exchange(true)) {
            unshown_.store(false);
            return true;
        }
        return false;
    }

private:
    // The fields are stored before `unshown_` is set, and the window clears it before it reads
    // them: whatever a post stored is either read by an update to come or marked unshown again.
    void RequestUpdate() noexcept {
        if (Program::MainWindow == nullptr) return;  // no window could take the message
        unshown_.store(true);
        if (scheduled_.exchange(true)) return;  // a message waits, or the interval runs
        if (!User32().PostMessageW(Program::MainWindow, Program::StatusMessage, 0, 0)) scheduled_.store(false);
    }

    std::atomic<bool> unshown_{false};    // a post stored fields that the window has not read yet
    std::atomic<bool> scheduled_{false};  // a StatusMessage waits, or the window's interval runs
};

Win32WindowPort& Port() {
    static Win32WindowPort& port = *new Win32WindowPort();
    return port;
}

}  // namespace

WindowPort& LauncherWindowPort() { return Port(); }

void StatusMessageTaken() noexcept { Port().Taken(); }
bool StatusRefreshIntervalEnds() noexcept { return Port().IntervalEnds(); }

}  // namespace Tavelin::Orbisk::Launcher
