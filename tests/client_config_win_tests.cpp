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

#include <winsock2.h>

#include <fstream>

#include "client/http_client.hpp"
#include "client/orbisk_client.hpp"
#include "configuration/failure.hpp"
#include "configuration/records.hpp"
#include "tests/support/failure_checks.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/timing.hpp"

using namespace Tavelin::Orbisk::Launcher;
using namespace Tavelin::Orbisk::Launcher::Testing;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Cancels the source after a delay, from another thread.
class CancelLater {
public:
    // Source is captured by reference, so the stop_source must outlive this object; each test
    // declares it first, so it is destroyed after the thread has been joined.
    CancelLater(std::stop_source& source, std::chrono::milliseconds delay)
        : thread_([&source, delay](std::stop_token stop) {
              // Polling every 5 ms, rather than one long sleep, lets the jthread destructor's stop
              // request end the wait at once, so leaving scope before the delay never blocks for
              // the rest of it.
              const auto until = Clock::now() + delay;
              while (!stop.stop_requested() && Clock::now() < until) std::this_thread::sleep_for(5ms);
              // Checked again after the loop so that an object destroyed before the delay has
              // passed never cancels the source.
              if (!stop.stop_requested()) source.request_stop();
          }) {}

private:
    // Destroying a jthread requests stop on its token and joins it, which is what ends the loop
    // above early.
    std::jthread thread_;
};

// Deterministic, non-repeating bytes for body checks: byte i is (i*7 + i/65536) & 0xFF, so i=1
// gives 7, while i=65536 gives (458752+1) & 0xFF = 1. The i/65536 term shifts every 64 KiB block,
// so a block that is lost, repeated or out of order changes the result.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 65536) & 0xFF);
    return bytes;
}

