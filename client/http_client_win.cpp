// The HTTP client over WinHTTP, in synchronous mode on one worker thread per request
// (HttpTransfer, http_transfer_win.hpp).

#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "client/http_client.hpp"
#include "client/http_transfer_win.hpp"
#include "client/uri.hpp"
#include "client/winhttp_api_win.hpp"
#include "configuration/failure.hpp"
#include "configuration/win_text.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

// Whole seconds print without decimals, so 45000 ms gives "45". Otherwise %.3g keeps three
// significant digits: 1500 ms gives "1.5" and 12345 ms gives "12.3".
std::string SecondsText(std::chrono::milliseconds timeout) {
    const auto count = timeout.count();
    if (count % 1000 == 0) return std::to_string(count / 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", static_cast<double>(count) / 1000.0);
    return text;
}

// A status of the 2xx class.
bool IsSuccessStatus(int status) noexcept { return status >= 200 && status <= 299; }

std::string StatusFailureMessage(int status) {
    return "Response status code does not indicate success: " + std::to_string(status) + ".";
}

// A streamed response that owns its transfer. Destroying it abandons the request, so the body can
// only be read while this object lives.
class WinHttpResponse final : public HttpResponse {
public:
    explicit WinHttpResponse(std::shared_ptr<HttpTransfer> transfer) : transfer_(std::move(transfer)) {}
    ~WinHttpResponse() override { transfer_->Abandon(); }

    int StatusCode() const noexcept override { return transfer_->Status(); }
    std::optional<std::int64_t> ContentLength() const noexcept override { return transfer_->ContentLength(); }

    std::size_t ReadBody(std::span<std::byte> buffer, std::stop_token token) override {
        // A token that is already cancelled abandons the transfer first, so the worker thread
        // stops before the cancellation is thrown.
        if (token.stop_requested()) {
            transfer_->Abandon();
            throw OperationCanceled();
        }
        // Answered here without touching the transfer.
        if (buffer.empty()) return 0;
        // Read gives nullopt only when a deadline passes, and none is given here, so the
        // dereference holds.
        return *transfer_->Read(buffer, token, std::nullopt);
    }

private:
    std::shared_ptr<HttpTransfer> transfer_;
};

}  // namespace

void HttpResponse::EnsureSuccessStatusCode() const {
    const int status = StatusCode();
    // Only 200 to 299 pass; a 404, for example, throws with 404 carried as its status.
    if (!IsSuccessStatus(status)) throw HttpRequestException(StatusFailureMessage(status), status);
}

void HttpBufferedResponse::EnsureSuccessStatusCode() const {
    if (!IsSuccessStatus(statusCode)) throw HttpRequestException(StatusFailureMessage(statusCode), statusCode);
}

// The session state that the client shares with every transfer it starts. The flag makes
// OpenSession's setup run once per client.
struct HttpClient::Session : WinHttpSession {
    std::once_flag opened;
};

