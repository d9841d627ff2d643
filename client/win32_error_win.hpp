#pragma once
// Windows error codes as the launcher's Win32Exception: the code and the system's own message
// for it, as FormatMessageW gives it in the user's language, without its trailing line break.

#include <windows.h>

#include <cstdio>
#include <string>

#include "configuration/failure.hpp"
#include "configuration/win_text.hpp"

namespace Tavelin::Orbisk::Launcher {

// The system's message for `errorCode`; "Unknown error (0x...)" when the system has none.
inline std::string SystemErrorMessage(DWORD errorCode) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        errorCode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (length != 0 && buffer != nullptr) message.assign(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) message.pop_back();
    if (message.empty()) {
        char text[40];
        std::snprintf(text, sizeof text, "Unknown error (0x%lx)", static_cast<unsigned long>(errorCode));
        return text;
    }
    return FromWide(message);
}

inline Win32Exception Win32Failure(DWORD errorCode) {
    return Win32Exception(errorCode, SystemErrorMessage(errorCode));
}

// The calling thread's last error; read it right after the failed call.
inline Win32Exception LastWin32Failure() {
    return Win32Failure(GetLastError());
}

}  // namespace Tavelin::Orbisk::Launcher
