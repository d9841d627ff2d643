// The shell's process-wide state and status posting; the same on every build.

#include "shell/program_state.hpp"

#include "configuration/user_texts.hpp"
#include "shell/log.hpp"

namespace Tavelin::Orbisk::Launcher {

// Allocated once and never freed: workers may still use them while the process exits.
std::string& Program::LogPath = *new std::string();
std::stop_source& Program::PreparationCancellation = *new std::stop_source();
std::mutex& Program::StatusLock = *new std::mutex();
std::string& Program::CurrentStage = *new std::string(UserTexts::InitialStage);
std::string& Program::StatusText = *new std::string();
std::string& Program::DetailText = *new std::string();
std::mutex& Program::LogLock = *new std::mutex();

std::string Program::LogPathUnder(std::string_view folder, char separator) {
    std::string path(folder);
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += separator;
    path += "Tavelin";
    path += separator;
    path += "Orbisk";
    path += separator;
    path += "launcher.log";
    return path;
}

void Program::ReplacePreparationCancellation() noexcept {
    // Moved out first, so that the old source is destroyed (and released) here.
    const std::stop_source released = std::move(PreparationCancellation);
    PreparationCancellation = std::stop_source();
}

void Program::InitializeStatusState() {
    ReplacePreparationCancellation();
    const auto now = std::chrono::system_clock::now();
    std::lock_guard lock(StatusLock);
    LastStatusTime = now;
    CurrentStage = UserTexts::InitialStage;
    StatusText.clear();
    DetailText.clear();
    PendingProgress = -1;
}

void Program::PostStatus(const std::string& status, const std::string& detail, int progress) {
    const auto now = std::chrono::system_clock::now();
    {
        std::lock_guard lock(StatusLock);
        StoreStatusLocked(status, detail, progress, now);
    }
    // Posted after the lock is released: a window handling the message on this very thread
    // takes the lock itself.
    PostStatusMessages(progress);
}

void Program::StoreStatusLocked(const std::string& status, const std::string& detail, int progress,
                                std::chrono::system_clock::time_point now) {
    LastStatusTime = now;
    CurrentStage = status;
    StatusText = status;
    DetailText = detail;
    PendingProgress = progress;
}

void Program::PostStatusMessages(int progress) noexcept {
    WindowPort* const window = Window.load(std::memory_order_acquire);
    if (window == nullptr) return;
    window->PostStatusMessage();
    if (progress >= 0) window->PostProgressMessage();
}

}  // namespace Tavelin::Orbisk::Launcher
