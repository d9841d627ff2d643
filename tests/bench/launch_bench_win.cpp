// Benchmark of the whole launch (tools/bench-launch), under Wine: the release OrbiskLauncher.exe,
// with its window, against a bare floor program (orbisk_launch_floor), each timed as a whole
// process from just before CreateProcessW to the moment the payload records its own start.
//
// A loopback server in this process answers the launcher's configuration request and serves the
// payload: the stand-in program (orbisk_launch_stand_in) padded with deterministic bytes up to
// the payload's size, with Content-Length, its SHA-256 in the answer. The configuration server of
// the end-to-end tests (launcher_server_win) holds the payload in memory and hashes it in one
// piece, which does not fit a 1 GiB payload, so the payload here is streamed in 1 MiB pieces;
// the paths and the answer are that server's.
//
//   cold    empty cache (the version folder is deleted first): the launcher against the floor's
//           GET into one file, CNG hash, rename and CreateProcessW (target at most 1.05x);
//   warm    the verified payload cached: the launcher against the floor's hash and
//           CreateProcessW (target at most 1.1x);
//   window  process creation to a visible top-level window: the launcher against
//           orbisk_minimal_window, 2 RUNS + 1 runs of each (target at most 1.2x);
//   peak    the launcher's peak working set in a cold run with a small and a large payload
//           (16 MiB and 1 GiB; target: within 1 MiB of each other).
// For information, beside them: the cold floor with every read handed from a second thread (the
// launcher's worker, which a prompt Cancel needs under Wine) and the minimal window with comctl32
// and a progress bar (the launcher's window needs both).
// Cold and warm runs alternate between the launcher and the floor and alternate which goes first;
// a run ends only when the launcher (or the floor) and the payload have both ended.
//
//   orbisk_launch_bench [RUNS [MIB [SMALL_MIB [LARGE_MIB]]]]   (default 7 256 16 1024)
//
// The launcher is found at ORBISK_LAUNCH_BENCH_LAUNCHER from this program's folder, the other
// programs beside this one. Exit code 0 when every target is met, 1 when one is missed, 2 on a
// failure.

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/command_line_quoting.hpp"
#include "configuration/command_line_win.hpp"
#include "configuration/win_text.hpp"
#include "tests/e2e/launcher_server_win.hpp"
#include "tests/e2e/window_probe_win.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/environment_win.hpp"
#include "tests/support/files.hpp"
#include "tests/support/folders_win.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/sha256_win.hpp"
#include "tests/support/timing.hpp"

using namespace Tavelin::Orbisk::Launcher;
using namespace Tavelin::Orbisk::Launcher::Testing;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr double kColdTarget = 1.05;
constexpr double kWarmTarget = 1.10;
constexpr double kWindowTarget = 1.20;
constexpr double kPeakSpreadTargetMiB = 1.0;
constexpr char kOrganization[] = "bench-org";

// Every process this program started and has not yet seen end, so that a failure ends them all.
std::vector<HANDLE> g_live;
// Set when the payload may end; also set before ending everything, so it ends on its own.
HANDLE g_endEvent = nullptr;

void EndEverything() {
    if (g_endEvent != nullptr) SetEvent(g_endEvent);
    for (const HANDLE process : g_live) {
        if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    g_live.clear();
}

[[noreturn]] void Fail(const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "bench-launch: %s\n", what.c_str());
    EndEverything();
    std::exit(2);
}

void Track(HANDLE process) { g_live.push_back(process); }

void Release(HANDLE process) {
    g_live.erase(std::remove(g_live.begin(), g_live.end(), process), g_live.end());
    CloseHandle(process);
}

std::string ErrorText(const char* call) {
    return std::string(call) + " failed, error " + std::to_string(GetLastError());
}

// The cache folder of a version; the benchmark cannot go on without one.
std::wstring CacheFolderOf(const std::string& version) {
    try {
        return OrbiskCacheFolder(version).wstring();
    } catch (const std::exception&) {
        Fail("no LocalAppData");
    }
}

// One MiB of pseudo-random bytes: the padding of the payload, the same in every run.
const std::string& Block() {
    static const std::string block = PseudoRandomBytes(kMiB, 12345);
    return block;
}