// Reads the whole body through ReadBody with buffers of `bufferSize`.
std::string ReadAll(HttpResponse& response, std::stop_token token = {}, std::size_t bufferSize = 65536) {
    // The buffer is reused for every read; only the first `read` bytes of it are valid after each
    // call.
    std::vector<std::byte> buffer(bufferSize);
    std::string body;
    for (;;) {
        const std::size_t read = response.ReadBody(buffer, token);
        // A zero-byte read is taken as the end of the body; failures and cancellation leave by
        // exception from ReadBody.
        if (read == 0) return body;
        body.append(reinterpret_cast<const char*>(buffer.data()), read);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The HTTP client

TEST(HttpClient, BufferedGetGivesStatusLengthAndBodyAndSendsNoHeadersOfItsOwn) {
    LoopbackServer server;
    server.Handle("/a/b", LoopbackServer::StaticBody(200, "hello", {{"Content-Type", "text/plain"}}));
    HttpClient client;
    // The second argument, a default stop token, can never be cancelled; the query, with its
    // percent escape, must reach the server byte for byte.
    const HttpBufferedResponse response = client.GetBuffered(server.Url("/a/b?x=1&y=%20"), {});
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.contentLength, 5);
    EXPECT_EQ(response.body, "hello");
    EXPECT_NO_THROW(response.EnsureSuccessStatusCode());

    const std::vector<LoopbackRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/a/b?x=1&y=%20");
    // The client must add no User-Agent or Accept header of its own; only what WinHTTP itself
    // needs, such as Host, may be sent.
    EXPECT_FALSE(requests[0].Header("User-Agent").has_value());
    EXPECT_FALSE(requests[0].Header("Accept").has_value());
    // Host carries the port because the loopback server never listens on the default port.
    EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
}

TEST(HttpClient, StatusOutsideTheSuccessRangeFailsTheStatusCheckWithTheStatus) {
    LoopbackServer server;
    // 204 is given an empty body because a 204 response carries none.
    for (const int status : {200, 204, 299, 404, 500}) {
        server.Handle("/s" + std::to_string(status), LoopbackServer::StaticBody(status, status == 204 ? "" : "x"));
    }
    HttpClient client;
    // 200 and 299 are the edges of the accepted range; 204 checks that an empty success body still
    // passes.
    for (const int status : {200, 204, 299}) {
        const HttpBufferedResponse response = client.GetBuffered(server.Url("/s" + std::to_string(status)), {});
        EXPECT_EQ(response.statusCode, status);
        EXPECT_NO_THROW(response.EnsureSuccessStatusCode());
    }
    for (const int status : {404, 500}) {
        const HttpBufferedResponse response = client.GetBuffered(server.Url("/s" + std::to_string(status)), {});
        // The status must be kept on the exception and must also appear in its message text.
        const auto failure = CaughtFrom<HttpRequestException>([&] { response.EnsureSuccessStatusCode(); });
        EXPECT_EQ(failure.StatusCode(), status);
        EXPECT_NE(failure.Message().find(std::to_string(status)), std::string::npos);

        // A streamed response is checked for its status before any of its body is read.
        const std::unique_ptr<HttpResponse> streamed =
            client.GetStreamed(server.Url("/s" + std::to_string(status)), {});
        EXPECT_EQ(CaughtFrom<HttpRequestException>([&] { streamed->EnsureSuccessStatusCode(); }).StatusCode(), status);
    }
}

TEST(HttpClient, StreamedBodiesArriveWholeWithAndWithoutLength) {
    // 3*65536+123 = 196731 bytes: three full 64 KiB reads and a short fourth, so buffer edges are
    // crossed.
    const std::string body = Pattern(3 * 65536 + 123);
    LoopbackServer server;
    server.Handle("/length", LoopbackServer::StaticBody(200, body));
    // No Content-Length: the body ends only when the server closes, so closing is armed before
    // anything is sent.
    server.Handle("/close", [&](LoopbackConnection& c) {
        c.CloseAfterResponse();
        c.SendHead(200, {{"Connection", "close"}});
        c.Send(body);
    });
    server.Handle("/chunked", [&](LoopbackConnection& c) {
        c.SendHead(200, {{"Transfer-Encoding", "chunked"}});
        // Chunks of 50000 give three full chunks and one of 46731, none lined up with the client's
        // 65536-byte buffer.
        for (std::size_t offset = 0; offset < body.size(); offset += 50000) c.SendChunk(body.substr(offset, 50000));
        c.SendLastChunk();
    });
    server.Handle("/pieces", [&](LoopbackConnection& c) {
        c.SendHead(200, {{"Content-Length", std::to_string(body.size())}});
        // 70000-byte pieces 20 ms apart, read through 1000-byte buffers, make many reads per piece
        // and reads that end between pieces.
        c.SendSlowly(body, 70000, 20ms);
    });
    HttpClient client;
    struct Case {
        const char* path;
        std::optional<std::int64_t> length;
        std::size_t bufferSize;
    };
    for (const Case& c :
         {Case{"/length", static_cast<std::int64_t>(body.size()), 65536}, Case{"/close", std::nullopt, 65536},
          Case{"/chunked", std::nullopt, 65536}, Case{"/pieces", static_cast<std::int64_t>(body.size()), 1000}}) {
        SCOPED_TRACE(c.path);
        const std::unique_ptr<HttpResponse> response = client.GetStreamed(server.Url(c.path), {});
        EXPECT_EQ(response->StatusCode(), 200);
        // ContentLength is empty whenever the response carries no Content-Length header, as for
        // /close and /chunked.
        EXPECT_EQ(response->ContentLength(), c.length);
        EXPECT_EQ(ReadAll(*response, {}, c.bufferSize), body);
        std::vector<std::byte> buffer(16);
        // After the end, a further read must again return 0 rather than fail or block.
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
        // Announces 100000 bytes, sends 40000, then closes after 100 ms, so the client sees an
        // early end of stream.
        c.SendHead(200, {{"Content-Length", "100000"}});
        c.Send(std::string(40000, 'x'));
        c.Wait(100ms);
        c.Close();
    });
    HttpClient client;
    const std::unique_ptr<HttpResponse> response = client.GetStreamed(server.Url("/cut"), {});
    EXPECT_EQ(response->ContentLength(), 100000);
    const auto failure = CaughtFrom<HttpRequestException>([&] { ReadAll(*response); });
    // No status on the exception marks a transport failure, unlike the status failures of
    // EnsureSuccessStatusCode.
    EXPECT_FALSE(failure.StatusCode().has_value());
    // The buffered GET must fail on the same short body instead of returning the 40000 bytes it
    // got.
    CaughtFrom<HttpRequestException>([&] { client.GetBuffered(server.Url("/cut"), {}); });
}

TEST(HttpClient, RefusedConnectionIsARequestFailureNamingTheWinHttpError) {
    HttpClient client;
    // Nothing listens on this port, so the connection attempt is refused.
    const std::string url = "http://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()) + "/x";
    const auto failure = CaughtFrom<HttpRequestException>([&] { client.GetBuffered(url, {}); });
    EXPECT_FALSE(failure.StatusCode().has_value());
    // The WinHTTP error code must be named in the message; the full message is printed on failure.
    EXPECT_NE(failure.Message().find("WinHTTP error 12029"), std::string::npos) << failure.Message();
    CaughtFrom<HttpRequestException>([&] { client.GetStreamed(url, {}); });
}

