/*
 * Serves HTTP/1.1 on loopback for tests. The constructor binds a non-blocking listener and starts
 * an acceptor thread, which hands each accepted socket to a worker thread running Serve. Serve
 * reads requests with ReadRequest, records them under the mutex and runs the matching handler
 * against a LoopbackConnection, whose sends go through SendAll. Every thread shares the atomic
 * stopping_ flag and the condition variable changed_: socket waits poll the flag every 10 ms and
 * timed waits sleep on changed_, so Stop can wake them all, then join the acceptor before the
 * workers.
 */
#include "tests/support/loopback_server.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Tavelin::Orbisk::Launcher::Testing {

namespace {

// Socket waits poll the stop flag this often; it bounds how long a stop takes.
constexpr long kPollMicroseconds = 10'000;
// ReadRequest gives up once more than 64 KiB are buffered without the blank line that ends a head.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Largest piece given to one send call, which keeps the length within the int that send takes.
constexpr std::size_t kSendPiece = 1024 * 1024;

// ASCII-only comparison for header names, so "content-length" matches "Content-Length"; bytes
// outside A-Z compare as they are.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

const char* ReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool HasHeader(const HttpHeaders& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& header) { return EqualsIgnoreCase(header.first, name); });
}

// Function-local statics of this type start Winsock on first use and clean up at exit; Winsock
// counts startups, so the constructor's static and UnusedPort's each add one.
struct WinsockUse {
    WinsockUse() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    }
    ~WinsockUse() { WSACleanup(); }
};

// Sockets are non-blocking so that every wait goes through WaitReady, which keeps polling the stop
// flag instead of blocking in a call that Stop could not interrupt.
void SetNonBlocking(SOCKET socket) {
    u_long on = 1;
    ioctlsocket(socket, FIONBIO, &on);
}

}  // namespace

std::optional<std::string> LoopbackRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (EqualsIgnoreCase(key, name)) return value;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// LoopbackConnection

bool LoopbackConnection::Send(std::string_view bytes) {
    // After Close the socket is no longer valid, so sends are refused here before they reach it.
    if (closed_) return false;
    return server_.SendAll(socket_, bytes);
}

bool LoopbackConnection::SendHead(int status, const HttpHeaders& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    return Send(head);
}

bool LoopbackConnection::SendResponse(int status, std::string_view body, const HttpHeaders& headers) {
    HttpHeaders all = headers;
    // A caller that names either header keeps control of the framing; otherwise the length is
    // added, e.g. "Content-Length: 3" for the body "abc".
    if (!HasHeader(all, "Content-Length") && !HasHeader(all, "Transfer-Encoding")) {
        all.emplace_back("Content-Length", std::to_string(body.size()));
    }
    std::string message;
    // One send for head and body, so that a small response arrives in one piece.
    {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
        for (const auto& [name, value] : all) head += name + ": " + value + "\r\n";
        head += "\r\n";
        message = std::move(head);
    }
    message.append(body);
    return Send(message);
}

bool LoopbackConnection::SendChunk(std::string_view data) {
    if (data.empty()) return true;  // an empty chunk would end the body
    char size[24];
    // Chunk size in lowercase hex with its line end, e.g. 26 bytes give "1a"; 24 characters hold
    // any 64-bit size this way.
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string piece = size;
    piece.append(data);
    piece += "\r\n";
    return Send(piece);
}

bool LoopbackConnection::SendLastChunk() { return Send("0\r\n\r\n"); }

bool LoopbackConnection::SendSlowly(std::string_view bytes, std::size_t pieceSize, std::chrono::milliseconds delay) {
    // A piece size of 0 becomes 1 so the loop advances. The delay comes before every piece, the
    // first included: 1000 bytes in pieces of 10 with 100 ms take about 10 seconds.
    pieceSize = std::max<std::size_t>(pieceSize, 1);
    for (std::size_t offset = 0; offset < bytes.size(); offset += pieceSize) {
        if (!Wait(delay)) return false;
        if (!Send(bytes.substr(offset, pieceSize))) return false;
    }
    return true;
}

bool LoopbackConnection::Wait(std::chrono::milliseconds duration) { return server_.WaitFor(duration); }

