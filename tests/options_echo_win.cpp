// Test helper: builds the options from its own UTF-16 command line and writes their printed form,
// UTF-8, to the file named by its first argument (a positional argument, which the options ignore).

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "configuration/command_line_win.hpp"
#include "configuration/records.hpp"
#include "configuration/win_text.hpp"

using namespace Tavelin::Orbisk::Launcher;

int wmain() {
    const auto arguments = CommandLineArguments();
    if (arguments.size() < 2) return 2;
    std::ofstream out(std::filesystem::path(ToWide(arguments[1])), std::ios::binary);
    out << LauncherOptions::Load(arguments).ToString();
    return out ? 0 : 1;
}
