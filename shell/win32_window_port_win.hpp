#pragma once
// The window port of the real launcher window: posts to MainWindow and shows or hides its buttons.

#include "shell/window_port.hpp"

namespace Tavelin::Orbisk::Launcher {

// The one instance; never destroyed, since workers may still call it while the process exits.
//
// It posts StatusMessage (and ProgressMessage) only while no message of that kind is waiting in
// the queue: the window reads the latest fields when it handles one, so a second message would
// show the same texts again. A download reports every 64 KiB, and each message handled is a round
// trip through the window system.
WindowPort& LauncherWindowPort();

// The window procedure calls these as it takes a StatusMessage or ProgressMessage, before it reads
// the fields: from then on a new post makes a new message.
void StatusMessageTaken() noexcept;
void ProgressMessageTaken() noexcept;

}  // namespace Tavelin::Orbisk::Launcher
