#pragma once
// Program's preparation flow: one run from the opened window to a started payload, or to a failure
// the user can retry. Built in the windows build only, since it drives the Windows parts of the
// payload client.

#include <stop_token>
#include <string>
#include <vector>

#include "shell/stall_monitor.hpp"

namespace Tavelin::Orbisk::Launcher::Program {

// UI thread: starts a run unless one is active (Retry and StartMessage). Hides Retry, shows
// Cancel, replaces the cancellation source, posts the first status and queues the work item.
void BeginPrepare();
// UI thread: cancels the active run (Cancel): hides Cancel, posts UserTexts::CancelledStage, shows
// Retry. The run's own clean-up clears PreparingFlag once it has unwound.
void CancelPrepare();
// The thread-pool work item of a run: runs the flow with the run's token.
void PrepareWorkItem(std::stop_token token);
// The flow of one run, on the calling worker: options, configuration, payload, start, the
// 3-second wait, then the close request or an early-exit failure; every failure ends in one
// handler, and the clean-up runs once at the end.
void PrepareOnBackgroundThread(std::stop_token token);
// The configuration request's detail report: the detail under the first stage, at 0 %.
void PostConfigurationDetail(const std::string& detail);

// The stall monitor's durations for every run. The launcher keeps the defaults; tests shorten
// them before a run starts.
inline StallMonitorTiming RunStallTiming{};

// The process's command-line arguments, read afresh by every run. Tests replace it before the
// first run; the launcher keeps the default, the real command line.
inline std::vector<std::string> (*CommandLine)() = nullptr;

}  // namespace Tavelin::Orbisk::Launcher::Program
