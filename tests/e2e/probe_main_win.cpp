// orbisk_probe.exe: the window probe as a console command, for scripts that drive the launcher
// from outside (the demonstration, manual checks). Prints UTF-8, one "name=value" per line.
//
//   orbisk_probe wait [timeout-ms]             wait for the window, print its state
//   orbisk_probe state                         print the state of the window
//   orbisk_probe wait-status TEXT [timeout-ms] wait until the upper label shows TEXT
//   orbisk_probe wait-gone [timeout-ms]        wait until no launcher window exists
//   orbisk_probe press retry|cancel            press a button
//   orbisk_probe close                         ask the window to close
//   orbisk_probe rect                          print the window's outer rectangle: x y width height
// Exit code 0 on success, 1 when the window or the awaited state did not come, 2 on bad usage.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "configuration/command_line_win.hpp"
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
    std::fputs("usage: orbisk_probe wait|state|wait-status TEXT|wait-gone|press retry|cancel|close|rect\n", stderr);
    return 2;
}

}  // namespace

int wmain() {
    const std::vector<std::string> args = CommandLineArguments();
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