TEST(HttpClient, RequestTimeoutCoversHeadersAndTheBufferedBodyButNotAStreamedBody) {
    LoopbackServer server;
    // The handler answers nothing until the server stops, so only the client's own limit ends the
    // wait.
    server.Handle("/silent", [](LoopbackConnection& c) { c.WaitForStop(); });
    server.Handle("/slow", [](LoopbackConnection& c) {
        c.SendHead(200, {{"Content-Length", "20"}});
        // One byte every 100 ms: bytes keep arriving, but the whole body takes about two seconds,
        // twice the timeout used below.
        c.SendSlowly(std::string(20, 'x'), 1, 100ms);  // two seconds in all
    });
    // The default timeout is 45 seconds; the tests below use one second so they stay short.
    EXPECT_EQ(HttpClient().RequestTimeout(), 45000ms);
    HttpClient client(1000ms);
    for (const char* path : {"/silent", "/slow"}) {
        SCOPED_TRACE(path);
        const double seconds =
            SecondsOf([&] { CaughtFrom<RequestTimeoutException>([&] { client.GetBuffered(server.Url(path), {}); }); });
        // The lower bound, with a little slack under one second, shows the timeout fired and not
        // some earlier failure; the upper bound shows it fired at all.
        EXPECT_GE(seconds, 0.9);
        EXPECT_LT(seconds, 10.0);
    }
    // A streamed GET still times out while it waits for the headers.
    CaughtFrom<RequestTimeoutException>([&] { client.GetStreamed(server.Url("/silent"), {}); });
    // Once the headers are there, the body of a streamed response may take as long as it takes.
    const std::unique_ptr<HttpResponse> response = client.GetStreamed(server.Url("/slow"), {});
    // The 20 bytes take about two seconds, past the one-second timeout, and must all arrive.
    EXPECT_EQ(ReadAll(*response), std::string(20, 'x'));
}

TEST(HttpClient, CancellationEndsEveryWaitPromptly) {
    LoopbackServer server;
    server.Handle("/silent", [](LoopbackConnection& c) { c.WaitForStop(); });
    server.Handle("/trickle", [](LoopbackConnection& c) {
        // Announces a megabyte, sends 1000 bytes and then stalls, so a wait in the middle of the
        // body can be cancelled.
        c.SendHead(200, {{"Content-Length", "1000000"}});
        c.Send(std::string(1000, 'x'));
        c.WaitForStop();
    });
    HttpClient client;
    // Cancels after 200 ms and measures until the OperationCanceledException. CancelLater is
    // declared after the source, so it is destroyed, and its thread joined, first.
    const auto cancelled = [](const std::function<void(std::stop_token)>& call) {
        std::stop_source source;
        CancelLater cancel(source, 200ms);
        return SecondsOf([&] { CaughtFrom<OperationCanceledException>([&] { call(source.get_token()); }); });
    };
    // Two seconds is ten times the cancel delay: long enough to allow for scheduling, short enough
    // to show the wait did not run on to a timeout.
    EXPECT_LT(cancelled([&](std::stop_token t) { client.GetBuffered(server.Url("/silent"), t); }), 2.0);
    EXPECT_LT(cancelled([&](std::stop_token t) { client.GetStreamed(server.Url("/silent"), t); }), 2.0);
    EXPECT_LT(cancelled([&](std::stop_token t) { client.GetBuffered(server.Url("/trickle"), t); }), 2.0);
    // The response is obtained without a token, so only the body reads below are cancellable.
    const std::unique_ptr<HttpResponse> response = client.GetStreamed(server.Url("/trickle"), {});
    EXPECT_LT(cancelled([&](std::stop_token t) { ReadAll(*response, t); }), 2.0);

    // The cancellation is not a request timeout.
    std::stop_source source;
    CancelLater cancel(source, 100ms);
    // The timeout handler comes first, so a RequestTimeoutException is flagged even if it would
    // also match OperationCanceledException.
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
    // The token is cancelled before either call starts.
    source.request_stop();
    CaughtFrom<OperationCanceledException>([&] { client.GetBuffered(server.Url("/x"), source.get_token()); });
    CaughtFrom<OperationCanceledException>([&] { client.GetStreamed(server.Url("/x"), source.get_token()); });
    // False means no request reached the server within 200 ms, so neither call opened a
    // connection.
    EXPECT_FALSE(server.WaitForRequests(1, 200ms));
}

TEST(HttpClient, ReleasingAResponseMidBodyAndTheClientLeavesNothingBehind) {
    LoopbackServer server;
    // 4 << 20 is a 4 MiB body, far more than one 64 KiB read, so each transfer is left mid-body.
    server.Handle("/big", LoopbackServer::StaticBody(200, Pattern(4 << 20)));
    {
        HttpClient client;
        for (int i = 0; i < 3; ++i) {
            const std::unique_ptr<HttpResponse> response = client.GetStreamed(server.Url("/big"), {});
            std::vector<std::byte> buffer(65536);
            // Only one buffer is read; the response is then destroyed at the end of the iteration
            // with the rest of the body unread.
            EXPECT_GT(response->ReadBody(buffer, {}), 0u);
        }
    }
    // The server stops although three abandoned transfers were mid-body.
    EXPECT_LT(SecondsOf([&] { server.Stop(); }), 5.0);
}

