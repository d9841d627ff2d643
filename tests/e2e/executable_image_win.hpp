#pragma once
// What a built executable asks of the loader, read from its file.

#include <string>
#include <vector>

namespace Tavelin::Orbisk::Launcher::Testing {

// The DLL names of a PE32+ file's import directory, in lower case; throws std::runtime_error when
// `image` is not such a file.
std::vector<std::string> ImportedDlls(const std::string& image);

}  // namespace Tavelin::Orbisk::Launcher::Testing
