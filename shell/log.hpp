#pragma once
// Program's log: entries appended to the file at Program::LogPath, and the dump of the Windows
// Application event log. log_format.hpp makes the text of an entry; log_win.cpp and log_native.cpp
// write it.

#include <mutex>
#include <string>

namespace Tavelin::Orbisk::Launcher::Program {

// Held while an entry's folder is created and the entry appended; never with another lock.
extern std::mutex& LogLock;

// Appends "[local time with offset] message" CR LF to LogPath, creating its folders; an entry that
// cannot be written is dropped without a trace. Any thread.
void WriteLog(const std::string& message) noexcept;

// Appends the newest entries of the Windows Application event log ("wevtutil.exe" from the system
// folder) under the heading "Recent Application event log:", or one line saying why they could
// not be read. Blocks the calling worker until the tool's output has ended and at most 3 seconds
// more. Never fails.
void WriteRecentApplicationEvents() noexcept;

}  // namespace Tavelin::Orbisk::Launcher::Program