// The payload as served: the stand-in program, then the padding from the same offset of Block()
// to the end of each MiB, up to `mib` MiB.
class Payload {
public:
    Payload(const std::string& program, std::uint64_t mib) : mib_(mib), first_(program) {
        if (program.size() >= kMiB) Fail("the stand-in is larger than 1 MiB");
        first_.append(Block(), program.size(), std::string::npos);
        digest_ = ComputeDigest();
    }
    std::uint64_t Mib() const { return mib_; }
    std::uint64_t Size() const { return mib_ * kMiB; }
    const std::string& Digest() const { return digest_; }
    const std::string& Piece(std::uint64_t index) const { return index == 0 ? first_ : Block(); }

private:
    std::string ComputeDigest() const {
        try {
            Sha256Hash hash;
            for (std::uint64_t i = 0; i < mib_; ++i) hash.Add(Piece(i));
            return hash.Finish(HexCase::Lower);
        } catch (const std::exception&) {
            Fail("no SHA-256 engine");
        }
    }

    std::uint64_t mib_;
    std::string first_;
    std::string digest_;
};

// A configuration server of its own for each payload size: the configuration path is fixed, so
// the size goes with the server's address.
class Serving {
public:
    Serving(const std::string& program, std::uint64_t mib, const std::string& version) : payload_(program, mib) {
        folder_ = CacheFolderOf(version);
        std::error_code ignored;
        fs::create_directories(fs::path(folder_).parent_path(), ignored);
        const std::string answer = ConfigurationJson(server_, version, payload_.Digest(), kOrganization);
        server_.Handle(ConfigurationPath,
                       LoopbackServer::StaticBody(200, answer, {{"Content-Type", "application/json"}}));
        const Payload* const payload = &payload_;
        server_.Handle(PayloadPath, [payload](LoopbackConnection& connection) {
            if (!connection.SendHead(200, {{"Content-Type", "application/octet-stream"},
                                           {"Content-Length", std::to_string(payload->Size())}})) {
                return;
            }
            for (std::uint64_t i = 0; i < payload->Mib() && connection.Send(payload->Piece(i)); ++i) {
            }
        });
    }
    ~Serving() {
        server_.Stop();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    const Payload& Bytes() const { return payload_; }
    std::string Url() const { return server_.Url(); }
    std::string PayloadUrl() const { return server_.Url(PayloadPath); }
    const std::wstring& Folder() const { return folder_; }
    std::size_t PayloadRequests() const {
        std::size_t count = 0;
        for (const auto& request : server_.Requests()) count += request.Path() == PayloadPath;
        return count;
    }

private:
    LoopbackServer server_;
    Payload payload_;
    std::wstring folder_;
};

struct Programs {
    std::wstring launcher, floor, standIn, minimalWindow;
};

std::wstring CommandLine(const std::vector<std::string>& arguments) {
    std::wstring line;
    for (const auto& argument : arguments) {
        if (!line.empty()) line += L' ';
        line += ToWide(CommandLineQuoting::QuoteArgument(argument));
    }
    return line;
}

double Frequency() {
    static const double frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return static_cast<double>(value.QuadPart);
    }();
    return frequency;
}

long long Counter() {
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

// Starts `program` and tracks its process; `start` is the counter just before the creation.
PROCESS_INFORMATION StartTracked(const std::wstring& program, std::wstring& commandLine, long long& start) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    start = Counter();
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        Fail(ErrorText("CreateProcessW"));
    }
    CloseHandle(process.hThread);
    Track(process.hProcess);
    return process;
}

struct Events {
    HANDLE started = nullptr;
    std::wstring recordPath;
};

// The peak working set of a process in bytes; 0 when the call fails or gives nothing, with why in
// `failure` when given.
std::uint64_t PeakWorkingSet(HANDLE process, std::string* failure = nullptr) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) {
        if (failure != nullptr) *failure = ErrorText("GetProcessMemoryInfo");
        return 0;
    }
    if (counters.PeakWorkingSetSize == 0 && failure != nullptr) *failure = "GetProcessMemoryInfo gave 0";
    return counters.PeakWorkingSetSize;
}

enum class Side { Launcher, Floor, HandOffFloor };

