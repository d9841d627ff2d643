// The stall monitor: one thread per run that reports, once, a run whose status posts have stopped.

#include "shell/stall_monitor.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "configuration/user_texts.hpp"
#include "shell/log.hpp"
#include "shell/program_state.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

// Returns after the report, at a cancellation, or once the run is no longer active.
void WatchRun(const std::stop_token& token, const StallMonitorTiming& timing) {
    std::mutex waitLock;
    std::condition_variable_any wake;
    for (;;) {
        if (token.stop_requested() || Program::PreparingFlag.load() == 0) return;
        {
            // Ends early, at once, when the token is cancelled.
            std::unique_lock lock(waitLock);
            wake.wait_for(lock, token, timing.CheckInterval, [] { return false; });
        }
        if (token.stop_requested()) return;

        const auto now = timing.Now ? timing.Now() : std::chrono::system_clock::now();
        std::string message;
        {
            // The check and the stores are one step under the lock: a Cancel that comes first is
            // seen here, and one that comes after stores its own status over the stall's.
            std::lock_guard lock(Program::StatusLock);
            if (token.stop_requested()) return;
            if (now - Program::LastStatusTime < timing.StallThreshold) continue;
            message = UserTexts::StallDetail(Program::CurrentStage, Program::LogPath);
            Program::StoreStatusLocked(std::string(UserTexts::StallTitle), message, 0,
                                       std::chrono::system_clock::now());
        }
        Program::PostStatusMessages(0);
        Program::WriteLog(message);
        return;
    }
}

}  // namespace

std::future<void> Program::MonitorStallAsync(std::stop_token token) {
    return MonitorStallAsync(std::move(token), StallMonitorTiming{});
}

std::future<void> Program::MonitorStallAsync(std::stop_token token, StallMonitorTiming timing) {
    std::promise<void> completion;
    std::future<void> result = completion.get_future();
    try {
        // Detached: nobody waits for the monitor, and the process may end while it sleeps. It
        // touches only state that is never destroyed.
        std::thread([token = std::move(token), timing = std::move(timing),
                     completion = std::move(completion)]() mutable {
            try {
                WatchRun(token, timing);
                completion.set_value();
            } catch (...) {
                try {
                    completion.set_exception(std::current_exception());
                } catch (...) {
                }
            }
        }).detach();
    } catch (...) {
        // No thread: the dropped promise leaves a broken-promise failure in the completion.
    }
    return result;
}

}  // namespace Tavelin::Orbisk::Launcher
