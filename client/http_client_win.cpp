// The HTTP client over WinHTTP, in synchronous mode on one worker thread per request.
//
// Why a worker: under Wine, closing a request handle does not interrupt a pending
// WinHttpReceiveResponse or WinHttpReadData, so a prompt cancel and the client's own request
// timeout cannot rest on the close. The calling thread therefore only waits (on the token, the
// deadline and the worker's progress); when it gives up it closes the handles (which aborts the
// call at once on Windows) and walks away. The abandoned worker finishes its blocked call on its
// own. Everything that call still touches (the handles, the read buffers, the session) belongs to
// the Transfer that the worker holds through a shared_ptr, never to the caller.
//
// The worker reads the body only when the caller asks, into a 64 KiB buffer of the transfer's own,
// so that at most one read is outstanding; the caller copies the bytes out.

#include <windows.h>
#include <winhttp.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "client/http_client.hpp"
#include "client/slim_sync_win.hpp"
#include "client/uri.hpp"
#include "client/winhttp_api_win.hpp"
#include "configuration/win_text.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

// The largest read the worker makes for one ReadBody: the download's chunk. The worker reads only
// when the caller asks, so at most one read is outstanding and a slow reader holds no more than
// this in the transfer.
constexpr std::size_t kReadSize = 64 * 1024;
// How long a chunk waits to fill before the caller takes what has come, so that a slow body moves
// the bar as it arrives while a fast one still goes in whole 64 KiB chunks.
constexpr std::chrono::milliseconds kPartialAfter{100};
// The piece in which a fast body is read without asking how much has come.
constexpr std::size_t kQuickReadSize = 16 * 1024;

