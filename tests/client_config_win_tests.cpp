// The WinHTTP client and the configuration request, against real servers on 127.0.0.1: the
// in-process loopback server, and for HTTPS an openssl server started by the test fixture.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "client/http_client.hpp"
#include "configuration/failure.hpp"
#include "tests/support/loopback_server.hpp"

using namespace Tavelin::Orbisk::Launcher;
using namespace Tavelin::Orbisk::Launcher::Testing;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Cancels the source after a delay, from another thread.
class CancelLater {
public:
    CancelLater(std::stop_source& source, std::chrono::milliseconds delay)
        : thread_([&source, delay](std::stop_token stop) {
              const auto until = Clock::now() + delay;
              while (!stop.stop_requested() && Clock::now() < until) std::this_thread::sleep_for(5ms);
              if (!stop.stop_requested()) source.request_stop();
          }) {}

private:
    std::jthread thread_;
};

// Runs `call` and gives the seconds it took.
double SecondsOf(const std::function<void()>& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 65536) & 0xFF);
    return bytes;
}

// Reads the whole body through ReadBody with buffers of `bufferSize`.
std::string ReadAll(HttpResponse& response, std::stop_token token = {}, std::size_t bufferSize = 65536) {
    std::vector<std::byte> buffer(bufferSize);
    std::string body;
    for (;;) {
        const std::size_t read = response.ReadBody(buffer, token);
        if (read == 0) return body;
        body.append(reinterpret_cast<const char*>(buffer.data()), read);
    }
}

template <class Failure>
Failure CaughtFrom(const std::function<void()>& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected failure: " << FailureFullText(other);
        throw;
    }
    ADD_FAILURE() << "no failure";
    throw std::logic_error("no failure");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The HTTP client

TEST(HttpClient, BufferedGetGivesStatusLengthAndBodyAndSendsNoHeadersOfItsOwn) {
    LoopbackServer server;
    server.Handle("/a/b", LoopbackServer::StaticBody(200, "hello", {{"Content-Type", "text/plain"}}));
    HttpClient client;
    const HttpBufferedResponse response = client.GetBuffered(server.Url("/a/b?x=1&y=%20"), {});
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.contentLength, 5);
    EXPECT_EQ(response.body, "hello");
    EXPECT_NO_THROW(response.EnsureSuccessStatusCode());

    const std::vector<LoopbackRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/a/b?x=1&y=%20");
    EXPECT_FALSE(requests[0].Header("User-Agent").has_value());
    EXPECT_FALSE(requests[0].Header("Accept").has_value());
    EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
}

TEST(HttpClient, StatusOutsideTheSuccessRangeFailsTheStatusCheckWithTheStatus) {
    LoopbackServer server;
    for (const int status : {200, 204, 299, 404, 500}) {
        server.Handle("/s" + std::to_string(status), LoopbackServer::StaticBody(status, status == 204 ? "" : "x"));
    }
    HttpClient client;
    for (const int status : {200, 204, 299}) {
        const HttpBufferedResponse response = client.GetBuffered(server.Url("/s" + std::to_string(status)), {});
        EXPECT_EQ(response.statusCode, status);
        EXPECT_NO_THROW(response.EnsureSuccessStatusCode());
    }
    for (const int status : {404, 500}) {
        const HttpBufferedResponse response = client.GetBuffered(server.Url("/s" + std::to_string(status)), {});
        const auto failure = CaughtFrom<HttpRequestException>([&] { response.EnsureSuccessStatusCode(); });
        EXPECT_EQ(failure.StatusCode(), status);
        EXPECT_NE(failure.Message().find(std::to_string(status)), std::string::npos);

        const std::unique_ptr<HttpResponse> streamed = client.GetStreamed(server.Url("/s" + std::to_string(status)), {});
        EXPECT_EQ(CaughtFrom<HttpRequestException>([&] { streamed->EnsureSuccessStatusCode(); }).StatusCode(), status);
    }
}

