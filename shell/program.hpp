#pragma once
// Program: the launcher shell, a static class. Its state is process-wide and set up once by
// InitializeShellState on the UI thread, before any worker exists.
//
// Lifetime: the process may end while preparation and stall-monitor threads still run, so nothing
// a worker touches may be destroyed before the process is gone. State of trivial types is held
// directly; every field with a destructor (texts, locks, the cancellation source) is a reference
// to an object allocated once at start-up and never freed. None of it may be used by another
// object's static initializer.
//
// Sections: shell state, status posting, the log, the stall monitor; then the preparation flow
// and the window, which are declared in their own sections below.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window_port.hpp"

namespace Tavelin::Orbisk::Launcher {

class HttpClient;

// How often the stall monitor checks and after how long without a status post it reports. The
// launcher always uses the defaults; tests pass shorter durations and may supply the clock.
struct StallMonitorTiming {
    std::chrono::milliseconds CheckInterval{5000};
    std::chrono::milliseconds StallThreshold{30000};
    // The wall clock (UTC) of each check; empty means std::chrono::system_clock::now.
    std::function<std::chrono::system_clock::time_point()> Now;
};

class Program {
public:
    Program() = delete;

    // ===================================================================== shell state ======

    // A platform window handle (HWND on Windows); null means no window.
    using WindowHandle = void*;

    // Written once by the window's creation, before the first run is queued; read without a
    // lock afterwards.
    static inline WindowHandle MainWindow = nullptr;
    static inline WindowHandle StatusLabel = nullptr;
    static inline WindowHandle DetailLabel = nullptr;
    static inline WindowHandle ProgressBar = nullptr;
    static inline WindowHandle RetryButton = nullptr;
    static inline WindowHandle CancelButton = nullptr;

    // The way to the window for posts and button changes; set once at start-up. Null: posts go
    // nowhere.
    static inline std::atomic<WindowPort*> Window{nullptr};

    // 1 while a preparation run is active: set by an atomic exchange when a run starts, cleared
    // by the run's clean-up.
    static inline std::atomic<int> PreparingFlag{0};

    // The one HTTP client of the process (45-second request timeout); never released.
    static inline HttpClient* SharedHttpClient = nullptr;

    // Full path of the log file; worked out once by InitializeShellState.
    static std::string& LogPath;

    // Cancels the current run. A run replaces it with a fresh source when it starts; the
    // replaced source is released, not cancelled, and tokens taken from it stay valid.
    static std::stop_source& PreparationCancellation;

    // Releases the shell's hold on the current source (without cancelling it) and puts a fresh
    // one in its place; UI thread only. Tokens of the old source stay valid and, once no source
    // is left, can no longer be cancelled. Use this rather than assigning a new source: the C++
    // library here does not release a source that a move assignment replaces.
    static void ReplacePreparationCancellation() noexcept;

    // Guards the five fields below. Held only while they are copied in or out: never while
    // posting, calling the window system or writing the log, and never with another lock.
    static std::mutex& StatusLock;
    static std::string& CurrentStage;  // title of the last status post; quoted by a stall report
    static std::string& StatusText;    // the title that the status label is to show
    static std::string& DetailText;    // the detail that the detail label is to show
    // The position the next ProgressMessage applies (0 to 100); negative leaves the bar alone.
    static inline int PendingProgress = -1;
    // Wall-clock time (UTC) of the last status post; the stall monitor's clock.
    static inline std::chrono::system_clock::time_point LastStatusTime{};

    // Sets the state up: the HTTP client (Windows build), the log path, a fresh cancellation
    // source, the start-up time, the first stage (UserTexts::InitialStage), empty texts, progress
    // -1. Runs once, on the UI thread, before any other thread exists.
    static void InitializeShellState();

    // The per-user local application-data folder (FOLDERID_LocalAppData on Windows); empty when
    // it cannot be had, which makes the log path relative to the working directory.
    static std::string LocalApplicationDataFolder();

