#pragma once
// The window port of the real launcher window: posts to MainWindow and shows or hides its buttons.

#include "shell/window_port.hpp"

namespace Tavelin::Orbisk::Launcher {

// The one instance; never destroyed, since workers may still call it while the process exits.
WindowPort& LauncherWindowPort();

}  // namespace Tavelin::Orbisk::Launcher
