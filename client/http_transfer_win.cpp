#include "client/http_transfer_win.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <thread>

#include "client/http_client.hpp"
#include "configuration/failure.hpp"

namespace Tavelin::Orbisk::Launcher {

namespace {

// How long a chunk waits to fill before the caller takes what has come, so that a slow body moves
// the bar as it arrives while a fast one still goes in whole 64 KiB chunks.
constexpr std::chrono::milliseconds kPartialAfter{100};
// The piece in which a fast body is read without asking how much has come.
constexpr std::size_t kQuickReadSize = 16 * 1024;

}  // namespace

void HttpTransfer::Start(const std::shared_ptr<HttpTransfer>& transfer) {
    std::thread([transfer] { transfer->Run(); }).detach();
}

bool HttpTransfer::WaitForHeaders(const std::stop_token& token, Clock::time_point deadline) {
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

std::optional<std::size_t> HttpTransfer::Read(std::span<std::byte> buffer, const std::stop_token& token,
                                              const std::optional<Clock::time_point>& deadline) {
    const TokenWake wake(token, mutex_, callerWake_);
    std::unique_lock lock(mutex_);
    // A request given up earlier (a cancelled read) has nothing more to give.
    if (abandoned_) throw OperationCanceled();
    if (failure_) std::rethrow_exception(failure_);
    if (bodyEnded_ || buffer.empty()) return 0;
    wanted_ = std::min(buffer.size(), ReadSize);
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

void HttpTransfer::Abandon() noexcept {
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

void HttpTransfer::Run() {
    try {
        RunSteps();
    } catch (...) {
        Fail(std::current_exception());
    }
    CloseOwnHandles();
}

void HttpTransfer::RunSteps() {
    const HINTERNET request = OpenAndSend();
    if (request == nullptr) return;
    ReceiveBody(request, ReadHeaders(request));
}

// Runs one blocking WinHTTP call; while it runs, the caller may close the handles to abort
// it. False when the caller has gone (before or during the call); throws when it fails.
// (A close that lands between the flag and the call itself makes the call fail on a closed
// handle; a new handle could take over the value only if another request opened one in that
// instant, and the launcher runs one request at a time.)
template <class Step>
bool HttpTransfer::Call(Step step) {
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

HINTERNET HttpTransfer::OpenAndSend() {
    const WinHttpApi& api = WinHttpApi::Get();
    HINTERNET connection = api.Connect(session_->handle.Get(), host_.c_str(), port_, 0 /* reserved */);
    if (connection == nullptr) throw TransportFailure("connecting to the server", GetLastError());
    if (!Adopt(connection, connection_)) return nullptr;

    HINTERNET request = api.OpenRequest(connection, L"GET", path_.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, secure_ ? WINHTTP_FLAG_SECURE : 0);
    if (request == nullptr) throw TransportFailure("opening the request", GetLastError());
    if (!Adopt(request, request_)) return nullptr;

    if (!Call([&] {
            return api.SendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
        })) {
        return nullptr;
    }
    if (!Call([&] { return api.ReceiveResponse(request, nullptr); })) return nullptr;
    return request;
}

std::optional<std::int64_t> HttpTransfer::ReadHeaders(HINTERNET request) {
    const WinHttpApi& api = WinHttpApi::Get();
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!api.QueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        throw TransportFailure("reading the response status", GetLastError());
    }
    std::optional<std::int64_t> contentLength;
    std::array<wchar_t, 32> lengthText{};  // room for any length ParseLength takes, and more
    size = static_cast<DWORD>(sizeof(wchar_t) * (lengthText.size() - 1));
    if (api.QueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, lengthText.data(), &size,
                         WINHTTP_NO_HEADER_INDEX)) {
        contentLength = ParseLength(std::wstring_view(lengthText.data(), size / sizeof(wchar_t)));
    }
    {
        std::lock_guard lock(mutex_);
        status_ = static_cast<int>(status);
        contentLength_ = contentLength;
        headersReady_ = true;
    }
    callerWake_.NotifyAll();
    return contentLength;
}

// Under Wine ReadData waits until its whole buffer is full, so while a body is slow the worker asks
// WinHttpQueryDataAvailable first (it waits for bytes and says how many can be had at once) and
// reads no more than that; while the caller waits for more, it may take what has come (Read). A
// body that filled the last chunk quickly is read in larger pieces without asking first, which
// saves two WinHTTP calls per 8 KiB; a caller that grows impatient turns that off again. Bytes
// beyond an announced length are not body.
void HttpTransfer::ReceiveBody(HINTERNET request, std::optional<std::int64_t> contentLength) {
    const WinHttpApi& api = WinHttpApi::Get();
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
bool HttpTransfer::Query(HINTERNET request, DWORD& available) {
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

void HttpTransfer::EndBody() {
    {
        std::lock_guard lock(mutex_);
        bodyEnded_ = true;
    }
    callerWake_.NotifyAll();
}

std::optional<std::int64_t> HttpTransfer::ParseLength(std::wstring_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;  // 18 digits always fit in 63 bits
    std::int64_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + (c - L'0');
    }
    return value;
}

// Stores a new handle unless the caller has gone; then closes it and answers false.
bool HttpTransfer::Adopt(HINTERNET handle, UniqueWinHttpHandle& slot) {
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

const char* HttpTransfer::StepName() const {
    std::lock_guard lock(mutex_);
    return headersReady_ ? "receiving the response body" : "sending the request";
}

void HttpTransfer::Fail(std::exception_ptr failure) {
    {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    callerWake_.NotifyAll();
}

void HttpTransfer::CloseOwnHandles() noexcept {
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
void HttpTransfer::CloseInOrder(UniqueWinHttpHandle request, UniqueWinHttpHandle connection) noexcept {
    request.Reset();
    connection.Reset();
}

}  // namespace Tavelin::Orbisk::Launcher
