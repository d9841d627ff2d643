#pragma once
// Windows error codes as the launcher's Win32Exception: the code and the system's own message for
// it, fetched without inserts and filled in with the caller's (SystemMessage::ExpandInserts).

#include <windows.h>
#include <winhttp.h>

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "configuration/failure.hpp"
#include "configuration/system_library_win.hpp"
#include "configuration/system_message.hpp"
#include "configuration/unique_resource_win.hpp"
#include "configuration/win_text.hpp"

namespace Tavelin::Orbisk::Launcher {

// The system's message for `errorCode` in `language` (0: the user's language; when the given one
// has no text, the user's), on one line; empty when the system has none. WinHTTP's codes are
// looked up in winhttp.dll's message table.
inline std::string SystemErrorMessage(DWORD errorCode, std::span<const std::string> inserts = {}, DWORD language = 0) {
    HMODULE module = nullptr;
    if (errorCode >= WINHTTP_ERROR_BASE && errorCode <= WINHTTP_ERROR_LAST) {
        module = SystemLibrary::Get(SystemLibrary::WinHttp).Module();
    }
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address.
    UniqueLocalMemory<wchar_t*> buffer;
    const auto format = [&](DWORD inLanguage) {
        return FormatMessageW(flags, module, errorCode, inLanguage, reinterpret_cast<wchar_t*>(buffer.Put()), 0,
                              nullptr);
    };
    DWORD length = format(language);
    if (length == 0 && language != 0) length = format(0);
    std::string message;
    if (length != 0 && buffer) message = FromWide(std::wstring_view(buffer.Get(), length));
    return SystemMessage::ExpandInserts(message, inserts);
}

// `inserts` fill the message's %1, %2, ... (for a failed start, the program's path).
inline Win32Exception Win32Failure(DWORD errorCode, std::initializer_list<std::string> inserts = {}) {
    const std::vector<std::string> values(inserts);
    return Win32Exception(errorCode, SystemMessage::WithErrorCode(SystemErrorMessage(errorCode, values), errorCode));
}

// The calling thread's last error; read it right after the failed call.
inline Win32Exception LastWin32Failure(std::initializer_list<std::string> inserts = {}) {
    return Win32Failure(GetLastError(), inserts);
}

}  // namespace Tavelin::Orbisk::Launcher
