#pragma once
// The one HTTP client of the process, over WinHTTP (http_client_win.cpp). It keeps the platform's
// defaults: the user's system proxy settings, certificate validation, the default redirect policy,
// and no request headers of the launcher's own.
//
// Every blocking call ends at once (well under a second) when the given token is cancelled, with
// OperationCanceledException. The request timeout, measured by the client itself, ends a request
// with RequestTimeoutException (a cancellation that the token did not request). Connection,
// name look-up, TLS and transfer failures, and a body cut short, are HttpRequestException.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "configuration/failure.hpp"

namespace Tavelin::Orbisk::Launcher {

// A request that failed: no connection, a failed name look-up or TLS handshake, a transfer cut
// short, or (from EnsureSuccessStatusCode) a status outside 200 to 299, which it then carries.
class HttpRequestException : public LauncherException {
public:
    explicit HttpRequestException(std::string message, std::optional<int> statusCode = std::nullopt,
                                  std::exception_ptr innerException = nullptr)
        : LauncherException(std::move(message), std::move(innerException)), statusCode_(statusCode) {}
    std::optional<int> StatusCode() const noexcept { return statusCode_; }
    std::string FullTypeName() const override { return "Tavelin.Orbisk.Launcher.HttpRequestException"; }

private:
    std::optional<int> statusCode_;
};

// A buffered response whose body is longer than the caller's limit.
ORBISK_DECLARE_FAILURE(ResponseTooLargeException, InvalidDataException);

// A response whose headers have arrived; its body is read as a stream.
class HttpResponse {
public:
    virtual ~HttpResponse() = default;  // releases the request

    virtual int StatusCode() const noexcept = 0;
    // The Content-Length of the response, when it has one.
    virtual std::optional<std::int64_t> ContentLength() const noexcept = 0;
    // Throws HttpRequestException with the status unless it is 200 to 299.
    void EnsureSuccessStatusCode() const;

    // Reads up to buffer.size() bytes of the body, and no more than have arrived: a slow body gives
    // short reads rather than waiting to fill the buffer. 0 means the body has ended; bytes beyond
    // an announced Content-Length are not body. No time limit;
    // ends at once with OperationCanceledException when the token is cancelled; a body cut short
    // (fewer bytes than a Content-Length announced, a lost connection) is HttpRequestException.
    virtual std::size_t ReadBody(std::span<std::byte> buffer, std::stop_token token) = 0;
};

// A response read whole.
struct HttpBufferedResponse {
    int statusCode = 0;
    std::optional<std::int64_t> contentLength;
    std::string body;
    // Throws HttpRequestException with the status unless it is 200 to 299.
    void EnsureSuccessStatusCode() const;
};

class HttpClient {
public:
    static constexpr std::chrono::milliseconds DefaultRequestTimeout{45000};

    // `requestTimeout` is a seam for tests; the launcher always uses the default.
    explicit HttpClient(std::chrono::milliseconds requestTimeout = DefaultRequestTimeout);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    std::chrono::milliseconds RequestTimeout() const noexcept { return requestTimeout_; }

    // A buffered body past this size is not read on: an answer without end must not take the
    // process's memory with it.
    static constexpr std::size_t DefaultMaxBufferedBody = 1024 * 1024;

    // GET that completes with the whole body; the request timeout covers headers and body. A body
    // longer than `maxBodyBytes` (announced or received) fails at once with
    // ResponseTooLargeException; the body of a status outside 200 to 299 is not read.
    HttpBufferedResponse GetBuffered(const std::string& uri, std::stop_token token,
                                     std::size_t maxBodyBytes = DefaultMaxBufferedBody);

    // GET that completes when the headers have arrived; the request timeout covers only that
    // wait, and the body is then read with HttpResponse::ReadBody without a time limit.
    std::unique_ptr<HttpResponse> GetStreamed(const std::string& uri, std::stop_token token);

private:
    struct Session;
    std::chrono::milliseconds requestTimeout_;
    std::shared_ptr<Session> session_;
};

}  // namespace Tavelin::Orbisk::Launcher
