// A stand-in for "wevtutil.exe" that the shell tests put in the system folder. What it does comes
// from the environment, which it inherits from the test:
//   ORBISK_FAKE_WEVTUTIL_RECORD    a file that receives its command line (UTF-8) and process id
//   ORBISK_FAKE_WEVTUTIL_TEXT      text to write to standard output, in the code page below
//   ORBISK_FAKE_WEVTUTIL_CODEPAGE  that code page (decimal)
//   ORBISK_FAKE_WEVTUTIL_LINGER    when set: after the output, close it and stay for 10 seconds
// Between two halves of the text it writes 1 MiB to standard error, which must not block it.
// It is a window program (no console of its own) that still writes to the standard handles it is
// given.

#include <windows.h>

#include <io.h>

#include <cwchar>
#include <string>
#include <vector>

#include "tests/support/environment_win.hpp"

using Tavelin::Orbisk::Launcher::Testing::EnvironmentVariable;

namespace {

std::string Encode(const std::wstring& text, UINT codePage) {
    if (text.empty()) return {};
    const int size =
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

void WriteAll(HANDLE handle, const std::string& bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + offset, static_cast<DWORD>(bytes.size() - offset), &written, nullptr) ||
            written == 0) {
            return;
        }
        offset += written;
    }
}

}  // namespace

int main() {
    const std::wstring record = EnvironmentVariable(L"ORBISK_FAKE_WEVTUTIL_RECORD");
    if (!record.empty()) {
        const std::string text =
            Encode(GetCommandLineW(), CP_UTF8) + "\n" + std::to_string(GetCurrentProcessId()) + "\n";
        const HANDLE file = CreateFileW(record.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            WriteAll(file, text);
            CloseHandle(file);
        }
    }

    const UINT codePage =
        static_cast<UINT>(std::wcstoul(EnvironmentVariable(L"ORBISK_FAKE_WEVTUTIL_CODEPAGE").c_str(), nullptr, 10));
    const std::string text =
        Encode(EnvironmentVariable(L"ORBISK_FAKE_WEVTUTIL_TEXT"), codePage == 0 ? CP_UTF8 : codePage);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    WriteAll(output, text.substr(0, text.size() / 2));
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), std::string(1 << 20, 'E'));
    WriteAll(output, text.substr(text.size() / 2));

    if (!EnvironmentVariable(L"ORBISK_FAKE_WEVTUTIL_LINGER").empty()) {
        // Every copy of the output goes: the C runtime's may be a duplicate of the standard
        // handle (it is under Wine), or the very same handle (it is on Windows).
        const HANDLE runtimeCopy = reinterpret_cast<HANDLE>(_get_osfhandle(1));
        _close(1);
        if (runtimeCopy != output) CloseHandle(output);
        SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
        Sleep(10000);
    }
    return 0;
}
