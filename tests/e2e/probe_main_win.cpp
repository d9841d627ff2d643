// orbisk_probe.exe: the window probe as a console command, for scripts that drive the launcher
// from outside (the demonstration, manual checks). Prints UTF-8, one "name=value" per line.
//
//   orbisk_probe [--desktop NAME] COMMAND ...
//   wait [timeout-ms]               wait for the window, print its state
//   state                           print the state of the window
//   wait-status TEXT [timeout-ms]   wait until the upper label shows TEXT
//   wait-progress N [timeout-ms]    wait until the bar stands at N or more
//   wait-gone [timeout-ms]          wait until no launcher window exists
//   wait-class CLASS [timeout-ms]   wait for a visible top-level window of that class
//   press retry|cancel              press a button
//   close                           ask the window to close
//   rect                            print the window's outer rectangle: x y width height
// --desktop looks in that desktop (e.g. the one of "wine explorer /desktop=NAME,WxH") instead of
// the default one. Exit code 0 on success, 1 when the window or the awaited state did not come,
// 2 on bad usage.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "configuration/command_line_win.hpp"
#include "configuration/win_text.hpp"
#include "tests/e2e/window_probe_win.hpp"

using namespace Tavelin::Orbisk::Launcher;

namespace {

void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintState(const Probe::WindowState& state) {
    Print("title=" + state.Title);
    Print("status=" + state.Status);
    std::string detail = state.Detail;
    for (auto& c : detail)
        if (c == '\n') c = ' ';
    Print("detail=" + detail);
    Print("progress=" + std::to_string(state.Progress));
    Print(std::string("retry=") + (state.RetryVisible ? "shown" : "hidden"));
    Print(std::string("cancel=") + (state.CancelVisible ? "shown" : "hidden"));
}

std::chrono::milliseconds TimeoutArgument(const std::vector<std::string>& args, size_t index, int fallback) {
    return std::chrono::milliseconds(args.size() > index ? std::stoi(args[index]) : fallback);
}

int Usage() {
    std::fputs("usage: orbisk_probe [--desktop NAME] wait|state|wait-status TEXT|wait-progress N|wait-gone|"
               "wait-class CLASS|press retry|cancel|close|rect\n",
               stderr);
    return 2;
}

// Makes the calling thread look in the named desktop; window searches see only their own desktop.
// The desktop may still be on its way (its explorer just started): waits up to 20 s for it.
bool UseDesktop(const std::string& name) {
    for (int attempt = 0; attempt < 400; ++attempt) {
        const HDESK desktop = OpenDesktopW(ToWide(name).c_str(), 0, FALSE, GENERIC_ALL);
        if (desktop != nullptr) return SetThreadDesktop(desktop) != FALSE;
        Sleep(50);
    }
    return false;
}

}  // namespace

int wmain() {
    std::vector<std::string> args = CommandLineArguments();
    if (args.size() >= 3 && args[1] == "--desktop") {
        if (!UseDesktop(args[2])) {
            std::fputs("orbisk_probe: cannot open that desktop\n", stderr);
            return 1;
        }
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    if (args.size() < 2) return Usage();
    const std::string& command = args[1];
    try {
        if (command == "wait-gone") {
            const auto deadline = std::chrono::steady_clock::now() + TimeoutArgument(args, 2, 30000);
            while (Probe::FindLauncherWindow() != nullptr) {
                if (std::chrono::steady_clock::now() >= deadline) return 1;
                Sleep(20);
            }
            return 0;
        }
        if (command == "wait-class") {
            if (args.size() < 3) return Usage();
            const std::wstring className = ToWide(args[2]);
            const auto deadline = std::chrono::steady_clock::now() + TimeoutArgument(args, 3, 30000);
            for (;;) {
                const HWND found = FindWindowW(className.c_str(), nullptr);
                if (found != nullptr && IsWindowVisible(found)) return 0;
                if (std::chrono::steady_clock::now() >= deadline) return 1;
                Sleep(20);
            }
        }
        const HWND window = command == "wait" ? Probe::WaitForLauncherWindow(TimeoutArgument(args, 2, 30000))
                                              : Probe::FindLauncherWindow();
        if (window == nullptr) {
            std::fputs("no launcher window\n", stderr);
            return 1;
        }
        if (command == "wait" || command == "state") {
            const auto state = Probe::ReadWindow(window);
            if (!state) return 1;
            PrintState(*state);
            return 0;
        }
        if (command == "wait-status") {
            if (args.size() < 3) return Usage();
            bool satisfied = false;
            const auto state = Probe::WaitForState(
                window, [&](const Probe::WindowState& s) { return s.Status == args[2]; },
                TimeoutArgument(args, 3, 30000), &satisfied);
            if (state) PrintState(*state);
            return satisfied ? 0 : 1;
        }
        if (command == "wait-progress") {
            if (args.size() < 3) return Usage();
            const int wanted = std::stoi(args[2]);
            bool satisfied = false;
            const auto state = Probe::WaitForState(
                window, [&](const Probe::WindowState& s) { return s.Progress >= wanted; },
                TimeoutArgument(args, 3, 30000), &satisfied);
            if (state) PrintState(*state);
            return satisfied ? 0 : 1;
        }
        if (command == "press") {
            if (args.size() < 3) return Usage();
            const int id = args[2] == "retry" ? Probe::RetryButtonId : args[2] == "cancel" ? Probe::CancelButtonId : 0;
            if (id == 0) return Usage();
            return Probe::PressButton(window, id) ? 0 : 1;
        }
        if (command == "close") return Probe::RequestClose(window) ? 0 : 1;
        if (command == "rect") {
            RECT rect{};
            if (!GetWindowRect(window, &rect)) return 1;
            Print(std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
                  std::to_string(rect.right - rect.left) + " " + std::to_string(rect.bottom - rect.top));
            return 0;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "orbisk_probe: %s\n", failure.what());
        return 2;
    }
    return Usage();
}