std::string SecondsText(std::chrono::milliseconds timeout) {
    const auto count = timeout.count();
    if (count % 1000 == 0) return std::to_string(count / 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", static_cast<double>(count) / 1000.0);
    return text;
}

std::string StatusFailureMessage(int status) {
    return "Response status code does not indicate success: " + std::to_string(status) + ".";
}

// The WinHTTP session that every request sends through.
struct WinHttpSession {
    UniqueWinHttpHandle handle;
    DWORD openError = 0;  // why the session could not be opened
};

// One request: shared by the calling side and the worker thread; the last holder frees it.
class Transfer {
public:
    using Clock = std::chrono::steady_clock;

    Transfer(std::shared_ptr<const WinHttpSession> session, std::wstring host, INTERNET_PORT port, std::wstring path,
             bool secure)
        : session_(std::move(session)), host_(std::move(host)), port_(port), path_(std::move(path)), secure_(secure) {}

    static void Start(const std::shared_ptr<Transfer>& transfer) {
        std::thread([transfer] { transfer->Run(); }).detach();
    }

    // Waits for the headers; false when the deadline passed first. Throws on the token (after
    // abandoning the request) and rethrows a failure of the worker.
    bool WaitForHeaders(const std::stop_token& token, Clock::time_point deadline) {
        const TokenWake wake(token, mutex_, callerWake_);
        std::unique_lock lock(mutex_);
        const bool ready = callerWake_.Wait(mutex_, token, deadline, [this] { return headersReady_ || failure_; });
        if (!ready) {
            lock.unlock();
            Abandon();
            ThrowIfCancelled(token);
            return false;
        }
        if (failure_) std::rethrow_exception(failure_);
        return true;
    }

    int Status() const noexcept { return status_; }
    std::optional<std::int64_t> ContentLength() const noexcept { return contentLength_; }

    // Asks the worker for the next body bytes (at most kReadSize) and copies them into `buffer`;
    // 0 at the end of the body. The worker fills the chunk while bytes keep coming; once the
    // chunk has waited kPartialAfter and the worker waits for more, what has come is handed on.
    // Without a deadline it waits as long as the body takes. Returns nullopt when the deadline
    // passed (abandoned).
    std::optional<std::size_t> Read(std::span<std::byte> buffer, const std::stop_token& token,
                                    const std::optional<Clock::time_point>& deadline) {
        const TokenWake wake(token, mutex_, callerWake_);
        std::unique_lock lock(mutex_);
        // A request given up earlier (a cancelled read) has nothing more to give.
        if (abandoned_) throw OperationCanceled();
        if (failure_) std::rethrow_exception(failure_);
        if (bodyEnded_ || buffer.empty()) return 0;
        wanted_ = std::min(buffer.size(), kReadSize);
        filled_ = 0;
        delivered_ = false;
        partialWanted_ = false;
        workerWake_.NotifyOne();

        const auto whole = [this] { return delivered_ || bodyEnded_ || failure_ || abandoned_; };
        const auto partial = [this, &whole] { return whole() || (filled_ != 0 && querying_); };
        auto patience = Clock::now() + kPartialAfter;
        if (deadline) patience = std::min(patience, *deadline);
        bool ready = callerWake_.Wait(mutex_, token, patience, whole);
        if (!ready && !token.stop_requested() && (!deadline || Clock::now() < *deadline)) {
            partialWanted_ = true;
            ready = callerWake_.Wait(mutex_, token, deadline, partial);
        }
        if (!ready) {
            lock.unlock();
            Abandon();
            ThrowIfCancelled(token);
            return std::nullopt;  // the deadline passed
        }
        if (filled_ != 0) {
            // Taken while the worker waits for more (or after it delivered or ended): it does not
            // touch the buffer again for this request.
            const std::size_t count = std::exchange(filled_, 0);
            wanted_ = 0;
            delivered_ = false;
            std::memcpy(buffer.data(), readBuffer_.get(), count);
            return count;
        }
        if (failure_) std::rethrow_exception(failure_);
        if (abandoned_) throw OperationCanceled();
        return 0;
    }

    // The caller gives up: the worker stops at its next step, and a blocking call of it is
    // aborted by closing the handles (at once on Windows; under Wine the call ends on its own).
    void Abandon() noexcept {
        UniqueWinHttpHandle request;
        UniqueWinHttpHandle connection;
        {
            std::lock_guard lock(mutex_);
            if (abandoned_) return;
            abandoned_ = true;
            if (inCall_) {
                request = std::move(request_);
                connection = std::move(connection_);
            }
        }
        callerWake_.NotifyAll();
        workerWake_.NotifyAll();
        CloseInOrder(std::move(request), std::move(connection));
    }

private:
    void Run() {
        try {
            RunSteps();
        } catch (...) {
            Fail(std::current_exception());
        }
        CloseOwnHandles();
    }

    void RunSteps() {
        const WinHttpApi& api = WinHttpApi::Get();
        HINTERNET connection = api.Connect(session_->handle.Get(), host_.c_str(), port_, 0);
        if (connection == nullptr) throw TransportFailure("connecting to the server", GetLastError());
        if (!Adopt(connection, connection_)) return;

        HINTERNET request = api.OpenRequest(connection, L"GET", path_.c_str(), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, secure_ ? WINHTTP_FLAG_SECURE : 0);
        if (request == nullptr) throw TransportFailure("opening the request", GetLastError());
        if (!Adopt(request, request_)) return;

        if (!Call([&] {
                return api.SendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
            })) {
            return;
        }
        if (!Call([&] { return api.ReceiveResponse(request, nullptr); })) return;

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!api.QueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            throw TransportFailure("reading the response status", GetLastError());
        }
        std::optional<std::int64_t> contentLength;
        std::array<wchar_t, 32> lengthText{};
        size = static_cast<DWORD>(sizeof(wchar_t) * (lengthText.size() - 1));
        if (api.QueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, lengthText.data(),
                             &size, WINHTTP_NO_HEADER_INDEX)) {
            contentLength = ParseLength(std::wstring_view(lengthText.data(), size / sizeof(wchar_t)));
        }
        {
            std::lock_guard lock(mutex_);
            status_ = static_cast<int>(status);
            contentLength_ = contentLength;
            headersReady_ = true;
        }
        callerWake_.NotifyAll();

        // The body, one chunk per request of the caller. Under Wine ReadData waits until its whole
        // buffer is full, so while a body is slow the worker asks WinHttpQueryDataAvailable first
        // (it waits for bytes and says how many can be had at once) and reads no more than that;
        // while the caller waits for more, it may take what has come (Read). A body that filled
        // the last chunk quickly is read in larger pieces without asking first, which saves two
        // WinHTTP calls per 8 KiB; a caller that grows impatient turns that off again. Bytes
        // beyond an announced length are not body.
        std::int64_t received = 0;
        DWORD available = 0;  // bytes that WinHTTP holds ready and the worker has not read yet
        bool fast = false;    // the last chunk filled within kPartialAfter
        const auto bodyCutShort = [&] {
            return HttpRequestException("The response ended prematurely: " + std::to_string(received) + " of " +
                                        std::to_string(*contentLength) + " bytes were received.");
        };
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                workerWake_.Wait(mutex_, [this] { return abandoned_ || (wanted_ != 0 && !delivered_); });
                if (abandoned_) return;
            }
            const auto started = Clock::now();
            for (;;) {
                if (contentLength && received >= *contentLength) return EndBody();
                bool quick = false;
                {
                    std::lock_guard lock(mutex_);
                    if (wanted_ == 0 || delivered_) {  // the caller took what had come
                        fast = false;
                        break;
                    }
                    quick = fast && !partialWanted_;
                }
                if (!quick && available == 0) {
                    if (!Query(request, available)) return;
                    if (available == 0) {
                        if (contentLength && received < *contentLength) throw bodyCutShort();
                        return EndBody();
                    }
                }
                std::size_t offset = 0;
                std::size_t size = 0;
                {
                    std::lock_guard lock(mutex_);
                    if (wanted_ == 0 || delivered_) {
                        fast = false;
                        break;
                    }
                    offset = filled_;
                    size = std::min<std::size_t>(quick ? kQuickReadSize : available, wanted_ - filled_);
                }
                if (contentLength) size = static_cast<std::size_t>(std::min<std::int64_t>(size, *contentLength - received));
                DWORD read = 0;
                std::byte* const target = readBuffer_.get() + offset;
                if (!Call([&] { return api.ReadData(request, target, static_cast<DWORD>(size), &read); })) return;
                if (read == 0) {
                    if (contentLength && received < *contentLength) throw bodyCutShort();
                    return EndBody();
                }
                available = quick ? 0 : available - std::min<DWORD>(read, available);
                received += read;
                bool complete = false;
                {
                    std::lock_guard lock(mutex_);
                    filled_ += read;
                    complete = filled_ == wanted_ || (contentLength && received >= *contentLength);
                    if (complete) delivered_ = true;
                }
                if (complete) {
                    fast = Clock::now() - started < kPartialAfter;
                    callerWake_.NotifyOne();
                    break;
                }
            }
        }
    }

    // The blocking wait for more body bytes. While it runs, the caller may take the bytes that the
    // chunk holds already; it is woken for that only once it has asked.
    bool Query(HINTERNET request, DWORD& available) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            querying_ = true;
            wake = partialWanted_ && filled_ != 0;
        }
        if (wake) callerWake_.NotifyOne();
        const auto done = [this] {
            std::lock_guard lock(mutex_);
            querying_ = false;
        };
        try {
            const bool answered = Call([&] { return WinHttpApi::Get().QueryDataAvailable(request, &available); });
            done();
            return answered;
        } catch (...) {
            done();
            throw;
        }
    }

    void EndBody() {
        {
            std::lock_guard lock(mutex_);
            bodyEnded_ = true;
        }
        callerWake_.NotifyAll();
    }

    static std::optional<std::int64_t> ParseLength(std::wstring_view text) {
        if (text.empty() || text.size() > 18) return std::nullopt;
        std::int64_t value = 0;
        for (const wchar_t c : text) {
            if (c < L'0' || c > L'9') return std::nullopt;
            value = value * 10 + (c - L'0');
        }
        return value;
    }

    // Stores a new handle unless the caller has gone; then closes it and answers false.
    bool Adopt(HINTERNET handle, UniqueWinHttpHandle& slot) {
        UniqueWinHttpHandle owned(handle);
        {
            std::lock_guard lock(mutex_);
            if (!abandoned_) {
                slot = std::move(owned);
                return true;
            }
        }
        return false;
    }

    // Runs one blocking WinHTTP call; while it runs, the caller may close the handles to abort
    // it. False when the caller has gone (before or during the call); throws when it fails.
    // (A close that lands between the flag and the call itself makes the call fail on a closed
    // handle; a new handle could take over the value only if another request opened one in that
    // instant, and the launcher runs one request at a time.)
    template <class Step>
    bool Call(Step step) {
        {
            std::lock_guard lock(mutex_);
            if (abandoned_) return false;
            inCall_ = true;
        }
        const BOOL ok = step();
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        {
            std::lock_guard lock(mutex_);
            inCall_ = false;
            if (abandoned_) return false;
        }
        if (!ok) throw TransportFailure(StepName(), error);
        return true;
    }

    const char* StepName() const {
        std::lock_guard lock(mutex_);
        return headersReady_ ? "receiving the response body" : "sending the request";
    }

    void Fail(std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex_);
            failure_ = std::move(failure);
        }
        callerWake_.NotifyAll();
    }

    void CloseOwnHandles() noexcept {
        UniqueWinHttpHandle request;
        UniqueWinHttpHandle connection;
        {
            std::lock_guard lock(mutex_);
            request = std::move(request_);
            connection = std::move(connection_);
        }
        CloseInOrder(std::move(request), std::move(connection));
    }

    // Closes handles taken out of the slots, outside the lock: the request before its connection.
    static void CloseInOrder(UniqueWinHttpHandle request, UniqueWinHttpHandle connection) noexcept {
        request.Reset();
        connection.Reset();
    }

    const std::shared_ptr<const WinHttpSession> session_;
    const std::wstring host_;
    const INTERNET_PORT port_;
    const std::wstring path_;
    const bool secure_;

    mutable SlimLock mutex_;
    SlimCondition callerWake_;  // the caller waits on its token and deadline too
    SlimCondition workerWake_;
    UniqueWinHttpHandle connection_;
    UniqueWinHttpHandle request_;
    bool inCall_ = false;
    bool abandoned_ = false;
    bool headersReady_ = false;
    int status_ = 0;
    std::optional<std::int64_t> contentLength_;
    // The worker's read buffer: it belongs to the transfer, so that a read that is still blocked
    // after the caller has gone writes into memory that is still there.
    const std::unique_ptr<std::byte[]> readBuffer_ = std::make_unique<std::byte[]>(kReadSize);
    std::size_t wanted_ = 0;      // bytes the caller asks for; 0 while no read is asked for
    std::size_t filled_ = 0;      // bytes of the current request in readBuffer_
    bool delivered_ = false;      // the chunk is full (or the body's announced end reached)
    bool querying_ = false;       // the worker waits for bytes and does not touch readBuffer_
    bool partialWanted_ = false;  // the caller would take a part of the chunk now
    bool bodyEnded_ = false;
    std::exception_ptr failure_;
};