// A slow body is handed on as it arrives: a read does not wait until it can fill its buffer.
TEST(HttpClient, AStreamedReadGivesWhatHasArrivedWithoutWaitingForAFullBuffer) {
    LoopbackServer server;
    server.Handle("/slow", [](LoopbackConnection& c) {
        c.SendHead(200, {{"Content-Length", "200000"}});
        // 4096 bytes, then a five-second pause before the rest of the 200000 bytes.
        c.Send(std::string(4096, 'x'));
        c.Wait(5s);
        c.Send(std::string(200000 - 4096, 'y'));
    });
    HttpClient client;
    const std::unique_ptr<HttpResponse> response = client.GetStreamed(server.Url("/slow"), {});
    std::vector<std::byte> buffer(65536);
    std::size_t first = 0;
    // The read returns within two seconds, well inside the pause, with at most the 4096 bytes sent
    // so far.
    EXPECT_LT(SecondsOf([&] { first = response->ReadBody(buffer, {}); }), 2.0);
    EXPECT_GT(first, 0u);
    EXPECT_LE(first, 4096u);
}

// Whatever a server writes after the announced length, in the same write or later, is not body.
TEST(HttpClient, BytesBeyondTheAnnouncedLengthAreNotBody) {
    LoopbackServer server;
    server.Handle("/extra", [](LoopbackConnection& c) {
        c.CloseAfterResponse();
        // A raw response in a single write, so the extra bytes arrive in the same packet as the
        // five-byte body.
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhelloEXTRA BYTES");
    });
    HttpClient client;
    EXPECT_EQ(client.GetBuffered(server.Url("/extra"), {}).body, "hello");
    const std::unique_ptr<HttpResponse> response = client.GetStreamed(server.Url("/extra"), {});
    EXPECT_EQ(ReadAll(*response), "hello");
}

// An answer without end, or one announced larger than the limit, fails at once at the limit.
TEST(HttpClient, ABufferedBodyPastTheLimitFailsAtOnce) {
    LoopbackServer server;
    server.Handle("/endless", [](LoopbackConnection& c) {
        c.CloseAfterResponse();
        c.SendHead(200, {{"Connection", "close"}});
        const std::string spaces(65536, ' ');
        // Send keeps writing 64 KiB blocks of spaces for as long as Send returns true.
        while (c.Send(spaces)) {
        }
    });
    server.Handle("/announced", [](LoopbackConnection& c) {
        // Announces one byte more than the limit and sends nothing, so only a check of the header
        // can end the request quickly.
        c.SendHead(200, {{"Content-Length", std::to_string(HttpClient::DefaultMaxBufferedBody + 1)}});
        c.WaitForStop();
    });
    // A body of exactly the limit must be accepted; the limit is inclusive.
    server.Handle("/limit", LoopbackServer::StaticBody(200, std::string(HttpClient::DefaultMaxBufferedBody, 'x')));
    HttpClient client;
    for (const char* path : {"/endless", "/announced"}) {
        SCOPED_TRACE(path);
        // Ten seconds is well under the default 45-second timeout, so the limit and not the
        // timeout ended each request.
        EXPECT_LT(SecondsOf([&] {
                      CaughtFrom<ResponseTooLargeException>([&] { client.GetBuffered(server.Url(path), {}); });
                  }),
                  10.0);
    }
    EXPECT_EQ(client.GetBuffered(server.Url("/limit"), {}).body.size(), HttpClient::DefaultMaxBufferedBody);
    // The third argument lowers the limit to 1000, so the same body now fails.
    CaughtFrom<ResponseTooLargeException>([&] { client.GetBuffered(server.Url("/limit"), {}, 1000); });
}

// ---------------------------------------------------------------------------------------------
// The configuration request

