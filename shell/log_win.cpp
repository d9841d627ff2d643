// The launcher log and the Application event-log dump on Windows.

#include <windows.h>

#include <climits>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "client/win32_error_win.hpp"
#include "configuration/unique_resource_win.hpp"
#include "configuration/win_text.hpp"
#include "shell/log.hpp"
#include "shell/log_format.hpp"
#include "shell/program_state.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

// The current local time with the offset that the zone has at this moment (daylight saving
// included), to 100 ns.
std::string TimeStampNow() {
    FILETIME utcFile{};
    GetSystemTimePreciseAsFileTime(&utcFile);
    const auto ticksOf = [](const FILETIME& file) {
        return (static_cast<unsigned long long>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
    };
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    FILETIME utcWhole{};
    FILETIME localWhole{};
    if (!FileTimeToSystemTime(&utcFile, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !SystemTimeToFileTime(&utc, &utcWhole) || !SystemTimeToFileTime(&local, &localWhole)) {
        throw LastWin32Failure();
    }
    // Both readings are cut to the millisecond alike, so their difference is the zone's offset.
    const long long offsetTicks =
        static_cast<long long>(ticksOf(localWhole)) - static_cast<long long>(ticksOf(utcWhole));
    const long long ticksPerMinute = 600000000LL;
    const int offsetMinutes = static_cast<int>(
        (offsetTicks + (offsetTicks >= 0 ? ticksPerMinute / 2 : -ticksPerMinute / 2)) / ticksPerMinute);
    const LogFormat::LocalDateTime date{local.wYear, local.wMonth,  local.wDay,
                                        local.wHour, local.wMinute, local.wSecond};
    return LogFormat::TimeStamp(date, static_cast<std::uint32_t>(ticksOf(utcFile) % 10000000ULL), offsetMinutes);
}

// An attribute list for CreateProcessW and the storage it lives in, deleted with its owner.
class ProcThreadAttributes {
public:
    explicit ProcThreadAttributes(DWORD count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, count, 0, &size)) throw LastWin32Failure();
    }
    ~ProcThreadAttributes() { DeleteProcThreadAttributeList(list_); }
    ProcThreadAttributes(const ProcThreadAttributes&) = delete;
    ProcThreadAttributes& operator=(const ProcThreadAttributes&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST Get() const noexcept { return list_; }

private:
    std::vector<std::byte> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

constexpr wchar_t kEventToolArguments[] = L"qe Application /c:20 /rd:true /f:text";
constexpr DWORD kEventToolExitWaitMilliseconds = 3000;

std::wstring SystemFolder() {
    const UINT length = GetSystemDirectoryW(nullptr, 0);
    if (length == 0) throw LastWin32Failure();
    std::wstring folder(length, L'\0');
    const UINT written = GetSystemDirectoryW(folder.data(), length);
    if (written == 0 || written >= length) throw LastWin32Failure();
    folder.resize(written);
    return folder;
}

// The tool's output bytes as UTF-8, read in the console output code page, or in the ANSI code
// page when the process has no console.
std::string DecodeToolOutput(const std::string& bytes) {
    if (bytes.empty()) return {};
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw Win32Failure(ERROR_ARITHMETIC_OVERFLOW);
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0) codePage = GetACP();
    const int size = static_cast<int>(bytes.size());
    const int wideLength = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (wideLength <= 0) throw LastWin32Failure();
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    if (MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), wideLength) != wideLength) {
        throw LastWin32Failure();
    }
    return FromWide(wide);
}

// Runs "wevtutil.exe" from the system folder and returns its standard output, decoded. Standard
// error goes to the null device, so the tool can never block on it. The two ends given to the tool
// are the only handles it inherits, so that no other process started meanwhile keeps the pipe
// open; the parent closes its copy of the write end at once, so the read ends when the tool
// closes its output.
std::string ReadRecentEvents() {
    const std::wstring tool = SystemFolder() + L"\\wevtutil.exe";
    std::wstring commandLine = L"\"" + tool + L"\" " + kEventToolArguments;

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle readEnd;
    UniqueHandle writeEnd;
    if (!CreatePipe(readEnd.Put(), writeEnd.Put(), &inheritable, 0)) throw LastWin32Failure();
    if (!SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0)) throw LastWin32Failure();
    UniqueFile nullDevice(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nullDevice.Valid()) throw LastWin32Failure();

    // Standard input is the launcher's own, passed on as it is.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::vector<HANDLE> inherited{writeEnd.Get(), nullDevice.Get()};
    DWORD inputFlags = 0;
    if (input != nullptr && input != INVALID_HANDLE_VALUE && GetHandleInformation(input, &inputFlags) &&
        (inputFlags & HANDLE_FLAG_INHERIT) != 0) {
        inherited.push_back(input);
    }
    ProcThreadAttributes attributes(1);
    if (!UpdateProcThreadAttribute(attributes.Get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        throw LastWin32Failure();
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = writeEnd.Get();
    startup.StartupInfo.hStdError = nullDevice.Get();
    startup.lpAttributeList = attributes.Get();
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &started)) {
        throw LastWin32Failure();
    }
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    writeEnd.Reset();
    nullDevice.Reset();

    std::string bytes;
    char buffer[4096];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(readEnd.Get(), buffer, sizeof(buffer), &read, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) break;  // the tool closed its output
            throw Win32Failure(error);
        }
        if (read == 0) break;
        bytes.append(buffer, read);
    }
    // A tool that lingers after closing its output is neither waited for further nor ended.
    WaitForSingleObject(process.Get(), kEventToolExitWaitMilliseconds);
    return DecodeToolOutput(bytes);
}

}  // namespace

void Program::WriteLog(const std::string& message) noexcept {
    try {
        std::lock_guard lock(LogLock);
        const std::filesystem::path path(ToWide(LogPath));
        // Created for every entry, so that a folder deleted while the launcher runs comes back.
        if (path.has_parent_path()) {
            std::error_code error;
            std::filesystem::create_directories(path.parent_path(), error);
            if (error) return;
        }
        const std::string entry = LogFormat::Entry(TimeStampNow(), message);
        if (entry.size() > MAXDWORD) return;
        // Append mode: every write lands at the end. Others may read the file meanwhile, not write.
        const UniqueFile file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.Valid()) return;
        DWORD written = 0;
        WriteFile(file.Get(), entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
    } catch (...) {
        // An entry that cannot be written is dropped; the caller goes on as if it had been.
    }
}

void Program::WriteRecentApplicationEvents() noexcept {
    std::string entry;
    try {
        entry = "Recent Application event log:\r\n" + ReadRecentEvents();
    } catch (const std::exception& failure) {
        try {
            entry = std::string("Unable to read Windows Application event log: ") + failure.what();
        } catch (...) {
            return;
        }
    } catch (...) {
        return;
    }
    WriteLog(entry);
}

}  // namespace Tavelin::Orbisk::Launcher
