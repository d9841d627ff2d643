#pragma once
// WinHTTP as the HTTP client uses it: its functions, an owner for its handles, and the text of its
// failures.

#include <windows.h>
#include <winhttp.h>

#include "client/http_client.hpp"
#include "configuration/unique_resource_win.hpp"

namespace Tavelin::Orbisk::Launcher {

// The WinHTTP functions, looked up in the system folder's winhttp.dll (never linked at load time:
// winhttp.dll is not a KnownDLL, so a planted copy beside the executable would otherwise load).
struct WinHttpApi {
    decltype(&::WinHttpOpen) Open = nullptr;
    decltype(&::WinHttpConnect) Connect = nullptr;
    decltype(&::WinHttpOpenRequest) OpenRequest = nullptr;
    decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
    decltype(&::WinHttpSetOption) SetOption = nullptr;
    decltype(&::WinHttpSendRequest) SendRequest = nullptr;
    decltype(&::WinHttpReceiveResponse) ReceiveResponse = nullptr;
    decltype(&::WinHttpQueryHeaders) QueryHeaders = nullptr;
    decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable = nullptr;
    decltype(&::WinHttpReadData) ReadData = nullptr;
    decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;

    bool Complete() const noexcept {
        return Open && Connect && OpenRequest && SetTimeouts && SetOption && SendRequest && ReceiveResponse &&
               QueryHeaders && QueryDataAvailable && ReadData && CloseHandle;
    }

    // The table, filled on first use.
    static const WinHttpApi& Get() noexcept;
};

// A session, connection or request handle, closed through the table.
struct WinHttpHandleTraits {
    using Type = HINTERNET;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static bool Close(Type value) noexcept { return WinHttpApi::Get().CloseHandle(value) != FALSE; }
};
using UniqueWinHttpHandle = UniqueResource<WinHttpHandleTraits>;

// "An error occurred while <step>: WinHTTP error 12029 (ERROR_WINHTTP_CANNOT_CONNECT: ...)."
HttpRequestException TransportFailure(const char* step, DWORD code);

}  // namespace Tavelin::Orbisk::Launcher