namespace {

// The path the configuration request goes to for the x64 architecture at the server root.
constexpr const char* kConfigPath = "/api/ClientDownloads/Orbisk/config/x64";
// 64 hex characters mixing lower and upper case; the invalid cases below cut it, lengthen it or
// add a non-hex character.
const std::string kDigest = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";
// The expected detail report and failure messages, compared byte for byte with what OrbiskClient
// produces.
const std::string kRequestingDetail = "서버 설정을 요청하는 중입니다.";
const std::string kRequestFailed = "서버 설정을 가져오지 못했습니다.";
const std::string kUnreadable = "서버 설정 응답을 해석하지 못했습니다.";
const std::string kInvalid = "서버가 유효하지 않은 Orbisk 설정을 반환했습니다.";
const std::string kBadServerUrl = "Launcher 서버 주소가 올바르지 않습니다.";

// A valid configuration document; `members` is spliced in before the closing brace and must begin
// with a comma when not empty.
std::string Answer(const std::string& members) {
    return "{\"version\":\"1.2.3\",\"payloadUrl\":\"files/p.exe\",\"sha256\":\"" + kDigest + "\"" + members + "}";
}

// One call of GetConfigurationAsync: the result or the failure, and the detail reports made. The
// pointers that As and ServerFailure give live as long as the Outcome.
struct Outcome {
    std::optional<OrbiskConfiguration> configuration;
    std::exception_ptr failure;
    std::vector<std::string> details;
    // Records the thread each detail report ran on, to check that the reports run on the caller's
    // thread.
    std::vector<std::thread::id> detailThreads;
    double seconds = 0;

    // The failure as `Failure` (fails the test when it is another type).
    template <class Failure>
    const Failure* As() const {
        // FailureAs yields null when no failure was captured or it is of another type; the test is
        // then marked failed, but the caller still gets the null.
        const Failure* caught = FailureAs<Failure>(failure);
        if (caught == nullptr) {
            ADD_FAILURE() << "expected another failure than: "
                          << (failure ? FailureFullText(failure) : std::string("(none)"));
        }
        return caught;
    }

    // An OrbiskServerException with `message` whose cause is a `Cause`.
    template <class Cause>
    const Cause* ServerFailure(const std::string& message) const {
        // A null here has already failed the test through As, so the caller only has to check the
        // returned pointer.
        const auto* server = As<OrbiskServerException>();
        if (server == nullptr) return nullptr;
        EXPECT_EQ(server->Message(), message);
        // The expected failure wraps the actual cause, which is looked for as its inner exception.
        const Cause* cause = FailureAs<Cause>(server->InnerException());
        if (cause == nullptr) ADD_FAILURE() << "unexpected cause: " << FailureFullText(failure);
        return cause;
    }
};

// The organization id defaults to empty and the architecture to x64, which gives the request path
// kConfigPath.
Outcome Request(HttpClient& client, const std::string& serverUrl, std::stop_token token = {},
                const std::string& organizationId = "", const std::string& architecture = "x64") {
    const LauncherOptions options(serverUrl, organizationId, architecture);
    Outcome outcome;
    // The whole call, including the detail reports, is timed for the tests that bound its
    // duration.
    outcome.seconds = SecondsOf([&] {
        // FailureOf captures whatever the call throws, so `configuration` stays empty whenever
        // `failure` is set.
        outcome.failure = FailureOf([&] {
            outcome.configuration =
                OrbiskClient::GetConfigurationAsync(client, options, token, [&outcome](const std::string& detail) {
                    outcome.details.push_back(detail);
                    outcome.detailThreads.push_back(std::this_thread::get_id());
                });
        });
    });
    return outcome;
}

}  // namespace

