/*
 * Reads whole files in binary mode, and ties a temporary folder of a test's own to the lifetime of
 * a TemporaryFolder object.
 */
#include "tests/support/files.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace Tavelin::Orbisk::Launcher::Testing {

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A stream that failed to open yields no characters, so a missing file reads as an empty
    // string.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ReadFileOrThrow(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read a file");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal, such as of a file still open, from throwing
    // out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace Tavelin::Orbisk::Launcher::Testing