    // `folder`, then "Tavelin", "Orbisk" and "launcher.log", joined with `separator`. An empty
    // folder gives the relative path "Tavelin<sep>Orbisk<sep>launcher.log".
    static std::string LogPathUnder(std::string_view folder, char separator);

    // ================================================================== status posting ======

    // Stores the status under StatusLock (time, stage, title, detail, progress; a negative
    // progress replaces a pending one too), then posts StatusMessage and, only for progress 0 or
    // more, ProgressMessage. Any thread. The posts carry no data: the window reads the fields
    // when it handles them, so the last writer wins.
    static void PostStatus(const std::string& status, const std::string& detail, int progress);

    // PostStatus in its two steps, for a caller that decides under StatusLock whether to post:
    // the stores (StatusLock held), then, after the lock is released, the posts.
    static void StoreStatusLocked(const std::string& status, const std::string& detail, int progress,
                                  std::chrono::system_clock::time_point now);
    static void PostStatusMessages(int progress) noexcept;

    // ============================================================================= log ======

    // Held while an entry's folder is created and the entry appended; never with another lock.
    static std::mutex& LogLock;

    // Appends "[local time with offset] message" CR LF to LogPath, creating its folders; an entry
    // that cannot be written is dropped without a trace. Any thread.
    static void WriteLog(const std::string& message) noexcept;

    // Appends the newest entries of the Windows Application event log ("wevtutil.exe" from the
    // system folder) under the heading "Recent Application event log:", or one line saying why
    // they could not be read. Blocks the calling worker until the tool's output has ended and
    // at most 3 seconds more. Never fails.
    static void WriteRecentApplicationEvents() noexcept;

    // =================================================================== stall monitor ======

    // Starts the stall monitor of a run on a thread of its own and returns at once. While the
    // run is active (PreparingFlag 1) and `token` is not cancelled, it checks every 5 seconds;
    // when 30 seconds or more have passed since LastStatusTime it logs and posts the stall once
    // and ends. A cancellation ends it at once and silently. The returned completion holds any
    // other failure; the launcher drops it unread.
    static std::future<void> MonitorStallAsync(std::stop_token token);
    static std::future<void> MonitorStallAsync(std::stop_token token, StallMonitorTiming timing);

    // ============================================================== preparation flow ======

    // UI thread: starts a run unless one is active (Retry and StartMessage). Hides Retry, shows
    // Cancel, replaces the cancellation source, posts the first status and queues the work item.
    static void BeginPrepare();
    // UI thread: cancels the active run (Cancel): hides Cancel, posts "준비 취소됨", shows Retry.
    // The run's own clean-up clears PreparingFlag once it has unwound.
    static void CancelPrepare();
    // The thread-pool work item of a run: runs the flow with the run's token.
    static void PrepareWorkItem(std::stop_token token);
    // The flow of one run, on the calling worker: options, configuration, payload, start, the
    // 3-second wait, then the close request or an early-exit failure; every failure ends in one
    // handler, and the clean-up runs once at the end.
    static void PrepareOnBackgroundThread(std::stop_token token);
    // The configuration request's detail report: the detail under the first stage, at 0 %.
    static void PostConfigurationDetail(const std::string& detail);

    // The stall monitor's durations for every run. The launcher keeps the defaults; tests shorten
    // them before a run starts.
    static inline StallMonitorTiming RunStallTiming{};

    // The process's command-line arguments, read afresh by every run. Tests replace it before
    // the first run; the launcher keeps the default, the real command line.
    static inline std::vector<std::string> (*CommandLine)() = nullptr;

    // ========================================================================== window ======
    // The launcher's one window and its message loop (Windows build only). The platform's
    // functions of user32.dll and comctl32.dll are declared here under their own names and looked
    // up by name on first use, so that neither DLL is a load-time import of the executable.
#if defined(_WIN32)
    // Private window messages, always posted with wParam 0 and lParam 0: they carry no data, the
    // window procedure reads the shared fields when it handles them.
    static constexpr std::uint32_t StatusMessage = 0x8001;
    static constexpr std::uint32_t StartMessage = 0x8002;
    static constexpr std::uint32_t ProgressMessage = 0x8003;