TEST(ConfigurationRequest, SuccessReturnsTheMergedConfigurationAfterOneDetailReport) {
    LoopbackServer server;
    server.Handle(
        "/api/ClientDownloads/Orbisk/config/ARM64",
        LoopbackServer::StaticBody(
            200,
            Answer(R"(,"serverUrl":"https://other.example/ ","organizationId":"answer-org","extra":[1,{"a":null}])"),
            {{"Content-Type", "application/json; charset=iso-8859-1"}}));
    HttpClient client;
    // The server URL's last segment and query go; the architecture is sent as written.
    const Outcome outcome = Request(client, server.Url("/app?tenant=7"), {}, "", "ARM64");
    // The charset in the Content-Type and the unknown "extra" member must not stop the document
    // from being read.
    ASSERT_FALSE(outcome.failure) << FailureFullText(outcome.failure);
    // The answer's server URL is kept as sent, trailing space included, and, with no organization
    // id of its own, the launcher takes the answer's.
    EXPECT_EQ(*outcome.configuration,
              OrbiskConfiguration("1.2.3", "files/p.exe", kDigest, "https://other.example/ ", "answer-org"));
    EXPECT_EQ(outcome.details, std::vector<std::string>{kRequestingDetail});
    // The single report ran on this thread, so the callback is called synchronously by the
    // caller's thread.
    EXPECT_EQ(outcome.detailThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
    const std::vector<LoopbackRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/ClientDownloads/Orbisk/config/ARM64");

    // The launcher's own organisation id wins; a blank server URL in the answer gives the launcher's.
    server.Handle(kConfigPath,
                  LoopbackServer::StaticBody(200, Answer(R"(,"serverUrl":"  ","organizationId":"answer-org")")));
    // The same path is replaced with a new answer; the launcher's own organization id is passed
    // this time.
    const Outcome own = Request(client, server.Url(), {}, "launcher-org");
    ASSERT_FALSE(own.failure) << FailureFullText(own.failure);
    // "  " counts as blank, so the launcher's server URL, server.Url(), replaces it, and
    // "launcher-org" beats "answer-org".
    EXPECT_EQ(*own.configuration, OrbiskConfiguration("1.2.3", "files/p.exe", kDigest, server.Url(), "launcher-org"));
}

TEST(ConfigurationRequest, StatusOutsideTheSuccessRangeIsARequestFailureAfterTheDetailReport) {
    LoopbackServer server;
    HttpClient client;
    for (const int status : {404, 500}) {
        // A valid body with a failing status: the status check must fail before the body is
        // considered.
        server.Handle(kConfigPath, LoopbackServer::StaticBody(status, Answer("")));
        const Outcome outcome = Request(client, server.Url());
        const auto* cause = outcome.ServerFailure<HttpRequestException>(kRequestFailed);
        ASSERT_NE(cause, nullptr);
        EXPECT_EQ(cause->StatusCode(), status);
        // The detail report comes before the request, so it is made even though the request fails.
        EXPECT_EQ(outcome.details, std::vector<std::string>{kRequestingDetail});

        const std::string fullText = FailureFullText(outcome.failure);
        // The full text starts with the wrapper's type name and message, and then also names the
        // inner exception type and the status.
        EXPECT_TRUE(fullText.starts_with("Tavelin.Orbisk.Launcher.OrbiskServerException: " + kRequestFailed))
            << fullText;
        EXPECT_NE(fullText.find("Tavelin.Orbisk.Launcher.HttpRequestException: "), std::string::npos) << fullText;
        EXPECT_NE(fullText.find(std::to_string(status)), std::string::npos) << fullText;
    }
}

TEST(ConfigurationRequest, BodiesThatAreNotAConfigurationDocumentCannotBeRead) {
    LoopbackServer server;
    HttpClient client;
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    // Each case has a body that is not a readable configuration document: empty with 204 or with
    // 200, HTML, the first 20 characters of a valid document, an array, or a number where a string
    // is expected.
    for (const Case& c : {Case{"204", 204, ""}, Case{"empty 200", 200, ""}, Case{"not JSON", 200, "<html>ok</html>"},
                          Case{"truncated JSON", 200, Answer("").substr(0, 20)}, Case{"an array", 200, "[]"},
                          Case{"a number for a text", 200, R"({"version":1})"}}) {
        SCOPED_TRACE(c.name);
        server.Handle(kConfigPath, LoopbackServer::StaticBody(c.status, c.body));
        const Outcome outcome = Request(client, server.Url());
        // All of these give the same message, with a JsonReadException as the inner cause.
        EXPECT_NE(outcome.ServerFailure<JsonReadException>(kUnreadable), nullptr);
    }
}

TEST(ConfigurationRequest, AnAnswerWithoutEndCannotBeReadAndFailsBeforeTheTimeout) {
    LoopbackServer server;
    server.Handle(kConfigPath, [](LoopbackConnection& c) {
        c.CloseAfterResponse();
        c.SendHead(200, {{"Connection", "close"}});
        const std::string newlines(65536, '\n');
        // Newlines, which are JSON whitespace, are sent with no end, so a parser would never see
        // the document finish; only the buffered body limit stops it.
        while (c.Send(newlines)) {
        }
    });
    HttpClient client;
    const Outcome outcome = Request(client, server.Url());
    // The size failure is reported as an unreadable answer rather than as a failed request.
    EXPECT_NE(outcome.ServerFailure<ResponseTooLargeException>(kUnreadable), nullptr);
    // Well under the 45-second default timeout, so the size limit fired first.
    EXPECT_LT(outcome.seconds, 10.0);
}

TEST(ConfigurationRequest, InvalidConfigurationsFailWithTheGenericInvalidDataCause) {
    LoopbackServer server;
    HttpClient client;
    // Valid payloadUrl and sha256 members, shared by the cases that vary only the version.
    const std::string valid = "\"payloadUrl\":\"p.exe\",\"sha256\":\"" + kDigest + "\"";
    // Cases in order: not an object, empty, no version, blank version, "." and "..", a slash, a
    // backslash (the JSON text "1\\2" reads as 1\2), a colon, blank payloadUrl, sha256 missing or
    // null, 63 digest characters, 65, and 64 with a non-hex "g".
    const std::vector<std::string> bodies = {
        std::string("null"),
        "{}",
        "{" + valid + "}",
        R"({"version":"   ",)" + valid + "}",
        R"({"version":".",)" + valid + "}",
        R"({"version":"..",)" + valid + "}",
        R"({"version":"1/2",)" + valid + "}",
        R"({"version":"1\\2",)" + valid + "}",
        R"({"version":"C:1",)" + valid + "}",
        R"({"version":"1","payloadUrl":" ","sha256":")" + kDigest + "\"}",
        R"({"version":"1","payloadUrl":"p"})",
        R"({"version":"1","payloadUrl":"p","sha256":null})",
        R"({"version":"1","payloadUrl":"p","sha256":")" + kDigest.substr(1) + "\"}",
        R"({"version":"1","payloadUrl":"p","sha256":")" + kDigest + "0\"}",
        R"({"version":"1","payloadUrl":"p","sha256":")" + kDigest.substr(1) + "g\"}"};
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        server.Handle(kConfigPath, LoopbackServer::StaticBody(200, body));
        const Outcome outcome = Request(client, server.Url());
        const auto* cause = outcome.ServerFailure<InvalidDataException>(kInvalid);
        ASSERT_NE(cause, nullptr);
        // Every invalid configuration gives the same generic cause message, whatever the specific
        // rule it broke.
        EXPECT_EQ(cause->Message(), "Found invalid data while decoding.");
    }
    // A digest in capitals or mixed case is valid and keeps its case.
    server.Handle(kConfigPath,
                  LoopbackServer::StaticBody(200, R"({"version":"1.0.0","payloadUrl":"p","sha256":")" +
                                                      std::string(32, 'A') + std::string(32, 'b') + "\"}"));
    const Outcome outcome = Request(client, server.Url());
    ASSERT_TRUE(outcome.configuration.has_value()) << FailureFullText(outcome.failure);
    // The digest comes back exactly as sent, with its case unchanged.
    EXPECT_EQ(outcome.configuration->Sha256(), std::string(32, 'A') + std::string(32, 'b'));
}