void LoopbackConnection::WaitForStop() {
    // WaitFor returns true each time an hour passes without a stop, so only a stop ends the loop.
    while (server_.WaitFor(std::chrono::hours(1))) {
    }
}

bool LoopbackConnection::Stopping() const noexcept { return server_.Stopping(); }

// closed_ makes repeated calls no-ops, including Serve's own Close at the end, and also ends
// Serve's loop once the handler returns.
void LoopbackConnection::Close() {
    if (closed_) return;
    closed_ = true;
    shutdown(static_cast<SOCKET>(socket_), SD_SEND);
    closesocket(static_cast<SOCKET>(socket_));
}

// ---------------------------------------------------------------------------------------------
// LoopbackServer

LoopbackServer::LoopbackServer() : LoopbackServer(0) {}

// Port 0 lets the system pick a free port; getsockname then reads back the port actually bound,
// which becomes port_.
LoopbackServer::LoopbackServer(std::uint16_t port) : listener_(static_cast<std::uintptr_t>(INVALID_SOCKET)) {
    static WinsockUse winsock;  // once per process; the server may be made many times
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    int length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(listener);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // Set only once listen has succeeded, so accept in AcceptLoop returns at once when no
    // connection waits, instead of blocking past a stop.
    SetNonBlocking(listener);
    listener_ = static_cast<std::uintptr_t>(listener);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() { Stop(); }

std::string LoopbackServer::Url(std::string_view pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

void LoopbackServer::Handle(const std::string& path, LoopbackHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

LoopbackHandler LoopbackServer::StaticBody(int status, std::string body, HttpHeaders headers) {
    return [status, body = std::move(body), headers = std::move(headers)](LoopbackConnection& connection) {
        connection.SendResponse(status, body, headers);
    };
}

std::vector<LoopbackRequest> LoopbackServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackServer::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool LoopbackServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool LoopbackServer::Stopping() const noexcept { return stopping_.load(); }

void LoopbackServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (joined_) return;
        // Set under the mutex so that a WaitFor that has just checked its predicate cannot miss
        // the notify_all below and sleep for its whole duration.
        stopping_ = true;
    }
    changed_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    // The acceptor has ended, so the list of workers no longer grows.
    for (std::thread& worker : workers_) worker.join();
    closesocket(static_cast<SOCKET>(listener_));
    std::lock_guard lock(mutex_);
    joined_ = true;
}

// Binds to port 0, reads back the port the system chose and closes the probe, so connecting there
// is refused until something listens on it.
std::uint16_t LoopbackServer::UnusedPort() {
    static WinsockUse winsock;
    const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(probe);
    return ntohs(address.sin_port);
}

bool LoopbackServer::WaitFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // True when the whole duration passed; false as soon as stopping_ is seen, before the wait or
    // on Stop's notify.
    return !changed_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

bool LoopbackServer::WaitReady(std::uintptr_t socket, bool forWrite) {
    while (!stopping_) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(static_cast<SOCKET>(socket), &set);
        // 10 ms per select round bounds how late a stop is seen; Winsock ignores the first
        // argument of select.
        timeval timeout{0, kPollMicroseconds};
        const int ready = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &timeout);
        if (ready == SOCKET_ERROR) return false;
        if (ready > 0) return true;
    }
    return false;
}

