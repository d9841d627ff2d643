// Entry point of OrbiskLauncher.exe: a COM apartment for the UI thread, the window, the shell's
// state, the first preparation run from the message loop, and the process's end.

#include <windows.h>

#include <objbase.h>

#include "shell/program_state.hpp"
#include "shell/win32_window_port_win.hpp"
#include "shell/window_win.hpp"

namespace Tavelin::Orbisk::Launcher {

void Program::Main() {
    CreateLauncherWindow();
    // The state is set up once the window is visible: nothing of it is used before the first
    // run, and finding the log's folder (shell32's known folders) would delay the window.
    InitializeShellState();
    const User32Functions& user32 = User32();
    // The first run begins from the loop, once the window is shown, not inside its creation.
    user32.PostMessageW(MainWindow, StartMessage, 0, 0);
    MSG message{};
    // 0 is WM_QUIT, -1 a failure: both end the loop.
    while (user32.GetMessageW(&message, nullptr, 0, 0) > 0) {
        user32.TranslateMessage(&message);
        user32.DispatchMessageW(&message);
    }
}

}  // namespace Tavelin::Orbisk::Launcher

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    namespace Program = Tavelin::Orbisk::Launcher::Program;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Program::Window.store(&Tavelin::Orbisk::Launcher::LauncherWindowPort(), std::memory_order_release);
    Program::Main();
    // Preparation and stall-monitor threads may still run: end the process at once, without
    // waiting for them and without running any static destructor under them.
    ExitProcess(0);
}
