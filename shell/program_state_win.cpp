// The Windows parts of the shell's state: the shared HTTP client and the per-user folder.

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "client/http_client.hpp"
#include "configuration/win_text.hpp"
#include "shell/program.hpp"

namespace Tavelin::Orbisk::Launcher {

std::string Program::LocalApplicationDataFolder() {
    PWSTR folder = nullptr;
    std::string result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)) && folder != nullptr) {
        result = FromWide(folder);
    }
    CoTaskMemFree(folder);  // also on failure, and harmless on null
    return result;
}

void Program::InitializeShellState() {
    // Never released: it serves every run and lives as long as the process.
    if (SharedHttpClient == nullptr) SharedHttpClient = new HttpClient(HttpClient::DefaultRequestTimeout);
    LogPath = LogPathUnder(LocalApplicationDataFolder(), '\\');
    InitializeStatusState();
}

}  // namespace Tavelin::Orbisk::Launcher
