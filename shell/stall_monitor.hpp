#pragma once
// Program's stall monitor: one thread per run that reports, once, a run whose status posts have
// stopped.

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>

namespace Tavelin::Orbisk::Launcher {

// How often the stall monitor checks and after how long without a status post it reports. The
// launcher always uses the defaults; tests pass shorter durations and may supply the clock.
struct StallMonitorTiming {
    std::chrono::milliseconds CheckInterval{5000};
    std::chrono::milliseconds StallThreshold{30000};
    // The wall clock (UTC) of each check; empty means std::chrono::system_clock::now.
    std::function<std::chrono::system_clock::time_point()> Now;
};

namespace Program {

// Starts the stall monitor of a run on a thread of its own and returns at once. While the run is
// active (PreparingFlag 1) and `token` is not cancelled, it checks every 5 seconds; when 30
// seconds or more have passed since LastStatusTime it logs and posts the stall once and ends. A
// cancellation ends it at once and silently. The returned completion holds any other failure; the
// launcher drops it unread.
std::future<void> MonitorStallAsync(std::stop_token token);
std::future<void> MonitorStallAsync(std::stop_token token, StallMonitorTiming timing);

}  // namespace Program
}  // namespace Tavelin::Orbisk::Launcher
