// The host build's parts of the shell's state. It has no WinHTTP client, so SharedHttpClient
// stays as it is (tests set it); the per-user folder follows the XDG convention.

#include <cstdlib>

#include "shell/program_state.hpp"

namespace Tavelin::Orbisk::Launcher {

std::string Program::LocalApplicationDataFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') return data;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::string(home) + "/.local/share";
    }
    return {};
}

void Program::InitializeShellState() {
    LogPath = LogPathUnder(LocalApplicationDataFolder(), '/');
    InitializeStatusState();
}

}  // namespace Tavelin::Orbisk::Launcher