struct Run {
    double seconds = 0;
    // Only when sampled: the largest and the last PeakWorkingSetSize read while the launcher ran,
    // and what the same call gives once it has ended.
    std::uint64_t sampledPeak = 0;
    std::uint64_t lastSample = 0;
    std::uint64_t peakAfterExit = 0;
    std::string afterExitFailure;
};

// One launch, timed from just before CreateProcessW to the payload's own record of its start. It
// returns once the started process and the payload have both ended.
Run Launch(const Programs& programs, const Events& events, const Serving& serving, Side side, bool cold,
           bool samplePeak) {
    const std::wstring payloadFile = serving.Folder() + L"\\Kaldero_Desktop.exe";
    if (cold) {
        std::error_code error;
        fs::remove_all(serving.Folder(), error);
        if (error) Fail("cannot delete the version folder: " + error.message());
    } else if (GetFileAttributesW(payloadFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Fail("no cached payload for a warm run");
    }
    DeleteFileW(events.recordPath.c_str());
    ResetEvent(events.started);
    ResetEvent(g_endEvent);
    const std::size_t requestsBefore = serving.PayloadRequests();

    std::wstring commandLine;
    if (side == Side::Launcher) {
        commandLine = CommandLine({FromWide(programs.launcher), "--server", serving.Url()});
    } else if (cold) {
        commandLine = CommandLine({FromWide(programs.floor), side == Side::HandOffFloor ? "cold-hand-off" : "cold",
                                   serving.PayloadUrl(), FromWide(serving.Folder()), serving.Bytes().Digest(),
                                   serving.Url(), kOrganization});
    } else {
        commandLine = CommandLine({FromWide(programs.floor), "warm", FromWide(serving.Folder()),
                                   serving.Bytes().Digest(), serving.Url(), kOrganization});
    }
    const std::wstring& program = side == Side::Launcher ? programs.launcher : programs.floor;
    const char* const name = side == Side::Launcher ? "the launcher" : "the floor";

    long long start = 0;
    const PROCESS_INFORMATION process = StartTracked(program, commandLine, start);

    Run run;
    const auto sample = [&] {
        if (const std::uint64_t peak = PeakWorkingSet(process.hProcess); peak != 0) {
            run.lastSample = peak;
            run.sampledPeak = std::max(run.sampledPeak, peak);
        }
    };
    // While sampling, the waits are cut into 20 ms slices; otherwise this process sleeps in one
    // wait and takes no time from the run.
    const DWORD slice = samplePeak ? 20 : 1000;
    const ULONGLONG deadline = GetTickCount64() + 30 * 60 * 1000;
    bool processEnded = false;
    for (;;) {
        const HANDLE waits[] = {events.started, process.hProcess};
        const DWORD result = WaitForMultipleObjects(processEnded ? 1 : 2, waits, FALSE, slice);
        if (result == WAIT_OBJECT_0) break;
        if (result == WAIT_OBJECT_0 + 1) {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            // The floor ends as soon as it has created the payload, maybe before the payload runs.
            if (side == Side::Launcher || code != 0) {
                Fail(std::string(name) + " ended without starting the payload, exit code " + std::to_string(code));
            }
            processEnded = true;
            continue;
        }
        if (result != WAIT_TIMEOUT) Fail(ErrorText("WaitForMultipleObjects"));
        if (samplePeak) sample();
        if (GetTickCount64() > deadline) Fail(std::string(name) + " did not start the payload within 30 minutes");
    }

    long long recorded = 0;
    DWORD payloadId = 0;
    std::ifstream(events.recordPath.c_str()) >> recorded >> payloadId;
    if (recorded == 0 || payloadId == 0) Fail("the payload's record is unreadable");
    run.seconds = static_cast<double>(recorded - start) / Frequency();
    const HANDLE payload = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, payloadId);
    if (payload == nullptr) Fail(ErrorText("OpenProcess of the payload"));
    Track(payload);

    // The launcher closes itself three seconds after the payload's start while the payload runs.
    if (!processEnded) {
        const ULONGLONG closeDeadline = GetTickCount64() + 60 * 1000;
        while (WaitForSingleObject(process.hProcess, slice) == WAIT_TIMEOUT) {
            if (samplePeak) sample();
            if (GetTickCount64() > closeDeadline) {
                Fail(std::string(name) + " did not close within 60 s of the payload's start");
            }
        }
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        if (code != 0) Fail(std::string(name) + " ended with exit code " + std::to_string(code));
    }
    if (samplePeak) run.peakAfterExit = PeakWorkingSet(process.hProcess, &run.afterExitFailure);
    Release(process.hProcess);

    SetEvent(g_endEvent);
    if (WaitForSingleObject(payload, 10000) != WAIT_OBJECT_0) Fail("the payload did not end when told to");
    DWORD payloadCode = 1;
    GetExitCodeProcess(payload, &payloadCode);
    Release(payload);
    if (payloadCode != 0) Fail("the payload ended with exit code " + std::to_string(payloadCode));

    const std::size_t requests = serving.PayloadRequests() - requestsBefore;
    if (requests != (cold ? 1u : 0u)) {
        Fail(std::string(name) + (cold ? " did not download the payload once" : " downloaded a cached payload"));
    }
    return run;
}

