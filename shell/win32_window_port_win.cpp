// The shell's way to the real window: posts of the private messages and of WM_CLOSE to
// MainWindow, and ShowWindow on the two buttons. Callable from any thread; results are ignored.

#include "shell/win32_window_port_win.hpp"

#include <windows.h>

#include "shell/program.hpp"

namespace Tavelin::Orbisk::Launcher {
namespace {

class Win32WindowPort final : public WindowPort {
public:
    void PostStatusMessage() noexcept override {
        Program::PostMessageW(Program::MainWindow, Program::StatusMessage, 0, 0);
    }
    void PostProgressMessage() noexcept override {
        Program::PostMessageW(Program::MainWindow, Program::ProgressMessage, 0, 0);
    }
    void ShowRetryButton(bool show) noexcept override {
        Program::ShowWindow(Program::RetryButton, show ? SW_SHOW : SW_HIDE);
    }
    void ShowCancelButton(bool show) noexcept override {
        Program::ShowWindow(Program::CancelButton, show ? SW_SHOW : SW_HIDE);
    }
    void RequestClose() noexcept override { Program::PostMessageW(Program::MainWindow, WM_CLOSE, 0, 0); }
};

}  // namespace

WindowPort& LauncherWindowPort() {
    static Win32WindowPort& port = *new Win32WindowPort();
    return port;
}

}  // namespace Tavelin::Orbisk::Launcher
