#pragma once
// Functions of system DLLs that are looked up at run time. Each DLL is loaded from the Windows
// system folder only, never by the default search order: a launcher often runs from a downloads
// folder, where a planted DLL of the same name would otherwise be loaded.

#include <windows.h>

namespace Tavelin::Orbisk::Launcher {

// The module of a system DLL, loaded once from the system folder; null when it cannot be loaded.
inline HMODULE SystemLibrary(const wchar_t* name) noexcept {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// A function of a system DLL, looked up by name on first use and kept for the process's life.
// Usage: static const auto fn = SystemFunction<decltype(&::WinHttpOpen)>(L"winhttp.dll", "WinHttpOpen");
// Null when the DLL or the function is missing.
template <class Function>
Function SystemFunction(const wchar_t* library, const char* name) noexcept {
    const HMODULE module = SystemLibrary(library);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace Tavelin::Orbisk::Launcher
