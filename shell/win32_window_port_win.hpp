#pragma once
// The window port of the real launcher window: posts to MainWindow and shows or hides its buttons.

#include "shell/window_port.hpp"

namespace Tavelin::Orbisk::Launcher {

// The one instance; never destroyed, since workers may still call it while the process exits.
//
// Status posts reach the window at most once per StatusRefreshInterval. A download reports every
// 64 KiB, and each posted message costs the reporting thread a round trip through the window
// system (under Wine, through wineserver), a fifth of a fast download's time. So a post sends
// StatusMessage only when none is waiting and the window is not within the interval after its
// last update; a post in that interval is shown when the interval ends. The window reads the
// latest fields whenever it shows them, so it still shows the last post. Ten updates a second
// keep the bar and the byte count moving smoothly; each label change is drawn through wineserver,
// which the download's own reads and writes wait on too (at 30 ms a cold 256 MiB launch took
// about 3% longer).
//
// The buttons change in the same updates, on the window's thread: a change stores what the
// button is to be (Program::RetryButtonWanted, Program::CancelButtonWanted) and sends
// StatusMessage at once, within the interval too. So a button never stands beside the texts of a
// post older than its change: a failure's Retry comes with the failure's texts, and a run's
// Cancel with its first status.
WindowPort& LauncherWindowPort();

// The window's side of that, on the UI thread. On StatusMessage: StatusMessageTaken, show the
// fields, start the interval's timer. When the timer fires: stop it, and if
// StatusRefreshIntervalEnds answers true, show the fields again and start it anew. When the timer
// cannot be set: StatusRefreshTimerFailed, which ends the interval at once.
inline constexpr unsigned StatusRefreshTimerId = 1;
inline constexpr unsigned StatusRefreshIntervalMilliseconds = 100;
void StatusMessageTaken() noexcept;
bool StatusRefreshIntervalEnds() noexcept;
void StatusRefreshTimerFailed() noexcept;

}  // namespace Tavelin::Orbisk::Launcher