TEST(HttpClient, StreamedBodiesArriveWholeWithAndWithoutLength) {
    const std::string body = Pattern(3 * 65536 + 123);
    LoopbackServer server;
    server.Handle("/length", LoopbackServer::StaticBody(200, body));
    server.Handle("/close", [&](LoopbackConnection& c) {
        c.CloseAfterResponse();
        c.SendHead(200, {{"Connection", "close"}});
        c.Send(body);
    });
    server.Handle("/chunked", [&](LoopbackConnection& c) {
        c.SendHead(200, {{"Transfer-Encoding", "chunked"}});
        for (std::size_t offset = 0; offset < body.size(); offset += 50000) c.SendChunk(body.substr(offset, 50000));
        c.SendLastChunk();
    });
    server.Handle("/pieces", [&](LoopbackConnection& c) {
        c.SendHead(200, {{"Content-Length", std::to_string(body.size())}});
        c.SendSlowly(body, 70000, 20ms);
    });
    HttpClient client;
    struct Case {
        const char* path;
        std::optional<std::int64_t> length;
        std::size_t bufferSize;
    };
    for (const Case& c : {Case{"/length", static_cast<std::int64_t>(body.size()), 65536},
                          Case{"/close", std::nullopt, 65536}, Case{"/chunked", std::nullopt, 65536},
                          Case{"/pieces", static_cast<std::int64_t>(body.size()), 1000}}) {
        SCOPED_TRACE(c.path);
        const std::unique_ptr<HttpResponse> response = client.GetStreamed(server.Url(c.path), {});
        EXPECT_EQ(response->StatusCode(), 200);
        EXPECT_EQ(response->ContentLength(), c.length);
        EXPECT_EQ(ReadAll(*response, {}, c.bufferSize), body);
        std::vector<std::byte> buffer(16);
        EXPECT_EQ(response->ReadBody(buffer, {}), 0u);  // the end stays the end
    }
    // The chunked body through the buffered GET as well.
    EXPECT_EQ(client.GetBuffered(server.Url("/chunked"), {}).body, body);
}

// A body shorter than its Content-Length. (A chunked body cut short reads, under Wine, like its end:
// WinHTTP reports no failure for it, so the download's digest check is what catches it there.)
TEST(HttpClient, BodyCutShortIsARequestFailure) {
    LoopbackServer server;
    server.Handle("/cut", [](LoopbackConnection& c) {
        c.SendHead(200, {{"Content-Length", "100000"}});
        c.Send(std::string(40000, 'x'));
        c.Wait(100ms);
        c.Close();
    });
    HttpClient client;
    const std::unique_ptr<HttpResponse> response = client.GetStreamed(server.Url("/cut"), {});
    EXPECT_EQ(response->ContentLength(), 100000);
    const auto failure = CaughtFrom<HttpRequestException>([&] { ReadAll(*response); });
    EXPECT_FALSE(failure.StatusCode().has_value());
    CaughtFrom<HttpRequestException>([&] { client.GetBuffered(server.Url("/cut"), {}); });
}

TEST(HttpClient, RefusedConnectionIsARequestFailureNamingTheWinHttpError) {
    HttpClient client;
    const std::string url = "http://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()) + "/x";
    const auto failure = CaughtFrom<HttpRequestException>([&] { client.GetBuffered(url, {}); });
    EXPECT_FALSE(failure.StatusCode().has_value());
    EXPECT_NE(failure.Message().find("WinHTTP error 12029"), std::string::npos) << failure.Message();
    CaughtFrom<HttpRequestException>([&] { client.GetStreamed(url, {}); });
}