namespace {

// Opens the WinHTTP session on the first request rather than when the client is made: the client
// exists from start-up, and loading WinHTTP there would delay the launcher's window.
void OpenSession(WinHttpSession& session, std::once_flag& opened) {
    // Failures are stored rather than thrown: call_once would run its setup again after an
    // exception, while a stored openError makes every later request fail the same way in
    // StartTransfer.
    std::call_once(opened, [&session] {
        const WinHttpApi& api = WinHttpApi::Get();
        if (!api.Complete()) {
            session.openError = ERROR_PROC_NOT_FOUND;
            return;
        }
        // The user's system proxy settings; WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY needs Windows 8.1. No
        // flags: the session is synchronous (without WINHTTP_FLAG_ASYNC).
        session.handle.Reset(
            api.Open(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session.handle) {
            // Falls back to the default proxy settings when the open with automatic proxy fails,
            // as on systems older than Windows 8.1.
            session.handle.Reset(api.Open(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, 0));
        }
        if (!session.handle) {
            // Taken straight after the failed open, before another call can overwrite the thread's
            // last error.
            session.openError = GetLastError();
            return;
        }
        // No per-step limits of WinHTTP's own (0 is none): the client bounds a request itself, and the
        // body of a streamed response has no time limit at all.
        api.SetTimeouts(session.handle.Get(), 0, 0, 0, 0);
        DWORD infinite = INFINITE;
        api.SetOption(session.handle.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &infinite, sizeof infinite);
    });
}

}  // namespace

// The session object is made here, but WinHTTP is opened only on the first request.
HttpClient::HttpClient(std::chrono::milliseconds requestTimeout)
    : requestTimeout_(requestTimeout), session_(std::make_shared<Session>()) {}

HttpClient::~HttpClient() = default;

namespace {

std::shared_ptr<HttpTransfer> StartTransfer(const std::shared_ptr<const WinHttpSession>& session,
                                            const std::string& uri) {
    // When the session could not be opened, each request fails with the error that OpenSession
    // recorded.
    if (!session->handle) throw TransportFailure("opening the WinHTTP session", session->openError);
    const std::optional<Uri> parsed = Uri::Parse(uri);
    if (!parsed || !IsAbsoluteHttpUri(*parsed)) {
        throw HttpRequestException("The request URI is not an absolute http or https URI: " + uri);
    }
    std::string host = parsed->Host();
    // A bracketed IPv6 literal such as [::1] is passed on without its brackets, as ::1.
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    // Without an explicit port, INTERNET_DEFAULT_PORT lets WinHTTP use 80 or 443 according to the
    // secure flag.
    const INTERNET_PORT port = parsed->Port() ? static_cast<INTERNET_PORT>(*parsed->Port()) : INTERNET_DEFAULT_PORT;
    auto transfer = std::make_shared<HttpTransfer>(session, ToWide(host), port, ToWide(parsed->PathAndQuery()),
                                                   *parsed->Scheme() == "https");
    // Start detaches a worker thread that holds its own reference, so the transfer outlives any
    // early exit of the caller.
    HttpTransfer::Start(transfer);
    return transfer;
}

}  // namespace

HttpBufferedResponse HttpClient::GetBuffered(const std::string& uri, std::stop_token token, std::size_t maxBodyBytes) {
    ThrowIfCancelled(token);
    // The deadline is fixed before the session opens, so opening WinHTTP on the first request
    // counts against the timeout too.
    const auto deadline = HttpTransfer::Clock::now() + requestTimeout_;
    OpenSession(*session_, session_->opened);
    const std::shared_ptr<HttpTransfer> transfer = StartTransfer(session_, uri);
    const auto timedOut = [this] {
        return RequestTimeoutException("The request was canceled because it did not complete within the request "
                                       "timeout of " +
                                       SecondsText(requestTimeout_) + " seconds.");
    };
    try {
        // False only when the deadline passed; a cancelled token or a failed transfer throws from
        // inside the wait.
        if (!transfer->WaitForHeaders(token, deadline)) throw timedOut();
        HttpBufferedResponse response;
        response.statusCode = transfer->Status();
        response.contentLength = transfer->ContentLength();
        // The body of a failed status is of no use to anyone; the status check tells the failure.
        if (!IsSuccessStatus(response.statusCode)) {
            transfer->Abandon();
            return response;
        }
        const auto tooLarge = [maxBodyBytes] {
            return ResponseTooLargeException("The response body is larger than " + std::to_string(maxBodyBytes) +
                                             " bytes.");
        };
        // An announced length over the limit fails before any byte is read: with the 1 MiB
        // default, a Content-Length of 1048577 fails at once.
        if (response.contentLength && *response.contentLength > static_cast<std::int64_t>(maxBodyBytes)) {
            throw tooLarge();
        }
        std::vector<std::byte> buffer(HttpTransfer::ReadSize);
        for (;;) {
            const std::optional<std::size_t> read = transfer->Read(buffer, token, deadline);
            if (!read) throw timedOut();
            if (*read == 0) break;
            // Catches bodies without a Content-Length: with the default limit, 1040000 bytes held
            // plus a 16384-byte read gives 1056384, which is over 1048576 and fails.
            if (response.body.size() + *read > maxBodyBytes) throw tooLarge();
            response.body.append(reinterpret_cast<const char*>(buffer.data()), *read);
        }
        // Lets the worker close its handles. Abandon returns at once when the transfer is already
        // abandoned, so a repeated call changes nothing.
        transfer->Abandon();
        return response;
    } catch (...) {
        transfer->Abandon();
        throw;
    }
}

std::unique_ptr<HttpResponse> HttpClient::GetStreamed(const std::string& uri, std::stop_token token) {
    ThrowIfCancelled(token);
    const auto deadline = HttpTransfer::Clock::now() + requestTimeout_;
    OpenSession(*session_, session_->opened);
    std::shared_ptr<HttpTransfer> transfer = StartTransfer(session_, uri);
    try {
        if (!transfer->WaitForHeaders(token, deadline)) {
            throw RequestTimeoutException("The request was canceled because no response arrived within the request "
                                          "timeout of " +
                                          SecondsText(requestTimeout_) + " seconds.");
        }
    } catch (...) {
        transfer->Abandon();
        throw;
    }
    // From here on the response's destructor abandons the transfer; before this point the catch
    // above does.
    return std::make_unique<WinHttpResponse>(std::move(transfer));
}

}  // namespace Tavelin::Orbisk::Launcher
