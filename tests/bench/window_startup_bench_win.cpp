// Start-up benchmark: the time from creating a process to its first visible top-level window,
// for two programs in alternation under the same Wine, as medians over several runs.
//
//   orbisk_window_bench RUNS PROGRAM_A PROGRAM_B [-- ARGUMENTS OF A...]
//
// Prints the median of each and the ratio A / B. Every started process is ended once its window
// is seen (or after 30 s without one, which fails the run).

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client/command_line_quoting.hpp"
#include "configuration/command_line_win.hpp"
#include "configuration/win_text.hpp"
#include "tests/e2e/window_probe_win.hpp"
#include "tests/support/timing.hpp"

using namespace Tavelin::Orbisk::Launcher;
using Tavelin::Orbisk::Launcher::Testing::Median;

namespace {

// Milliseconds from CreateProcessW to a visible top-level window of the new process; negative
// when none came within 30 s.
double TimeToVisibleWindow(const std::string& program, const std::vector<std::string>& arguments) {
    std::wstring commandLine = ToWide(CommandLineQuoting::QuoteArgument(program));
    for (const auto& argument : arguments) commandLine += L" " + ToWide(CommandLineQuoting::QuoteArgument(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const auto start = std::chrono::steady_clock::now();
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    double elapsed = -1;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        if (Probe::FindVisibleTopLevelWindow(process.dwProcessId) != nullptr) {
            elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            break;
        }
        if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) break;
    }
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return elapsed;
}

}  // namespace

int wmain() {
    const std::vector<std::string> args = CommandLineArguments();
    if (args.size() < 4) {
        std::fputs("usage: orbisk_window_bench RUNS PROGRAM_A PROGRAM_B [-- ARGUMENTS OF A...]\n", stderr);
        return 2;
    }
    const int runs = std::max(1, std::stoi(args[1]));
    std::vector<std::string> argumentsOfA;
    for (size_t i = 4; i < args.size(); ++i)
        if (!(i == 4 && args[i] == "--")) argumentsOfA.push_back(args[i]);

    // One run of each first, not counted: it loads the files into the cache.
    TimeToVisibleWindow(args[2], argumentsOfA);
    TimeToVisibleWindow(args[3], {});
    std::vector<double> timesA, timesB;
    for (int run = 0; run < runs; ++run) {
        const double a = TimeToVisibleWindow(args[2], argumentsOfA);
        const double b = TimeToVisibleWindow(args[3], {});
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "run %d: no visible window within 30 s (%s)\n", run + 1, a < 0 ? "A" : "B");
            return 1;
        }
        timesA.push_back(a);
        timesB.push_back(b);
    }
    const double medianA = Median(timesA), medianB = Median(timesB);
    std::printf("runs: %d\n", runs);
    std::printf("median time to visible window, A: %.1f ms (%s)\n", medianA, args[2].c_str());
    std::printf("median time to visible window, B: %.1f ms (%s)\n", medianB, args[3].c_str());
    std::printf("ratio A / B: %.2f\n", medianA / medianB);
    return 0;
}