TEST(ConfigurationRequest, RequestTimeoutIsARequestFailureWhileTheRunIsNotCancelled) {
    LoopbackServer server;
    // The configuration path behind a /silent prefix; the server URL "/silent/x" below loses its
    // last segment and keeps the prefix.
    server.Handle("/silent/api/ClientDownloads/Orbisk/config/x64", [](LoopbackConnection& c) { c.WaitForStop(); });
    server.Handle("/slow/api/ClientDownloads/Orbisk/config/x64", [](LoopbackConnection& c) {
        const std::string body = Answer("");
        c.SendHead(200, {{"Content-Length", std::to_string(body.size())}});
        // The roughly 122-byte answer goes out 4 bytes every 100 ms, about three seconds in all,
        // twice the 1.5-second timeout.
        c.SendSlowly(body, 4, 100ms);  // far longer than the timeout, though bytes keep coming
    });
    HttpClient client(1500ms);
    for (const char* path : {"/silent/x", "/slow/x"}) {
        SCOPED_TRACE(path);
        const Outcome outcome = Request(client, server.Url(path));
        // Both a silent server and a body that keeps trickling give a timeout, wrapped as a failed
        // request.
        EXPECT_NE(outcome.ServerFailure<RequestTimeoutException>(kRequestFailed), nullptr);
        EXPECT_EQ(outcome.details, std::vector<std::string>{kRequestingDetail});
        // At least the 1.5-second timeout, with a little slack, and well short of a hang.
        EXPECT_GE(outcome.seconds, 1.4);
        EXPECT_LT(outcome.seconds, 10.0);
    }
}

TEST(ConfigurationRequest, CancellationPassesThroughUnwrapped) {
    LoopbackServer server;
    server.Handle(kConfigPath, [](LoopbackConnection& c) { c.WaitForStop(); });
    HttpClient client;
    {
        std::stop_source source;
        CancelLater cancel(source, 300ms);
        const Outcome outcome = Request(client, server.Url(), source.get_token());
        // The cancellation is thrown as is, not wrapped in OrbiskServerException as the timeout
        // above is.
        const auto* cancelled = outcome.As<OperationCanceledException>();
        ASSERT_NE(cancelled, nullptr);
        // The exception must not be a RequestTimeoutException, even if that type would also match.
        EXPECT_EQ(dynamic_cast<const RequestTimeoutException*>(cancelled), nullptr);
        EXPECT_LT(outcome.seconds, 2.0);
        EXPECT_EQ(outcome.details, std::vector<std::string>{kRequestingDetail});
    }
    {
        // Cancelled before the call: the detail report is still made, nothing is sent.
        LoopbackServer quiet;
        quiet.Handle(kConfigPath, LoopbackServer::StaticBody(200, Answer("")));
        std::stop_source source;
        source.request_stop();
        const Outcome outcome = Request(client, quiet.Url(), source.get_token());
        EXPECT_NE(outcome.As<OperationCanceledException>(), nullptr);
        EXPECT_EQ(outcome.details, std::vector<std::string>{kRequestingDetail});
        // No request reaches this server within 200 ms.
        EXPECT_FALSE(quiet.WaitForRequests(1, 200ms));
    }
}