TEST(HttpClient, RequestTimeoutCoversHeadersAndTheBufferedBodyButNotAStreamedBody) {
    LoopbackServer server;
    server.Handle("/silent", [](LoopbackConnection& c) { c.WaitForStop(); });
    server.Handle("/slow", [](LoopbackConnection& c) {
        c.SendHead(200, {{"Content-Length", "20"}});
        c.SendSlowly(std::string(20, 'x'), 1, 100ms);  // two seconds in all
    });
    HttpClient client(1000ms);
    EXPECT_EQ(client.RequestTimeout(), 1000ms);
    for (const char* path : {"/silent", "/slow"}) {
        SCOPED_TRACE(path);
        const double seconds = SecondsOf([&] {
            CaughtFrom<RequestTimeoutException>([&] { client.GetBuffered(server.Url(path), {}); });
        });
        EXPECT_GE(seconds, 0.9);
        EXPECT_LT(seconds, 10.0);
    }
    CaughtFrom<RequestTimeoutException>([&] { client.GetStreamed(server.Url("/silent"), {}); });
    // Once the headers are there, the body of a streamed response may take as long as it takes.
    const std::unique_ptr<HttpResponse> response = client.GetStreamed(server.Url("/slow"), {});
    EXPECT_EQ(ReadAll(*response), std::string(20, 'x'));
}

TEST(HttpClient, CancellationEndsEveryWaitPromptly) {
    LoopbackServer server;
    server.Handle("/silent", [](LoopbackConnection& c) { c.WaitForStop(); });
    server.Handle("/trickle", [](LoopbackConnection& c) {
        c.SendHead(200, {{"Content-Length", "1000000"}});
        c.Send(std::string(1000, 'x'));
        c.WaitForStop();
    });
    HttpClient client;
    const auto cancelled = [](const std::function<void(std::stop_token)>& call) {
        std::stop_source source;
        CancelLater cancel(source, 200ms);
        return SecondsOf([&] { CaughtFrom<OperationCanceledException>([&] { call(source.get_token()); }); });
    };
    EXPECT_LT(cancelled([&](std::stop_token t) { client.GetBuffered(server.Url("/silent"), t); }), 2.0);
    EXPECT_LT(cancelled([&](std::stop_token t) { client.GetStreamed(server.Url("/silent"), t); }), 2.0);
    EXPECT_LT(cancelled([&](std::stop_token t) { client.GetBuffered(server.Url("/trickle"), t); }), 2.0);
    const std::unique_ptr<HttpResponse> response = client.GetStreamed(server.Url("/trickle"), {});
    EXPECT_LT(cancelled([&](std::stop_token t) { ReadAll(*response, t); }), 2.0);

    // The cancellation is not a request timeout.
    std::stop_source source;
    CancelLater cancel(source, 100ms);
    try {
        client.GetBuffered(server.Url("/silent"), source.get_token());
        ADD_FAILURE() << "no failure";
    } catch (const RequestTimeoutException&) {
        ADD_FAILURE() << "a cancellation reported as a timeout";
    } catch (const OperationCanceledException&) {
    }
}

TEST(HttpClient, TokenCancelledBeforeTheCallSendsNothing) {
    LoopbackServer server;
    server.Handle("/x", LoopbackServer::StaticBody(200, "x"));
    HttpClient client;
    std::stop_source source;
    source.request_stop();
    CaughtFrom<OperationCanceledException>([&] { client.GetBuffered(server.Url("/x"), source.get_token()); });
    CaughtFrom<OperationCanceledException>([&] { client.GetStreamed(server.Url("/x"), source.get_token()); });
    EXPECT_FALSE(server.WaitForRequests(1, 200ms));
}

TEST(HttpClient, ReleasingAResponseMidBodyAndTheClientLeavesNothingBehind) {
    LoopbackServer server;
    server.Handle("/big", LoopbackServer::StaticBody(200, Pattern(4 << 20)));
    {
        HttpClient client;
        for (int i = 0; i < 3; ++i) {
            const std::unique_ptr<HttpResponse> response = client.GetStreamed(server.Url("/big"), {});
            std::vector<std::byte> buffer(65536);
            EXPECT_GT(response->ReadBody(buffer, {}), 0u);
        }
    }
    // The server stops although three abandoned transfers were mid-body.
    EXPECT_LT(SecondsOf([&] { server.Stop(); }), 5.0);
}
