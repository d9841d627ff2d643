// The shell's way to the real window: posts of the private messages and of WM_CLOSE to
// MainWindow, and ShowWindow on the two buttons. Callable from any thread; results are ignored.

#include "shell/win32_window_port_win.hpp"

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "shell/program.hpp"

namespace Tavelin::Orbisk::Launcher {
namespace {

class Win32WindowPort final : public WindowPort {
public:
    void PostStatusMessage() noexcept override { PostOnce(statusWaiting_, Program::StatusMessage); }
    void PostProgressMessage() noexcept override { PostOnce(progressWaiting_, Program::ProgressMessage); }
    void ShowRetryButton(bool show) noexcept override {
        Program::ShowWindow(Program::RetryButton, show ? SW_SHOW : SW_HIDE);
    }
    void ShowCancelButton(bool show) noexcept override {
        Program::ShowWindow(Program::CancelButton, show ? SW_SHOW : SW_HIDE);
    }
    void RequestClose() noexcept override { Program::PostMessageW(Program::MainWindow, WM_CLOSE, 0, 0); }

    void Taken(std::uint32_t message) noexcept {
        (message == Program::StatusMessage ? statusWaiting_ : progressWaiting_).store(false, std::memory_order_release);
    }

private:
    // The exchange orders the caller's stores of the fields before the window's clearing of the
    // flag, and that before its reading of the fields: a post either finds the flag set by a
    // message that will still read its stores, or makes a message of its own.
    static void PostOnce(std::atomic<bool>& waiting, std::uint32_t message) noexcept {
        if (Program::MainWindow == nullptr) return;  // nothing could take the message and clear the flag
        if (waiting.exchange(true, std::memory_order_acq_rel)) return;
        if (!Program::PostMessageW(Program::MainWindow, message, 0, 0)) waiting.store(false, std::memory_order_release);
    }

    std::atomic<bool> statusWaiting_{false};
    std::atomic<bool> progressWaiting_{false};
};

Win32WindowPort& Port() {
    static Win32WindowPort& port = *new Win32WindowPort();
    return port;
}

}  // namespace

WindowPort& LauncherWindowPort() { return Port(); }

void StatusMessageTaken() noexcept { Port().Taken(Program::StatusMessage); }
void ProgressMessageTaken() noexcept { Port().Taken(Program::ProgressMessage); }

}  // namespace Tavelin::Orbisk::Launcher
