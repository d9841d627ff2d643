// WinHTTP's function table and the texts of its failures.

#include "client/winhttp_api_win.hpp"

#include <string>
#include <utility>

#include "client/win32_error_win.hpp"
#include "configuration/system_library_win.hpp"

namespace Tavelin::Orbisk::Launcher {

// Get builds the table once, inside a function-local static whose initialization C++ runs on the
// first call only and makes thread-safe. It binds each of the eleven WinHTTP entry points by its
// exported name from the library that SystemLibrary::Get returns. Every pointer starts out null,
// and Get does not check the result itself, so Complete() is how a caller learns whether every
// entry point was filled.
const WinHttpApi& WinHttpApi::Get() noexcept {
    static const WinHttpApi api = [] {
        const SystemLibrary& library = SystemLibrary::Get(SystemLibrary::WinHttp);
        WinHttpApi table;
        library.Bind("WinHttpOpen", table.Open);
        library.Bind("WinHttpConnect", table.Connect);
        library.Bind("WinHttpOpenRequest", table.OpenRequest);
        library.Bind("WinHttpSetTimeouts", table.SetTimeouts);
        library.Bind("WinHttpSetOption", table.SetOption);
        library.Bind("WinHttpSendRequest", table.SendRequest);
        library.Bind("WinHttpReceiveResponse", table.ReceiveResponse);
        library.Bind("WinHttpQueryHeaders", table.QueryHeaders);
        library.Bind("WinHttpQueryDataAvailable", table.QueryDataAvailable);
        library.Bind("WinHttpReadData", table.ReadData);
        library.Bind("WinHttpCloseHandle", table.CloseHandle);
        return table;
    }();
    return api;
}

namespace {

// The name of a WinHTTP error code's constant; null for a code of another range.
const char* WinHttpErrorName(DWORD code) noexcept {
// Each use of the macro becomes a case that returns the constant's own spelling through the #
// operator. For example, ERROR_WINHTTP_TIMEOUT yields the text "ERROR_WINHTTP_TIMEOUT". The macro
// is undefined right after the switch so that it stays local to this function.
#define ORBISK_WINHTTP_ERROR(name) \
    case name:                     \
        return #name;
    switch (code) {
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_OUT_OF_HANDLES)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_TIMEOUT)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_INTERNAL_ERROR)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_INVALID_URL)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_UNRECOGNIZED_SCHEME)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_NAME_NOT_RESOLVED)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_SHUTDOWN)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_LOGIN_FAILURE)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_OPERATION_CANCELLED)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_INCORRECT_HANDLE_STATE)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_CANNOT_CONNECT)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_CONNECTION_ERROR)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_RESEND_REQUEST)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_SECURE_CERT_CN_INVALID)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_SECURE_INVALID_CA)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_SECURE_CERT_REV_FAILED)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_HEADER_NOT_FOUND)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_INVALID_SERVER_RESPONSE)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_REDIRECT_FAILED)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_SECURE_INVALID_CERT)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_SECURE_CERT_REVOKED)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_NOT_INITIALIZED)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_SECURE_FAILURE)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_AUTODETECTION_FAILED)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_HEADER_COUNT_EXCEEDED)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW)
        ORBISK_WINHTTP_ERROR(ERROR_WINHTTP_HTTP_PROTOCOL_MISMATCH)
    default:
        // A code outside the list, such as a plain Win32 code, has no name here, and
        // TransportFailure then relies on the system's text alone.
        return nullptr;
    }
#undef ORBISK_WINHTTP_ERROR
}

}  // namespace

// The message is built from the step, the code in decimal, an optional part in parentheses and a
// final full stop. For a code that has neither a name here nor a system text, the result is just
// "An error occurred while <step>: WinHTTP error <code>."
HttpRequestException TransportFailure(const char* step, DWORD code) {
    std::string message = std::string("An error occurred while ") + step + ": WinHTTP error " + std::to_string(code);
    const char* name = WinHttpErrorName(code);
    // English, as the log is; without the final full stop, as it stands in parentheses.
    std::string text = SystemErrorMessage(code, {}, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    while (!text.empty() && text.back() == '.') text.pop_back();
    // The parentheses are written only when there is something to put in them. The ": " separator
    // is added only when both parts exist, so a name without text gives "(ERROR_WINHTTP_TIMEOUT)".
    if (name != nullptr || !text.empty()) {
        message += " (";
        if (name != nullptr) message += name;
        if (name != nullptr && !text.empty()) message += ": ";
        message += text;
        message += ")";
    }
    // The full stop is appended in every case, which is why any stops at the end of the system
    // text were stripped first.
    message += ".";
    return HttpRequestException(std::move(message));
}

}  // namespace Tavelin::Orbisk::Launcher