class WinHttpResponse final : public HttpResponse {
public:
    explicit WinHttpResponse(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
    ~WinHttpResponse() override { transfer_->Abandon(); }

    int StatusCode() const noexcept override { return transfer_->Status(); }
    std::optional<std::int64_t> ContentLength() const noexcept override { return transfer_->ContentLength(); }

    std::size_t ReadBody(std::span<std::byte> buffer, std::stop_token token) override {
        if (token.stop_requested()) {
            transfer_->Abandon();
            throw OperationCanceled();
        }
        if (buffer.empty()) return 0;
        return *transfer_->Read(buffer, token, std::nullopt);
    }

private:
    std::shared_ptr<Transfer> transfer_;
};

}  // namespace

void HttpResponse::EnsureSuccessStatusCode() const {
    const int status = StatusCode();
    if (status < 200 || status > 299) throw HttpRequestException(StatusFailureMessage(status), status);
}

void HttpBufferedResponse::EnsureSuccessStatusCode() const {
    if (statusCode < 200 || statusCode > 299) throw HttpRequestException(StatusFailureMessage(statusCode), statusCode);
}

struct HttpClient::Session : WinHttpSession {
    std::once_flag opened;
};

namespace {

// Opens the WinHTTP session on the first request rather than when the client is made: the client
// exists from start-up, and loading WinHTTP there would delay the launcher's window.
void OpenSession(WinHttpSession& session, std::once_flag& opened) {
    std::call_once(opened, [&session] {
        const WinHttpApi& api = WinHttpApi::Get();
        if (!api.Complete()) {
            session.openError = ERROR_PROC_NOT_FOUND;
            return;
        }
        // The user's system proxy settings; WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY needs Windows 8.1.
        session.handle.Reset(api.Open(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session.handle) {
            session.handle.Reset(api.Open(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, 0));
        }
        if (!session.handle) {
            session.openError = GetLastError();
            return;
        }
        // No per-step limits of WinHTTP's own: the client bounds a request itself, and the body of
        // a streamed response has no time limit at all.
        api.SetTimeouts(session.handle.Get(), 0, 0, 0, 0);
        DWORD infinite = INFINITE;
        api.SetOption(session.handle.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &infinite, sizeof infinite);
    });
}

}  // namespace

HttpClient::HttpClient(std::chrono::milliseconds requestTimeout)
    : requestTimeout_(requestTimeout), session_(std::make_shared<Session>()) {}

HttpClient::~HttpClient() = default;

namespace {

std::shared_ptr<Transfer> StartTransfer(const std::shared_ptr<const WinHttpSession>& session, const std::string& uri) {
    if (!session->handle) throw TransportFailure("opening the WinHTTP session", session->openError);
    const std::optional<Uri> parsed = Uri::Parse(uri);
    if (!parsed || !IsAbsoluteHttpUri(*parsed)) {
        throw HttpRequestException("The request URI is not an absolute http or https URI: " + uri);
    }
    std::string host = parsed->Host();
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    const INTERNET_PORT port = parsed->Port() ? static_cast<INTERNET_PORT>(*parsed->Port()) : INTERNET_DEFAULT_PORT;
    auto transfer = std::make_shared<Transfer>(session, ToWide(host), port, ToWide(parsed->PathAndQuery()),
                                               *parsed->Scheme() == "https");
    Transfer::Start(transfer);
    return transfer;
}

}  // namespace

HttpBufferedResponse HttpClient::GetBuffered(const std::string& uri, std::stop_token token, std::size_t maxBodyBytes) {
    ThrowIfCancelled(token);
    const auto deadline = Transfer::Clock::now() + requestTimeout_;
    OpenSession(*session_, session_->opened);
    const std::shared_ptr<Transfer> transfer = StartTransfer(session_, uri);
    const auto timedOut = [this] {
        return RequestTimeoutException("The request was canceled because it did not complete within the request "
                                       "timeout of " + SecondsText(requestTimeout_) + " seconds.");
    };
    try {
        if (!transfer->WaitForHeaders(token, deadline)) throw timedOut();
        HttpBufferedResponse response;
        response.statusCode = transfer->Status();
        response.contentLength = transfer->ContentLength();
        // The body of a failed status is of no use to anyone; the status check tells the failure.
        if (response.statusCode < 200 || response.statusCode > 299) {
            transfer->Abandon();
            return response;
        }
        const auto tooLarge = [maxBodyBytes] {
            return ResponseTooLargeException("The response body is larger than " + std::to_string(maxBodyBytes) +
                                             " bytes.");
        };
        if (response.contentLength && *response.contentLength > static_cast<std::int64_t>(maxBodyBytes)) {
            throw tooLarge();
        }
        std::vector<std::byte> buffer(kReadSize);
        for (;;) {
            const std::optional<std::size_t> read = transfer->Read(buffer, token, deadline);
            if (!read) throw timedOut();
            if (*read == 0) break;
            if (response.body.size() + *read > maxBodyBytes) throw tooLarge();
            response.body.append(reinterpret_cast<const char*>(buffer.data()), *read);
        }
        transfer->Abandon();
        return response;
    } catch (...) {
        transfer->Abandon();
        throw;
    }
}

std::unique_ptr<HttpResponse> HttpClient::GetStreamed(const std::string& uri, std::stop_token token) {
    ThrowIfCancelled(token);
    const auto deadline = Transfer::Clock::now() + requestTimeout_;
    OpenSession(*session_, session_->opened);
    std::shared_ptr<Transfer> transfer = StartTransfer(session_, uri);
    try {
        if (!transfer->WaitForHeaders(token, deadline)) {
            throw RequestTimeoutException("The request was canceled because no response arrived within the request "
                                          "timeout of " + SecondsText(requestTimeout_) + " seconds.");
        }
    } catch (...) {
        transfer->Abandon();
        throw;
    }
    return std::make_unique<WinHttpResponse>(std::move(transfer));
}

}  // namespace Tavelin::Orbisk::Launcher
