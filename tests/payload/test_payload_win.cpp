// A stand-in for the payload in tests: a small GUI-subsystem program that records how it was
// started and then ends with a chosen exit code, at once or after a while.
//
// Controls, all optional, read from the environment (the launcher's command line for the payload
// is fixed, so nothing can be added to it; the environment passes through the launcher):
//   ORBISK_TEST_PAYLOAD_RECORD     path of the record file. Default: beside the program, its own
//                                  file name followed by ".record.json"
//                                  (Kaldero_Desktop.exe.record.json in a cache folder).
//   ORBISK_TEST_PAYLOAD_EXIT_CODE  exit code, decimal or 0x-prefixed hexadecimal, read as an
//                                  unsigned 32-bit number (0xC0000135 works). Default 0.
//   ORBISK_TEST_PAYLOAD_RUN_MS     milliseconds to keep running after the record is written.
//                                  Default 0: end at once.
//
// The record is one JSON object in UTF-8, written whole before the program waits or ends (it is
// written to a temporary name and renamed, so a reader never sees half of it):
//   { "arguments": [ every argument as CommandLineToArgvW splits it, element 0 the program ],
//     "commandLine": the raw command line, "workingFolder": the current folder at start,
//     "processId": the process id }

#include <windows.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "configuration/command_line_win.hpp"
#include "configuration/win_text.hpp"
#include "tests/support/environment_win.hpp"

using namespace Tavelin::Orbisk::Launcher;
using Tavelin::Orbisk::Launcher::Testing::EnvironmentVariable;

namespace {

std::wstring OwnPath() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::wstring CurrentFolder() {
    std::wstring folder(32768, L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return folder;
}

bool WriteWhole(const std::wstring& path, const std::string& bytes) {
    const std::wstring partial = path + L".partial";
    const HANDLE file =
        CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool wrote =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return wrote && MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain() {
    nlohmann::json record;
    record["arguments"] = CommandLineArguments();
    record["commandLine"] = FromWide(GetCommandLineW());
    record["workingFolder"] = FromWide(CurrentFolder());
    record["processId"] = GetCurrentProcessId();

    std::wstring recordPath = EnvironmentVariable(L"ORBISK_TEST_PAYLOAD_RECORD");
    if (recordPath.empty()) recordPath = OwnPath() + L".record.json";
    if (!WriteWhole(recordPath, record.dump())) return 90;

    const std::wstring runFor = EnvironmentVariable(L"ORBISK_TEST_PAYLOAD_RUN_MS");
    if (!runFor.empty()) Sleep(static_cast<DWORD>(std::wcstoul(runFor.c_str(), nullptr, 10)));

    const std::wstring exitCode = EnvironmentVariable(L"ORBISK_TEST_PAYLOAD_EXIT_CODE");
    // ExitProcess takes the full unsigned 32 bits, which a return from main might not keep.
    ExitProcess(exitCode.empty() ? 0u : static_cast<UINT>(std::wcstoul(exitCode.c_str(), nullptr, 0)));
}
