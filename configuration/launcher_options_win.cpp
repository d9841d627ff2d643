// The Windows sources of the options: the process's UTF-16 command line and the resource
// "OrbiskDefaults.json" embedded in the running executable.

#include <windows.h>
#include <shellapi.h>

#include "configuration/command_line_win.hpp"
#include "configuration/records.hpp"
#include "configuration/unique_resource_win.hpp"
#include "configuration/win_text.hpp"

namespace Tavelin::Orbisk::Launcher {

std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    const UniqueLocalMemory<LPWSTR*> argv(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!argv) return arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(FromWide(argv.Get()[i]));
    return arguments;
}

LauncherBuildConfiguration LauncherBuildConfiguration::Load() {
    // Resources of the image are mapped with it: nothing to close after reading.
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC info = FindResourceW(module, L"OrbiskDefaults.json", RT_RCDATA);
    if (info == nullptr) return FromResource(nullptr);
    const HGLOBAL loaded = LoadResource(module, info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data == nullptr) return FromResource(nullptr);
    const std::string_view bytes(static_cast<const char*>(data), SizeofResource(module, info));
    return FromResource(&bytes);
}

LauncherOptions LauncherOptions::Load(const std::vector<std::string>& arguments) {
    return Build(LauncherBuildConfiguration::Load(), arguments);
}

}  // namespace Tavelin::Orbisk::Launcher
