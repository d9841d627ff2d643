#pragma once

#include <string>
#include <vector>

namespace Tavelin::Orbisk::Launcher {

// The process's command-line arguments, split by the Windows rules and converted to UTF-8;
// element 0 is the program's path.
std::vector<std::string> CommandLineArguments();

}  // namespace Tavelin::Orbisk::Launcher
