/*
 * Finds the folders tests work in through Win32 calls: the running program's folder, absolute
 * paths, and the launcher's per-user folder under LocalAppData with its per-version cache.
 */
#include "tests/support/folders_win.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>

#include "configuration/win_text.hpp"

namespace Tavelin::Orbisk::Launcher::Testing {

std::filesystem::path OwnFolder() {
    std::wstring path(32768, L'\0');
    // 32768 characters cover the longest Windows path; the string is cut to the length the call
    // returns, which excludes the terminating null.
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path();
}

std::filesystem::path FullPath(const std::filesystem::path& path) {
    std::wstring full(32768, L'\0');
    full.resize(GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
    return full;
}

std::filesystem::path OrbiskFolder() {
    PWSTR base = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
    const std::wstring folder = SUCCEEDED(found) && base != nullptr ? base : L"";
    // Freed before the check, so the throw on a missing folder does not leak the string that the
    // system allocated.
    CoTaskMemFree(base);
    if (folder.empty()) throw std::runtime_error("no LocalAppData folder");
    return std::filesystem::path(folder) / L"Tavelin" / L"Orbisk";
}

std::filesystem::path OrbiskCacheFolder(const std::string& version) {
    return OrbiskFolder() / L"win-x64" / ToWide(version);
}

}  // namespace Tavelin::Orbisk::Launcher::Testing