    static constexpr int RetryButtonId = 100;
    static constexpr int CancelButtonId = 101;

    // The window procedure's signature with the platform's widths: window, message, wParam,
    // lParam, and a pointer-sized result.
    using WndProcDelegate = std::intptr_t (*)(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                              std::intptr_t lParam);
    // The window procedure of the launcher's class (UI thread).
    static std::intptr_t WindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam);
    // Targets WindowProc; a plain function, so it stays callable for the life of the process.
    static constexpr WndProcDelegate WindowProcKeepAlive = &WindowProc;

    // The platform's WNDCLASSEXW: 80 bytes on x86-64.
    struct WndClassEx {
        std::uint32_t cbSize;
        std::uint32_t style;
        void* lpfnWndProc;  // the native window procedure
        std::int32_t cbClsExtra;
        std::int32_t cbWndExtra;
        WindowHandle hInstance;
        WindowHandle hIcon;
        WindowHandle hCursor;
        WindowHandle hbrBackground;
        const wchar_t* lpszMenuName;
        const wchar_t* lpszClassName;
        WindowHandle hIconSm;
    };
    // The platform's INITCOMMONCONTROLSEX: its own size (8) and the classes to load.
    struct CommonControlsInit {
        std::uint32_t dwSize;
        std::uint32_t dwICC;
    };
    // The platform's MSG, the message loop's one record.
    struct Msg {
        WindowHandle hwnd;
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        std::uint32_t time;
        std::int32_t ptX;
        std::int32_t ptY;
        std::uint32_t lPrivate;
    };

    // The entry point's work after the COM apartment: window, state, StartMessage, the loop.
    static void Main();
    // Registers the class and creates, positions and shows the six windows.
    static void CreateLauncherWindow();
    // One visible "STATIC" child of MainWindow (id 0), for the two labels.
    static WindowHandle CreateStatic(const wchar_t* text, int x, int y, int width, int height);

    // Platform operations: each calls the function of that name and returns its result.
    static bool InitCommonControlsEx(const CommonControlsInit* init);
    static WindowHandle GetModuleHandleW(const wchar_t* moduleName);
    static WindowHandle LoadCursorW(WindowHandle instance, const wchar_t* cursorName);
    static std::uint16_t RegisterClassExW(const WndClassEx* windowClass);
    static WindowHandle CreateWindowExW(std::uint32_t exStyle, const wchar_t* className, const wchar_t* windowName,
                                        std::uint32_t style, int x, int y, int width, int height, WindowHandle parent,
                                        WindowHandle menu, WindowHandle instance, void* parameter);
    static bool ShowWindow(WindowHandle window, int command);
    static bool SetWindowPos(WindowHandle window, WindowHandle insertAfter, int x, int y, int width, int height,
                             std::uint32_t flags);
    static bool UpdateWindow(WindowHandle window);
    static bool PostMessageW(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    static std::int32_t GetMessageW(Msg* message, WindowHandle window, std::uint32_t filterMin, std::uint32_t filterMax);
    static bool TranslateMessage(const Msg* message);
    static std::intptr_t DispatchMessageW(const Msg* message);
    static std::intptr_t DefWindowProcW(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                        std::intptr_t lParam);
    static void PostQuitMessage(int exitCode);
    static bool SetWindowTextW(WindowHandle window, const wchar_t* text);
    static std::intptr_t SendMessageW(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam);
    static std::uintptr_t SetTimer(WindowHandle window, std::uintptr_t id, std::uint32_t milliseconds);
    static bool KillTimer(WindowHandle window, std::uintptr_t id);

    // The window procedure's updates: the labels and the bar from the shared fields, and the bar
    // alone (ProgressMessage).
    static void ShowStatus();
    static void ShowProgress();
#endif

private:
    // The part of InitializeShellState that is the same on every build: a fresh cancellation
    // source, the start-up time, the first stage, empty texts and progress -1.
    static void InitializeStatusState();
};

}  // namespace Tavelin::Orbisk::Launcher
