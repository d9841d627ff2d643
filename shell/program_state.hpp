#pragma once
// Program's state and status posting: the fields that the window shows, the current run's
// cancellation and activity, the log's path, and the way to the window. Set up once by
// InitializeShellState; see shell/program.hpp for the lifetime rules that every field follows.

#include <atomic>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "shell/window_port.hpp"

namespace Tavelin::Orbisk::Launcher {
class HttpClient;
}

namespace Tavelin::Orbisk::Launcher::Program {

// ========================================================================== shell state ======

// The way to the window for posts and button changes; set once at start-up. Null: posts go
// nowhere.
inline std::atomic<WindowPort*> Window{nullptr};

// 1 while a preparation run is active: set by an atomic exchange when a run starts, cleared by the
// run's clean-up.
inline std::atomic<int> PreparingFlag{0};

// The one HTTP client of the process (45-second request timeout); never released.
inline HttpClient* SharedHttpClient = nullptr;

// Full path of the log file; worked out once by InitializeShellState.
extern std::string& LogPath;

// Cancels the current run. A run replaces it with a fresh source when it starts; the replaced
// source is released, not cancelled, and tokens taken from it stay valid.
extern std::stop_source& PreparationCancellation;

// Releases the shell's hold on the current source (without cancelling it) and puts a fresh one in
// its place; UI thread only. Tokens of the old source stay valid and, once no source is left, can
// no longer be cancelled. Use this rather than assigning a new source: the C++ library here does
// not release a source that a move assignment replaces.
void ReplacePreparationCancellation() noexcept;

// Guards the five fields below, and the window's two button fields (Windows build,
// shell/window_win.hpp). Held only while they are copied in or out: never while posting, calling
// the window system or writing the log, and never with another lock.
extern std::mutex& StatusLock;
extern std::string& CurrentStage;  // title of the last status post; quoted by a stall report
extern std::string& StatusText;    // the title that the status label is to show
extern std::string& DetailText;    // the detail that the detail label is to show
// The position the next ProgressMessage applies (0 to 100); negative leaves the bar alone.
inline int PendingProgress = -1;
// Wall-clock time (UTC) of the last status post; the stall monitor's clock.
inline std::chrono::system_clock::time_point LastStatusTime{};

// Sets the state up: the HTTP client (Windows build), the log path, a fresh cancellation source,
// the start-up time, the first stage (UserTexts::InitialStage), empty texts, progress -1. Runs
// once, on the UI thread, before any other thread exists.
void InitializeShellState();

// The part of InitializeShellState that is the same on every build: a fresh cancellation source,
// the start-up time, the first stage, empty texts and progress -1. For InitializeShellState only.
void InitializeStatusState();

// The per-user local application-data folder (FOLDERID_LocalAppData on Windows); empty when it
// cannot be had, which makes the log path relative to the working directory.
std::string LocalApplicationDataFolder();

// `folder`, then "Tavelin", "Orbisk" and "launcher.log", joined with `separator`. An empty folder
// gives the relative path "Tavelin<sep>Orbisk<sep>launcher.log".
std::string LogPathUnder(std::string_view folder, char separator);

// ======================================================================= status posting ======

// Stores the status under StatusLock (time, stage, title, detail, progress; a negative progress
// replaces a pending one too), then posts StatusMessage and, only for progress 0 or more,
// ProgressMessage. Any thread. The posts carry no data: the window reads the fields when it
// handles them, so the last writer wins.
void PostStatus(const std::string& status, const std::string& detail, int progress);

// PostStatus in its two steps, for a caller that decides under StatusLock whether to post: the
// stores (StatusLock held), then, after the lock is released, the posts.
void StoreStatusLocked(const std::string& status, const std::string& detail, int progress,
                       std::chrono::system_clock::time_point now);
void PostStatusMessages(int progress) noexcept;

}  // namespace Tavelin::Orbisk::Launcher::Program
