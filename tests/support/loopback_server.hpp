#pragma once
// An in-process HTTP/1.1 server for tests, over Winsock on 127.0.0.1 with an ephemeral port.
//
// Each path has a handler, a function that gets the connection of one request and writes whatever
// the test needs: a whole response with or without Content-Length, a chunked body, a body in
// pieces with delays, a body cut short (Close() before the announced length), or nothing at all
// (WaitForStop()). Requests for paths without a handler get 404. The server records every request
// it has read (method, target with query, headers), so a test can also assert that no request
// came at all.
//
//   LoopbackServer server;
//   server.Handle("/config", LoopbackServer::StaticBody(200, R"({"version":"1"})"));
//   server.Handle("/hang", [](LoopbackConnection& c) { c.WaitForStop(); });
//   server.Handle("/slow", [](LoopbackConnection& c) {
//       c.SendHead(200, {{"Content-Length", "1000"}});
//       c.SendSlowly(std::string(1000, 'x'), 10, std::chrono::milliseconds(100));
//   });
//   client.GetBuffered(server.Url("/config"), token);
//
// Threads: one thread accepts, one thread serves each connection and runs the handlers of the
// requests that arrive on it, one after another (keep-alive). After a handler returns, the server
// reads the next request on the same connection, unless the handler closed it (Close(), or
// CloseAfterResponse() for a body that ends with the connection).
//
// Stopping: the destructor (or Stop()) signals the stop, after which every Send... fails at once,
// Wait() and WaitForStop() return, and blocked socket waits end within a few milliseconds; it then
// joins every thread. A handler must therefore wait only through the connection's own waits, never
// with a plain sleep of its own.
//
// Windows only (the test programs run under Wine).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace Tavelin::Orbisk::Launcher::Testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct LoopbackRequest {
    std::string method;
    std::string target;  // the path with its query, as on the request line
    HttpHeaders headers;
    std::string body;

    std::string Path() const { return target.substr(0, target.find('?')); }
    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> Header(std::string_view name) const;
};

class LoopbackServer;

class LoopbackConnection {
public:
    const LoopbackRequest& Request() const noexcept { return request_; }

    // Writes the bytes as they are. False when the connection is gone or the server is stopping.
    bool Send(std::string_view bytes);
    // "HTTP/1.1 <status> <reason>" and exactly the given headers, then the empty line.
    bool SendHead(int status, const HttpHeaders& headers = {});
    // A whole response: the given headers plus Content-Length (unless given), then the body.
    bool SendResponse(int status, std::string_view body, const HttpHeaders& headers = {});
    // One piece of a chunked body ("Transfer-Encoding: chunked" in the head), and its end.
    bool SendChunk(std::string_view data);
    bool SendLastChunk();
    // The bytes in pieces of `pieceSize` with `delay` before each piece; false as Send.
    bool SendSlowly(std::string_view bytes, std::size_t pieceSize, std::chrono::milliseconds delay);

    // Sleeps for `duration` unless the server stops first; false when it stops.
    bool Wait(std::chrono::milliseconds duration);
    // Blocks until the server stops (a request that is never answered).
    void WaitForStop();
    bool Stopping() const noexcept;

    // Closes the connection now, e.g. to cut a body short. Later sends fail.
    void Close();
    // Closes the connection once the handler returns (a body without length or chunks).
    void CloseAfterResponse() noexcept { closeAfterResponse_ = true; }

private:
    friend class LoopbackServer;
    LoopbackConnection(LoopbackServer& server, std::uintptr_t socket) : server_(server), socket_(socket) {}

    LoopbackServer& server_;
    std::uintptr_t socket_;
    bool closed_ = false;
    bool closeAfterResponse_ = false;
    LoopbackRequest request_;
};

using LoopbackHandler = std::function<void(LoopbackConnection&)>;

class LoopbackServer {
public:
    // Listens on 127.0.0.1 at a free port at once; throws std::runtime_error when it cannot.
    LoopbackServer();
    // The same at the given port (0: a free one): a server that comes up again where a client
    // already points, e.g. at a port that UnusedPort() gave.
    explicit LoopbackServer(std::uint16_t port);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const noexcept { return port_; }
    // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
    std::string Url(std::string_view pathAndQuery = "") const;

    // The handler for requests whose path (without the query) is `path`; replaces an earlier one.
    void Handle(const std::string& path, LoopbackHandler handler);

    // A handler that answers every request with this status, headers and body, with
    // Content-Length (unless `headers` names one).
    static LoopbackHandler StaticBody(int status, std::string body, HttpHeaders headers = {});

    // The requests read so far, in order of arrival.
    std::vector<LoopbackRequest> Requests() const;
    std::size_t RequestCount() const;
    // Waits until at least `count` requests have arrived; false after `timeout`.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

    // Stops accepting, ends every wait of the handlers and joins all threads. Idempotent.
    void Stop();
    bool Stopping() const noexcept;

    // A port on 127.0.0.1 that nothing listens on (bound and released again), for refused
    // connections.
    static std::uint16_t UnusedPort();

private:
    friend class LoopbackConnection;
    void AcceptLoop();
    void Serve(std::uintptr_t socket);
    std::optional<LoopbackRequest> ReadRequest(std::uintptr_t socket, std::string& pending);
    bool SendAll(std::uintptr_t socket, std::string_view bytes);
    // Waits until the socket is readable (or writable); false when the server stops or the
    // socket fails.
    bool WaitReady(std::uintptr_t socket, bool forWrite);
    bool WaitFor(std::chrono::milliseconds duration);

    std::uintptr_t listener_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::atomic<bool> stopping_{false};
    std::map<std::string, LoopbackHandler> handlers_;
    std::vector<LoopbackRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
    bool joined_ = false;
};

}  // namespace Tavelin::Orbisk::Launcher::Testing