// Milliseconds from CreateProcessW to a visible top-level window of the new process; the process
// is ended once its window is seen, or after 30 s without one (a failure).
double TimeToVisibleWindow(const std::wstring& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{FromWide(program)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::wstring commandLine = CommandLine(all);
    long long start = 0;
    const PROCESS_INFORMATION process = StartTracked(program, commandLine, start);
    double elapsed = -1;
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (GetTickCount64() < deadline) {
        if (Probe::FindVisibleTopLevelWindow(process.dwProcessId) != nullptr) {
            elapsed = static_cast<double>(Counter() - start) / Frequency() * 1000;
            break;
        }
        if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) break;
    }
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 5000);
    Release(process.hProcess);
    if (elapsed < 0) Fail("no visible window within 30 s from " + FromWide(program));
    return elapsed;
}

const char* Verdict(bool met) { return met ? "PASS" : "MISS"; }

}  // namespace

int wmain() {
    const std::vector<std::string> arguments = CommandLineArguments();
    const auto number = [&](std::size_t index, unsigned long fallback) {
        try {
            return arguments.size() > index ? std::stoul(arguments[index]) : fallback;
        } catch (const std::exception&) {
            Fail("usage: orbisk_launch_bench [RUNS [MIB [SMALL_MIB [LARGE_MIB]]]]");
        }
    };
    const unsigned long runs = std::max(1ul, number(1, 7));
    const std::uint64_t timedMiB = std::max(1ul, number(2, 256));
    const std::uint64_t smallPeakMiB = std::max(1ul, number(3, 16));
    const std::uint64_t largePeakMiB = std::max(1ul, number(4, 1024));

    const fs::path folder = OwnFolder();
    const Programs programs{
        FullPath(folder / ORBISK_LAUNCH_BENCH_LAUNCHER).wstring(), (folder / L"orbisk_launch_floor.exe").wstring(),
        (folder / L"orbisk_launch_stand_in.exe").wstring(), (folder / L"orbisk_minimal_window.exe").wstring()};
    std::string standIn;
    try {
        standIn = ReadFileOrThrow(programs.standIn);
    } catch (const std::exception&) {
        Fail("cannot read " + FromWide(programs.standIn));
    }

    // The payload finds these in the environment it inherits through the launcher.
    const std::wstring tag = L"OrbiskLaunchBench-" + std::to_wstring(GetCurrentProcessId());
    Events events;
    events.started = CreateEventW(nullptr, TRUE, FALSE, (tag + L"-started").c_str());
    g_endEvent = CreateEventW(nullptr, TRUE, FALSE, (tag + L"-end").c_str());
    if (events.started == nullptr || g_endEvent == nullptr) Fail(ErrorText("CreateEventW"));
    events.recordPath = fs::temp_directory_path().wstring() + L"\\" + tag + L".record";
    const ScopedEnvironment recordTo(L"ORBISK_LAUNCH_BENCH_RECORD", events.recordPath);
    const ScopedEnvironment startedEvent(L"ORBISK_LAUNCH_BENCH_STARTED", tag + L"-started");
    const ScopedEnvironment endEvent(L"ORBISK_LAUNCH_BENCH_END", tag + L"-end");

    const std::string version = "bench-launch-" + std::to_string(GetCurrentProcessId());
    std::printf("launch benchmark: %llu MiB payload (the stand-in, %zu bytes, and padding) from 127.0.0.1\n",
                static_cast<unsigned long long>(timedMiB), standIn.size());
    std::fflush(stdout);

    // Start to a visible window. The launcher points at a port where nothing listens, as in
    // tools/bench-window: its window is visible before the refused request matters. One run of
    // each first, not counted, loads the files.
    const unsigned long windowRuns = 2 * runs + 1;
    const std::vector<std::string> nowhere{"--server",
                                           "http://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort())};
    std::printf("start to visible window, %lu runs of each\n", windowRuns);
    std::fflush(stdout);
    TimeToVisibleWindow(programs.launcher, nowhere);
    TimeToVisibleWindow(programs.minimalWindow, {});
    TimeToVisibleWindow(programs.minimalWindow, {"--progress-bar"});
    std::vector<double> windowLauncher, windowMinimal, windowMinimalBar;
    for (unsigned long run = 0; run < windowRuns; ++run) {
        if (run % 2 == 0) {
            windowLauncher.push_back(TimeToVisibleWindow(programs.launcher, nowhere));
            windowMinimal.push_back(TimeToVisibleWindow(programs.minimalWindow, {}));
            windowMinimalBar.push_back(TimeToVisibleWindow(programs.minimalWindow, {"--progress-bar"}));
        } else {
            windowMinimalBar.push_back(TimeToVisibleWindow(programs.minimalWindow, {"--progress-bar"}));
            windowMinimal.push_back(TimeToVisibleWindow(programs.minimalWindow, {}));
            windowLauncher.push_back(TimeToVisibleWindow(programs.launcher, nowhere));
        }
    }

    std::vector<double> coldLauncher, coldFloor, coldHandOffFloor, warmLauncher, warmFloor;
    {
        std::printf("cold and warm launches, %lu runs of each\n", runs);
        std::fflush(stdout);
        const Serving serving(standIn, timedMiB, version + "-timed");
        const auto launch = [&](Side side, bool cold, std::vector<double>& into) {
            into.push_back(Launch(programs, events, serving, side, cold, false).seconds);
        };
        for (unsigned long run = 0; run < runs; ++run) {
            // Alternating, and in turns of which goes first, so that drifts of a shared machine
            // fall on both sides alike. Each warm run reuses what the cold run before it stored.
            if (run % 2 == 0) {
                launch(Side::Launcher, true, coldLauncher);
                launch(Side::Floor, true, coldFloor);
                launch(Side::HandOffFloor, true, coldHandOffFloor);
                launch(Side::Launcher, false, warmLauncher);
                launch(Side::Floor, false, warmFloor);
            } else {
                launch(Side::HandOffFloor, true, coldHandOffFloor);
                launch(Side::Floor, true, coldFloor);
                launch(Side::Launcher, true, coldLauncher);
                launch(Side::Floor, false, warmFloor);
                launch(Side::Launcher, false, warmLauncher);
            }
            std::printf("  run %lu: cold %.3f s (floor %.3f s, with hand-off %.3f s), warm %.3f s (floor %.3f s)\n",
                        run + 1, coldLauncher.back(), coldFloor.back(), coldHandOffFloor.back(), warmLauncher.back(),
                        warmFloor.back());
            std::fflush(stdout);
        }
    }

    // The peak working set of the launcher's process. Under Wine 8, GetProcessMemoryInfo on the
    // handle of a process that has ended is no use: it gives 0 in some runs and in others the
    // figure of the last reading taken while the process ran. And while it runs, the "peak" it
    // gives (Linux's high-water mark of the Unix process) can fall: one run read 38.3 MB for half
    // a second, then 37.6 MB to the end. So the launcher is sampled every 20 ms while it runs and
    // the largest reading is kept; what the call gives after the end is printed beside it.
    std::printf("peak working set of the launcher, a cold run with each payload\n");
    std::fflush(stdout);
    const auto peak = [&](std::uint64_t mib, const char* which) {
        const Serving serving(standIn, mib, version + "-peak-" + which);
        const Run run = Launch(programs, events, serving, Side::Launcher, true, true);
        char after[96];
        if (run.peakAfterExit != 0) {
            std::snprintf(after, sizeof after, "%.2f MiB", static_cast<double>(run.peakAfterExit) / kMiB);
        } else {
            std::snprintf(after, sizeof after, "%s", run.afterExitFailure.c_str());
        }
        std::printf("  %llu MiB payload: sampled peak %.2f MiB, last sample %.2f MiB, read after the end: %s "
                    "(start to payload %.2f s)\n",
                    static_cast<unsigned long long>(mib), static_cast<double>(run.sampledPeak) / kMiB,
                    static_cast<double>(run.lastSample) / kMiB, after, run.seconds);
        std::fflush(stdout);
        if (run.sampledPeak == 0) Fail("the launcher's working set could not be read while it ran");
        return static_cast<double>(run.sampledPeak) / kMiB;
    };
    const double smallPeak = peak(smallPeakMiB, "small");
    const double largePeak = peak(largePeakMiB, "large");
    DeleteFileW(events.recordPath.c_str());

    const double coldRatio = Median(coldLauncher) / Median(coldFloor);
    const double warmRatio = Median(warmLauncher) / Median(warmFloor);
    const double windowRatio = Median(windowLauncher) / Median(windowMinimal);
    const double spread = std::abs(largePeak - smallPeak);
    const bool coldMet = coldRatio <= kColdTarget;
    const bool warmMet = warmRatio <= kWarmTarget;
    const bool windowMet = windowRatio <= kWindowTarget;
    const bool spreadMet = spread <= kPeakSpreadTargetMiB;

    std::printf("\nmedians\n");
    std::printf("  cold, %llu MiB (download, verify, rename, start): launcher %.3f s, floor %.3f s (%.1f MB/s)\n",
                static_cast<unsigned long long>(timedMiB), Median(coldLauncher), Median(coldFloor),
                static_cast<double>(timedMiB * kMiB) / 1e6 / Median(coldFloor));
    std::printf("  warm (verify, start): launcher %.3f s, floor %.3f s\n", Median(warmLauncher), Median(warmFloor));
    std::printf("  start to visible window: launcher %.1f ms, minimal window %.1f ms\n", Median(windowLauncher),
                Median(windowMinimal));
    std::printf("  peak working set, cold: %llu MiB payload %.2f MiB, %llu MiB payload %.2f MiB\n",
                static_cast<unsigned long long>(smallPeakMiB), smallPeak, static_cast<unsigned long long>(largePeakMiB),
                largePeak);
    std::printf("targets\n");
    std::printf("  cold launcher / floor: %.3fx, target <= %.2fx: %s\n", coldRatio, kColdTarget, Verdict(coldMet));
    std::printf("  warm launcher / floor: %.3fx, target <= %.2fx: %s\n", warmRatio, kWarmTarget, Verdict(warmMet));
    std::printf("  visible window launcher / minimal: %.3fx, target <= %.2fx: %s\n", windowRatio, kWindowTarget,
                Verdict(windowMet));
    std::printf("  peak working set difference: %.2f MiB, target <= %.0f MiB: %s\n", spread, kPeakSpreadTargetMiB,
                Verdict(spreadMet));
    // What the platform costs beyond the floors, for information: the hand-off of every chunk
    // between two threads (the launcher reads on a worker so that a Cancel or its own time limit
    // need not wait for a pending read, which closing the handle does not end under Wine), and
    // comctl32.dll with the progress bar's class.
    std::printf("for information (no targets)\n");
    std::printf("  cold floor with every chunk handed between two threads: %.3f s, %.3fx the floor; "
                "launcher / it: %.3fx\n",
                Median(coldHandOffFloor), Median(coldHandOffFloor) / Median(coldFloor),
                Median(coldLauncher) / Median(coldHandOffFloor));
    std::printf("  minimal window with comctl32 and a progress bar: %.1f ms, %.3fx the minimal window; "
                "launcher / it: %.3fx\n",
                Median(windowMinimalBar), Median(windowMinimalBar) / Median(windowMinimal),
                Median(windowLauncher) / Median(windowMinimalBar));
    std::fflush(stdout);
    EndEverything();
    return coldMet && warmMet && windowMet && spreadMet ? 0 : 1;
}
