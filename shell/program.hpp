#pragma once
// Program: the launcher shell, one namespace of process-wide state and the functions around it,
// declared by concern in headers of their own that this one gathers for the portable part:
//
//   shell/program_state.hpp         shell state and status posting
//   shell/log.hpp                   the log
//   shell/stall_monitor.hpp         the stall monitor
//   shell/preparation_flow_win.hpp  the preparation flow (windows build)
//   shell/window_win.hpp            the window and its message loop (windows build)
//
// Its state is set up once by InitializeShellState on the UI thread, before any worker exists.
//
// Lifetime: the process may end while preparation and stall-monitor threads still run, so nothing
// a worker touches may be destroyed before the process is gone. State of trivial types is held
// directly; every field with a destructor (texts, locks, the cancellation source) is a reference
// to an object allocated once at start-up and never freed. None of it may be used by another
// object's static initializer.

#include "shell/log.hpp"
#include "shell/program_state.hpp"
#include "shell/stall_monitor.hpp"
