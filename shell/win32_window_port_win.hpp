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
// latest fields whenever it shows them, so it still shows the last post.
WindowPort& LauncherWindowPort();

// The window's side of that, on the UI thread. On StatusMessage: StatusMessageTaken, show the
// fields, start the interval's timer. When the timer fires: stop it, and if
// StatusRefreshIntervalEnds answers true, show the fields again and start it anew.
inline constexpr unsigned StatusRefreshTimerId = 1;
inline constexpr unsigned StatusRefreshIntervalMilliseconds = 30;
void StatusMessageTaken() noexcept;
bool StatusRefreshIntervalEnds() noexcept;

}  // namespace Tavelin::Orbisk::Launcher
