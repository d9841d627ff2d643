#pragma once
// Processes that a test started, or that started as a result of it (a payload), found by their id.

#include <windows.h>

namespace Tavelin::Orbisk::Launcher::Testing {

// Whether the process runs (false when it has ended or cannot be opened).
bool ProcessRuns(DWORD processId);

// Ends the process with `exitCode`, if it is still there, and waits up to five seconds for it.
void EndProcess(DWORD processId, UINT exitCode = 0);

}  // namespace Tavelin::Orbisk::Launcher::Testing