bool LoopbackServer::SendAll(std::uintptr_t socket, std::string_view bytes) {
    while (!bytes.empty()) {
        if (stopping_) return false;
        const int piece = static_cast<int>(std::min(bytes.size(), kSendPiece));
        const int sent = send(static_cast<SOCKET>(socket), bytes.data(), piece, 0);
        if (sent == SOCKET_ERROR) {
            // A full send buffer (WSAEWOULDBLOCK) waits until the socket is writable and retries;
            // any other error, or a stop during the wait, fails the send.
            if (WSAGetLastError() != WSAEWOULDBLOCK || !WaitReady(socket, true)) return false;
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void LoopbackServer::AcceptLoop() {
    while (WaitReady(listener_, false)) {
        const SOCKET accepted = accept(static_cast<SOCKET>(listener_), nullptr, nullptr);
        // A failed accept, e.g. a connection gone between select and accept, is skipped and the
        // loop waits again.
        if (accepted == INVALID_SOCKET) continue;
        SetNonBlocking(accepted);
        const BOOL noDelay = TRUE;
        // Disables Nagle's delay so that small writes, such as the pieces of SendSlowly, leave at
        // once.
        setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        // workers_ grows only on this thread, and Stop reads it only after joining this thread.
        workers_.emplace_back([this, socket = static_cast<std::uintptr_t>(accepted)] { Serve(socket); });
    }
}

std::optional<LoopbackRequest> LoopbackServer::ReadRequest(std::uintptr_t socket, std::string& pending) {
    // Appends at least one received byte to pending and returns true; false on end of stream, a
    // socket error, or a stop while waiting for data.
    const auto receiveMore = [&]() {
        char buffer[16 * 1024];
        for (;;) {
            const int received = recv(static_cast<SOCKET>(socket), buffer, sizeof buffer, 0);
            if (received > 0) {
                pending.append(buffer, static_cast<std::size_t>(received));
                return true;
            }
            if (received == 0) return false;
            if (WSAGetLastError() != WSAEWOULDBLOCK || !WaitReady(socket, false)) return false;
        }
    };

    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (pending.size() > kMaxHeadBytes || !receiveMore()) return std::nullopt;
    }
    const std::string head = pending.substr(0, end);
    // The head and its blank line leave pending; whatever follows stays there, as the body or the
    // next request on this connection.
    pending.erase(0, end + 4);

    LoopbackRequest request;
    std::string_view lines = head;
    const std::size_t lineEnd = lines.find("\r\n");
    const std::string_view requestLine = lines.substr(0, lineEnd);
    lines = lineEnd == std::string_view::npos ? std::string_view{} : lines.substr(lineEnd + 2);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    // Example: "GET /config?x=1 HTTP/1.1" has spaces at 3 and 15, giving the method "GET" and the
    // 11-byte target "/config?x=1"; a line without two spaces rejects the request.
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) return std::nullopt;
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    while (!lines.empty()) {
        const std::size_t next = lines.find("\r\n");
        const std::string_view line = lines.substr(0, next);
        lines = next == std::string_view::npos ? std::string_view{} : lines.substr(next + 2);
        const std::size_t colon = line.find(':');
        // Lines without a colon are skipped; names and values lose surrounding spaces and tabs,
        // and duplicate names are kept in order.
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(TrimSpaces(line.substr(0, colon))),
                                     std::string(TrimSpaces(line.substr(colon + 1))));
    }
    // A body is read only when Content-Length is present; a value that strtoull cannot read gives
    // 0 and no body, and extra bytes stay in pending.
    if (const auto length = request.Header("Content-Length")) {
        const std::size_t bodyLength = std::strtoull(length->c_str(), nullptr, 10);
        while (pending.size() < bodyLength) {
            if (!receiveMore()) return std::nullopt;
        }
        request.body = pending.substr(0, bodyLength);
        pending.erase(0, bodyLength);
    }
    return request;
}

void LoopbackServer::Serve(std::uintptr_t socket) {
    LoopbackConnection connection(*this, socket);
    std::string pending;
    while (!connection.closed_ && !stopping_) {
        std::optional<LoopbackRequest> request = ReadRequest(socket, pending);
        if (!request) break;
        LoopbackHandler handler;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so Requests and WaitForRequests see a request even
            // when its handler never answers; unhandled paths are recorded too.
            requests_.push_back(*request);
            if (const auto found = handlers_.find(request->Path()); found != handlers_.end()) {
                // The handler is copied and run outside the lock, since its waits lock mutex_
                // themselves and Handle may replace it meanwhile.
                handler = found->second;
            }
        }
        changed_.notify_all();
        connection.request_ = std::move(*request);
        if (handler) {
            try {
                handler(connection);
            } catch (...) {
                break;  // a failing handler ends its connection, not the test program
            }
        } else {
            connection.SendResponse(404, "");
        }
        if (connection.closeAfterResponse_) break;
    }
    // Closes the socket however the loop ended; a no-op when the handler already called Close.
    connection.Close();
}

}  // namespace Tavelin::Orbisk::Launcher::Testing
