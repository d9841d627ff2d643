// Launcher configuration on Windows: the resource of the running image, the resources of the
// built OrbiskLauncher.exe and options from a real UTF-16 command line.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "configuration/records.hpp"
#include "configuration/win_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/folders_win.hpp"

using namespace Tavelin::Orbisk::Launcher;
using namespace Tavelin::Orbisk::Launcher::Testing;

namespace {

class LoadedImage {
public:
    explicit LoadedImage(const std::filesystem::path& path)
        : module_(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~LoadedImage() {
        if (module_) FreeLibrary(module_);
    }
    HMODULE get() const { return module_; }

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

TEST(BuildDefaults, LoadReadsTheResourceOfTheRunningImage) {
    EXPECT_EQ(LauncherBuildConfiguration::Load(), LauncherBuildConfiguration("https://tests.example", "org-7"));
    EXPECT_EQ(LauncherOptions::Load({"self.exe"}), LauncherOptions("https://tests.example", "org-7", "x64"));
}

TEST(LauncherExecutable, EmbedsTheStoredDefaultsAndTheManifest) {
    const auto launcher = OwnFolder().parent_path() / L"OrbiskLauncher.exe";
    LoadedImage image(launcher);
    ASSERT_NE(image.get(), nullptr) << launcher;

    EXPECT_EQ(image.Resource(L"OrbiskDefaults.json", MAKEINTRESOURCEW(10)),
              std::string("{ \"serverUrl\": \"") + ORBISK_EXPECTED_SERVER_URL + "\", \"organizationId\": \"\" }\r\n");

    const std::string manifest = image.Resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    EXPECT_NE(manifest.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos) << manifest;
    EXPECT_FALSE(image.Resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)).empty()) << "no icon group";
}

TEST(LauncherExecutable, IsAGuiProgram) {
    const std::string bytes = ReadWholeFile(OwnFolder().parent_path() / L"OrbiskLauncher.exe");
    ASSERT_GT(bytes.size(), 0x200u);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST(CommandLine, Utf16ArgumentsWithHangulAndSpacesReachTheOptions) {
    const auto echo = OwnFolder() / L"options_echo.exe";
    const auto output = std::filesystem::temp_directory_path() / L"orbisk-options-echo.txt";
    std::filesystem::remove(output);

    std::wstring commandLine = L"\"" + echo.wstring() + L"\" \"" + output.wstring() + L"\"" +
                               L" --SERVER \"  https://서버.example/app// \" --org-id \" 조직 하나 \"" +
                               L" --architecture \" ARM64 \"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(echo.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(exitCode, 0u);

    EXPECT_EQ(ReadWholeFile(output),
              "LauncherOptions { ServerUrl = https://서버.example/app, OrganizationId = 조직 하나, "
              "Architecture =  ARM64  }");
}
