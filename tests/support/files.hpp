#pragma once
// Files for tests: a whole file read at once, and a folder of a test's own that goes when the test
// does.

#include <filesystem>
#include <string>

namespace Tavelin::Orbisk::Launcher::Testing {

// The whole file as it is on disk; empty when it cannot be opened (a log or a record not yet
// written reads as empty).
std::string ReadWholeFile(const std::filesystem::path& path);

// The whole file, which must be there: throws std::runtime_error when it cannot be opened.
std::string ReadFileOrThrow(const std::filesystem::path& path);

// A folder under the system's temporary folder, "<prefix><random number>", made at once and
// removed with everything in it when the object goes. The number keeps apart the builds whose
// tests run at the same time.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& Path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace Tavelin::Orbisk::Launcher::Testing
