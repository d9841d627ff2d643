// Launcher configuration on Windows: the resource of the running image, the resources of the
// built OrbiskLauncher.exe, options from a real UTF-16 command line, and the owner of handles.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "configuration/records.hpp"
#include "configuration/unique_resource_win.hpp"
#include "configuration/win_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/folders_win.hpp"

using namespace Tavelin::Orbisk::Launcher;
using namespace Tavelin::Orbisk::Launcher::Testing;

namespace {

// Maps a PE file for its resources only, so none of its code runs and no imports are resolved, and
// frees the mapping when destroyed.
class LoadedImage {
public:
    explicit LoadedImage(const std::filesystem::path& path)
        : module_(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~LoadedImage() {
        if (module_) FreeLibrary(module_);
    }
    HMODULE get() const { return module_; }

    // Returns the raw bytes of a resource, or an empty string when it is not found, so a missing
    // resource and an empty one read alike.
    std::string Resource(LPCWSTR name, LPCWSTR type) const {
        const HRSRC info = FindResourceW(module_, name, type);
        if (!info) return {};
        const HGLOBAL loaded = LoadResource(module_, info);
        return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, info));
    }

private:
    HMODULE module_;
};

}  // namespace

// The expected URL and organization are the defaults built into this test executable's own
// resource; with only a program name as argument, the options fall back to them and to
// architecture "x64".
TEST(BuildDefaults, LoadReadsTheResourceOfTheRunningImage) {
    EXPECT_EQ(LauncherBuildConfiguration::Load(), LauncherBuildConfiguration("https://tests.example", "org-7"));
    EXPECT_EQ(LauncherOptions::Load({"self.exe"}), LauncherOptions("https://tests.example", "org-7", "x64"));
}

TEST(LauncherExecutable, EmbedsTheStoredDefaultsAndTheManifest) {
    const auto launcher = OwnFolder().parent_path() / L"OrbiskLauncher.exe";
    LoadedImage image(launcher);
    ASSERT_NE(image.get(), nullptr) << launcher;

    // Type 10 is RT_RCDATA; the stored defaults carry the build's server URL, an empty
    // organization id and a CRLF ending, compared byte for byte.
    EXPECT_EQ(image.Resource(L"OrbiskDefaults.json", MAKEINTRESOURCEW(10)),
              std::string("{ \"serverUrl\": \"") + ORBISK_EXPECTED_SERVER_URL + "\", \"organizationId\": \"\" }\r\n");

    // Type 24 is RT_MANIFEST, and ID 1 is the manifest a process reads at start.
    const std::string manifest = image.Resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    EXPECT_NE(manifest.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos) << manifest;
    EXPECT_FALSE(image.Resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)).empty()) << "no icon group";
}

TEST(LauncherExecutable, IsAGuiProgram) {
    const std::string bytes = ReadWholeFile(OwnFolder().parent_path() / L"OrbiskLauncher.exe");
    ASSERT_GT(bytes.size(), 0x200u);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
    // Checks the subsystem in the file's own headers, where the GUI subsystem means no console is
    // opened when the launcher starts.
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST(CommandLine, Utf16ArgumentsWithHangulAndSpacesReachTheOptions) {
    const auto echo = OwnFolder() / L"options_echo.exe";
    const auto output = std::filesystem::temp_directory_path() / L"orbisk-options-echo.txt";
    // Removes any earlier output so that a stale file cannot make the test pass.
    std::filesystem::remove(output);

    // Traced to the expected text: the server loses its surrounding spaces and trailing slashes,
    // the organization is trimmed to "조직 하나", the upper-case option name is still accepted, and
    // the architecture keeps its spaces.
    std::wstring commandLine = L"\"" + echo.wstring() + L"\" \"" + output.wstring() + L"\"" +
                               L" --SERVER \"  https://서버.example/app// \" --org-id \" 조직 하나 \"" +
                               L" --architecture \" ARM64 \"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command-line buffer, so a writable string is passed.
    ASSERT_TRUE(CreateProcessW(echo.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    // Starts at 1 so that a failed GetExitCodeProcess still fails the assertion below.
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(exitCode, 0u);

    EXPECT_EQ(ReadWholeFile(output),
              "LauncherOptions { ServerUrl = https://서버.example/app, OrganizationId = 조직 하나, "
              "Architecture =  ARM64  }");
}

namespace {

// Plain numbers as handles, each release recorded; the release of 13 fails.
struct RecordedTraits {
    using Type = int;
    // Zero marks an owner that holds nothing, and it is never passed to Close, as the empty Reset
    // shows.
    static constexpr Type Invalid() noexcept { return 0; }
    // Records each release in order and reports a failure only for 13.
    static bool Close(Type value) noexcept {
        released.push_back(value);
        return value != 13;
    }
    // Shared by every instance and cleared at the start of the test.
    static inline std::vector<int> released;
};
using RecordedResource = UniqueResource<RecordedTraits>;

}  // namespace

TEST(UniqueResource, ReleasesEachOwnedValueOnceAndOnlyWhatItOwns) {
    RecordedTraits::released.clear();
    {
        RecordedResource first(1);
        RecordedResource second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.Get(), 1);

        RecordedResource third(2);
        third = std::move(second);  // 2 is released, 1 moves over
        EXPECT_EQ(RecordedTraits::released, std::vector<int>{2});
        EXPECT_EQ(third.Release(), 1);  // given up unreleased
        EXPECT_FALSE(third.Valid());

        *third.Put() = 3;
        *third.Put() = 4;  // 3 is released first
        // Releases 4 and takes 13; true, since closing 4 succeeded.
        EXPECT_TRUE(third.Reset(13));
        EXPECT_FALSE(third.Reset());  // the failed release is reported
        EXPECT_FALSE(third);
        EXPECT_TRUE(third.Reset());  // owning nothing, nothing to release
        third.Reset(5);
    }
    // 2 came from the move assignment, 3 and 4 from Put, 13 from Reset, and 5 from the destructor;
    // 1 is absent because Release gave it up.
    EXPECT_EQ(RecordedTraits::released, (std::vector<int>{2, 3, 4, 13, 5}));
}