TEST(ConfigurationRequest, ServerUrlThatIsNotHttpSendsNothingAndReportsNothing) {
    LoopbackServer server;
    server.Handle(kConfigPath, LoopbackServer::StaticBody(200, Answer("")));
    HttpClient client;
    const std::string hostAndPort = "127.0.0.1:" + std::to_string(server.Port());
    for (const std::string& url :
         {"ftp://" + hostAndPort, "file://" + hostAndPort, hostAndPort, std::string("localhost"), std::string("")}) {
        SCOPED_TRACE(url);
        const Outcome outcome = Request(client, url);
        const auto* cause = outcome.ServerFailure<UriFormatException>(kBadServerUrl);
        ASSERT_NE(cause, nullptr);
        // The rejected URL is exactly the cause's message.
        EXPECT_EQ(cause->Message(), url);
        // The URL is checked before the detail report, so no report is made for any of these.
        EXPECT_TRUE(outcome.details.empty());
    }
    // In capitals the scheme passes.
    const Outcome capitals = Request(client, "HTTP://" + hostAndPort);
    EXPECT_TRUE(capitals.configuration.has_value()) << FailureFullText(capitals.failure);
    // Only this last call reached the server; none of the rejected URLs produced a request.
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(ConfigurationRequest, FailureOfTheDetailReportPassesUnwrappedAndNothingIsSent) {
    LoopbackServer server;
    server.Handle(kConfigPath, LoopbackServer::StaticBody(200, Answer("")));
    HttpClient client;
    const LauncherOptions options(server.Url(), "", "x64");
    EXPECT_THROW(OrbiskClient::GetConfigurationAsync(
                     client, options, {}, [](const std::string&) { throw InvalidOperationException("report failed"); }),
                 InvalidOperationException);
    // The report comes before the request, so its failure means nothing is ever sent.
    EXPECT_FALSE(server.WaitForRequests(1, 200ms));
}

TEST(ConfigurationRequest, RefusedConnectionIsARequestFailure) {
    HttpClient client;
    // Nothing listens on this port, so the connection is refused and no status is ever received.
    const Outcome outcome = Request(client, "http://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()));
    const auto* cause = outcome.ServerFailure<HttpRequestException>(kRequestFailed);
    ASSERT_NE(cause, nullptr);
    EXPECT_FALSE(cause->StatusCode().has_value());
    EXPECT_EQ(outcome.details, std::vector<std::string>{kRequestingDetail});
}

// An HTTPS server with a self-signed certificate (started by the ctest fixture): certificate
// validation is on, so the request fails.
TEST(ConfigurationRequest, SelfSignedCertificateIsARequestFailure) {
#ifdef ORBISK_TLS_PORT_FILE
    // The fixture writes the TLS server's port to this file; without the file the test is skipped.
    std::ifstream portFile(ORBISK_TLS_PORT_FILE);
    int port = 0;
    if (!(portFile >> port)) GTEST_SKIP() << "no TLS test server (run through ctest)";
    // Something must listen there, or a refused connection would pass for a refused certificate.
    {
        // Winsock must be started before socket can be called here, and every WSAStartup is paired
        // with a WSACleanup.
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(port));
        // A failed connect is recorded as a test failure, but the request below still runs.
        EXPECT_EQ(connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "TLS server not up";
        closesocket(probe);
        WSACleanup();
    }
    HttpClient client;
    // The certificate is rejected, so the request fails without any HTTP status.
    const Outcome outcome = Request(client, "https://127.0.0.1:" + std::to_string(port));
    const auto* cause = outcome.ServerFailure<HttpRequestException>(kRequestFailed);
    ASSERT_NE(cause, nullptr);
    EXPECT_FALSE(cause->StatusCode().has_value());
    // The WinHTTP error is named in the message, which is also printed so the run shows which
    // error the platform gave.
    EXPECT_NE(cause->Message().find("WinHTTP error"), std::string::npos) << cause->Message();
    std::cout << "self-signed certificate: " << cause->Message() << "\n";
#else
    // Without ORBISK_TLS_PORT_FILE in the build there is no port to connect to, so the test is
    // skipped.
    GTEST_SKIP() << "built without the TLS test server";
#endif
}
