#pragma once
// One request of the HTTP client over WinHTTP, in synchronous mode on a worker thread of its own.
//
// Why a worker: under Wine, closing a request handle does not interrupt a pending
// WinHttpReceiveResponse or WinHttpReadData, so a prompt cancel and the client's own request
// timeout cannot rest on the close. The calling thread therefore only waits (on the token, the
// deadline and the worker's progress); when it gives up it closes the handles (which aborts the
// call at once on Windows) and walks away. The abandoned worker finishes its blocked call on its
// own. Everything that call still touches (the handles, the read buffers, the session) belongs to
// the HttpTransfer that the worker holds through a shared_ptr, never to the caller.
//
// The worker reads the body only when the caller asks, into a 64 KiB buffer of the transfer's own,
// so that at most one read is outstanding; the caller copies the bytes out.

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "client/slim_sync_win.hpp"
#include "client/winhttp_api_win.hpp"

namespace Tavelin::Orbisk::Launcher {

// The WinHTTP session that every request sends through.
struct WinHttpSession {
    UniqueWinHttpHandle handle;
    DWORD openError = 0;  // why the session could not be opened
};

// One request: shared by the calling side and the worker thread; the last holder frees it.
class HttpTransfer {
public:
    using Clock = std::chrono::steady_clock;

    // The largest read the worker makes for one ReadBody: the download's chunk. The worker reads
    // only when the caller asks, so at most one read is outstanding and a slow reader holds no more
    // than this in the transfer.
    static constexpr std::size_t ReadSize = 64 * 1024;

    HttpTransfer(std::shared_ptr<const WinHttpSession> session, std::wstring host, INTERNET_PORT port,
                 std::wstring path, bool secure)
        : session_(std::move(session)), host_(std::move(host)), port_(port), path_(std::move(path)), secure_(secure) {}

    // Starts the worker, which holds the transfer until it is done.
    static void Start(const std::shared_ptr<HttpTransfer>& transfer);

    // Waits for the headers; false when the deadline passed first. Throws on the token (after
    // abandoning the request) and rethrows a failure of the worker.
    bool WaitForHeaders(const std::stop_token& token, Clock::time_point deadline);

    int Status() const noexcept { return status_; }
    std::optional<std::int64_t> ContentLength() const noexcept { return contentLength_; }

    // Asks the worker for the next body bytes (at most ReadSize) and copies them into `buffer`;
    // 0 at the end of the body. The worker fills the chunk while bytes keep coming; once the
    // chunk has waited kPartialAfter and the worker waits for more, what has come is handed on.
    // Without a deadline it waits as long as the body takes. Returns nullopt when the deadline
    // passed (abandoned).
    std::optional<std::size_t> Read(std::span<std::byte> buffer, const std::stop_token& token,
                                    const std::optional<Clock::time_point>& deadline);

    // The caller gives up: the worker stops at its next step, and a blocking call of it is
    // aborted by closing the handles (at once on Windows; under Wine the call ends on its own).
    void Abandon() noexcept;

private:
    // The worker's steps; each returns early once the caller has gone, and throws on a failure.
    void Run();
    void RunSteps();
    // Connects, opens and sends the request and waits for the response; the request's handle, or
    // null when the caller has gone.
    HINTERNET OpenAndSend();
    // Reads the status and the announced length and hands them to the caller; the length.
    std::optional<std::int64_t> ReadHeaders(HINTERNET request);
    // The body, one chunk per request of the caller, until its end.
    void ReceiveBody(HINTERNET request, std::optional<std::int64_t> contentLength);

    bool Query(HINTERNET request, DWORD& available);
    void EndBody();
    static std::optional<std::int64_t> ParseLength(std::wstring_view text);
    bool Adopt(HINTERNET handle, UniqueWinHttpHandle& slot);
    template <class Step>
    bool Call(Step step);
    const char* StepName() const;
    void Fail(std::exception_ptr failure);
    void CloseOwnHandles() noexcept;
    static void CloseInOrder(UniqueWinHttpHandle request, UniqueWinHttpHandle connection) noexcept;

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
    const std::unique_ptr<std::byte[]> readBuffer_ = std::make_unique<std::byte[]>(ReadSize);
    std::size_t wanted_ = 0;      // bytes the caller asks for; 0 while no read is asked for
    std::size_t filled_ = 0;      // bytes of the current request in readBuffer_
    bool delivered_ = false;      // the chunk is full (or the body's announced end reached)
    bool querying_ = false;       // the worker waits for bytes and does not touch readBuffer_
    bool partialWanted_ = false;  // the caller would take a part of the chunk now
    bool bodyEnded_ = false;
    std::exception_ptr failure_;
};

}  // namespace Tavelin::Orbisk::Launcher
