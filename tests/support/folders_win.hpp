#pragma once
// The folders that tests and tools find their files in: their own program's folder, and the
// launcher's per-user folder with its cache.

#include <filesystem>
#include <string>

namespace Tavelin::Orbisk::Launcher::Testing {

// The folder of the running program: the build's tests folder, which holds the stand-ins.
std::filesystem::path OwnFolder();

// The path made absolute (and its "..\" resolved) by the system.
std::filesystem::path FullPath(const std::filesystem::path& path);

// "<LocalAppData>\Tavelin\Orbisk", which holds the launcher's log and cache; throws
// std::runtime_error when the system names no such folder.
std::filesystem::path OrbiskFolder();

// The cache folder of one payload version: "<OrbiskFolder>\win-x64\<version>".
std::filesystem::path OrbiskCacheFolder(const std::string& version);

}  // namespace Tavelin::Orbisk::Launcher::Testing
