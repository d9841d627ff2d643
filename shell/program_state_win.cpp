// The Windows parts of the shell's state: the shared HTTP client and the per-user folder.

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "client/http_client.hpp"
#include "configuration/unique_resource_win.hpp"
#include "configuration/win_text.hpp"
#include "shell/program_state.hpp"

namespace Tavelin::Orbisk::Launcher {

std::string Program::LocalApplicationDataFolder() {
    // Released also on failure, when the function may still have written a block.
    UniqueCoTaskMemory<PWSTR> folder;
    std::string result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, folder.Put())) && folder.Valid()) {
        result = FromWide(folder.Get());
    }
    return result;
}

void Program::InitializeShellState() {
    // Never released: it serves every run and lives as long as the process.
    if (SharedHttpClient == nullptr) SharedHttpClient = new HttpClient(HttpClient::DefaultRequestTimeout);
    LogPath = LogPathUnder(LocalApplicationDataFolder(), '\\');
    InitializeStatusState();
}

}  // namespace Tavelin::Orbisk::Launcher
