// The shell's way to the real window: status posts and button changes become updates of
// MainWindow, which its own thread makes, and WM_CLOSE is posted to it. Callable from any thread;
// results are ignored.

#include "shell/win32_window_port_win.hpp"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "shell/program_state.hpp"
#include "shell/window_win.hpp"

namespace Tavelin::Orbisk::Launcher {
namespace {

class Win32WindowPort final : public WindowPort {
public:
    // Both kinds of post ask for one update: the window shows the labels and the bar together.
    void PostStatusMessage() noexcept override { RequestUpdate(); }
    void PostProgressMessage() noexcept override { RequestUpdate(); }
    void ShowRetryButton(bool show) noexcept override { ShowButton(Program::RetryButtonWanted, show); }
    void ShowCancelButton(bool show) noexcept override { ShowButton(Program::CancelButtonWanted, show); }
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

    // The interval ends at once; what was posted since the window read the fields gets a message.
    void TimerFailed() noexcept {
        if (IntervalEnds() && !Post()) scheduled_.store(false);
    }

private:
    // The fields are stored before `unshown_` is set, and the window clears it before it reads
    // them: whatever a post stored is either read by an update to come or marked unshown again.
    void RequestUpdate() noexcept {
        if (Program::MainWindow == nullptr) return;  // no window could take the message
        unshown_.store(true);
        if (scheduled_.exchange(true)) return;  // a message waits, or the interval runs
        if (!Post()) scheduled_.store(false);
    }

    // A button's change is an update of its own, sent at once, also within the interval: the
    // window shows it together with the texts and the bar that were stored before it, never
    // beside older ones. A few a run, so they need no throttling.
    void ShowButton(bool& wanted, bool show) noexcept {
        if (Program::MainWindow == nullptr) return;
        {
            std::lock_guard lock(Program::StatusLock);
            wanted = show;
        }
        unshown_.store(true);
        const bool scheduled = scheduled_.exchange(true);
        if (!Post() && !scheduled) scheduled_.store(false);
    }

    static bool Post() noexcept {
        return User32().PostMessageW(Program::MainWindow, Program::StatusMessage, 0, 0) != FALSE;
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
void StatusRefreshTimerFailed() noexcept { Port().TimerFailed(); }

}  // namespace Tavelin::Orbisk::Launcher
