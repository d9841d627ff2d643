// Whole preparation runs under Wine: the real flow, HTTP client, cache, download and payload start,
// against the loopback server and the stand-in payload, with a recording window port. Each test is
// one row of the outcome table, or one of the races between Cancel, Retry and the flow.

#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "configuration/win_text.hpp"
#include "shell/preparation_flow_win.hpp"
#include "shell/program.hpp"
#include "tests/support/environment_win.hpp"
#include "tests/support/files.hpp"
#include "tests/support/folders_win.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/processes_win.hpp"
#include "tests/support/recording_window_port.hpp"
#include "tests/support/sha256_win.hpp"
#include "tests/support/timing.hpp"

using namespace Tavelin::Orbisk::Launcher;
using namespace Tavelin::Orbisk::Launcher::Testing;
using namespace std::chrono_literals;
using Call = RecordingWindowPort::Call;

namespace {

// Every configuration handler in these tests is registered under this path on the loopback server.
// The flow is given only the server's base URL, so this is where its configuration request must
// land for the handlers to answer it.
const std::string kConfigPath = "/api/ClientDownloads/Orbisk/config/x64";
const std::string kPayloadPath = "/files/payload.exe";

// The log with each entry's time stamp removed: what the run wrote, entry by entry.
std::string LogWithoutTimeStamps(const std::string& log) {
    // Matches a bracketed time stamp with seven fraction digits and a signed offset, either at the
    // very start of the log or just after a CRLF. The "$1" in the replacement puts the CRLF back,
    // so entries stay separated: "\r\n[<stamp>] Started payload." becomes "\r\nStarted payload.".
    // The regex is static, so it is compiled only once.
    static const std::regex stamp(R"((^|\r\n)\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}[+-]\d\d:\d\d\] )");
    return std::regex_replace(log, stamp, "$1");
}

// Replays the calls in order, so the last show or hide decides the result. For example, ShowRetry,
// HideRetry, ShowRetry gives true. A list with neither call gives false.
bool Visible(const std::vector<Call>& calls, Call show, Call hide) {
    bool visible = false;  // the window creates both buttons hidden
    for (Call call : calls) {
        if (call == show) visible = true;
        if (call == hide) visible = false;
    }
    return visible;
}

// Program::CommandLine is pointed at TestCommandLine, which returns a copy of this global. A test
// or a row's arrange can therefore change the arguments any time before the run reads them;
// InvalidServerUrl replaces element 2, the server URL.
std::vector<std::string> gArguments;
std::vector<std::string> TestCommandLine() { return gArguments; }

class PreparationFlow : public testing::Test {
public:
    // One port for the whole process, shared by every test; SetUp clears its calls and its hook
    // before each test.
    static RecordingWindowPort& Port() {
        static auto* port = new RecordingWindowPort();  // outlives every worker
        return *port;
    }

    static void SetUpTestSuite() {
        Program::InitializeShellState();
        Program::Window = &Port();
        Program::CommandLine = TestCommandLine;
        payloadBytes_ = new std::string(ReadWholeFile(OwnFolder() / L"test_payload.exe"));
    }

    void SetUp() override {
        ASSERT_FALSE(payloadBytes_->empty());
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // A plain folder name, unique per test, so that no test finds another's cached payload.
        version_ = std::string(info->name()) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(GetTickCount64());
        // Parameterised test names hold '/' (for example "EndInTheirRow/InvalidServerUrl"), which
        // would nest folders. Replacing every non-alphanumeric character keeps the version a
        // single folder name.
        for (char& c : version_) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
        }
        folder_.emplace("orbisk-flow-" + version_ + "-");
        // Each test logs to its own folder, so Log() sees only this test's entries, and a test
        // with no run finds no log file at all.
        Program::LogPath = FromWide((folder_->Path() / L"launcher.log").wstring());
        record_ = folder_->Path() / L"payload.record.json";
        recordTo_.Set(record_.wstring());
        // The default behaviour is exit code 0 at once; tests that need a running payload override
        // it before the run.
        SetPayloadBehaviour(0, 0);
        Port().Clear();
        // A hook left by an earlier test would capture that test's locals, so it is dropped before
        // anything can call the port.
        Port().DuringCall = nullptr;
        // The served digest is that of the real payload bytes, which makes the default setup the
        // happy path; each failure row replaces just one piece of it.
        ServeConfiguration(Configuration(Sha256Hex(*payloadBytes_)));
        ServePayload(*payloadBytes_);
        // Element 0 stands for the program and is not an option; index 2 is the server URL that
        // InvalidServerUrl overwrites.
        gArguments = {"OrbiskLauncher.exe", "--server", server_.Url(), "--org-id", "org-1"};
    }

    void TearDown() override {
        // The stall timing is reset before the assertion, because a failed ASSERT returns from
        // TearDown and would otherwise leave shortened durations to the next test.
        Program::RunStallTiming = {};
        ASSERT_EQ(Program::PreparingFlag.load(), 0) << "a run is still active";
        Port().DuringCall = nullptr;
        // Only PayloadRecord sets startedPayload_, so a payload that was told to keep running for
        // 20000 ms is ended here instead of outliving its test.
        if (startedPayload_) EndProcess(startedPayload_);
        server_.Stop();
        folder_.reset();
    }

    // The version is the test's own, which keeps the cache folder per test. The URL is relative to
    // the server by default, and the row PayloadUrlIsNoAddress passes a malformed one.
    std::string Configuration(const std::string& digest, const std::string& payloadUrl = kPayloadPath) const {
        return nlohmann::json{{"version", version_}, {"payloadUrl", payloadUrl}, {"sha256", digest}}.dump();
    }
    void ServeConfiguration(std::string body, int status = 200) {
        server_.Handle(kConfigPath,
                       LoopbackServer::StaticBody(status, std::move(body), {{"Content-Type", "application/json"}}));
    }
    void ServePayload(std::string bytes, int status = 200) {
        server_.Handle(kPayloadPath, LoopbackServer::StaticBody(status, std::move(bytes)));
    }
    // What the stand-in payload does once started (see test_payload_win.cpp).
    void SetPayloadBehaviour(unsigned exitCode, int runMilliseconds) const {
        // Both values go into environment variables that the launcher passes through to the
        // payload, since its command line cannot carry them.
        exitCode_.Set(std::to_wstring(exitCode));
        runFor_.Set(std::to_wstring(runMilliseconds));
    }

    // The folder the tests expect the flow to cache into: the local application data folder, then
    // Tavelin, Orbisk, win-x64 and the version. Tests look for Kaldero_Desktop.exe here.
    std::filesystem::path CacheFolder() const {
        return std::filesystem::path(ToWide(Program::LocalApplicationDataFolder())) / L"Tavelin" / L"Orbisk" /
               L"win-x64" / ToWide(version_);
    }

    static bool WaitForEnd(std::chrono::milliseconds timeout = 60s) {
        // PreparingFlag returns to 0 only once the run, including its clean-up, is over, so
        // waiting on it waits for the whole run.
        return WaitUntil([] { return Program::PreparingFlag.load() == 0; }, timeout);
    }
    // One whole run, from the window's StartMessage to the clean-up.
    void RunToEnd() {
        // BeginPrepare returns before the run ends, as the cancel tests rely on, so the run is
        // awaited here.
        Program::BeginPrepare();
        ASSERT_TRUE(WaitForEnd()) << "the run did not end";
    }

    // The file is read afresh on each call, so waiting on LogContains sees entries as they are
    // written.
    std::string Log() const { return LogWithoutTimeStamps(ReadWholeFile(ToWide(Program::LogPath))); }
    bool LogContains(const std::string& text) const { return Log().find(text) != std::string::npos; }

    // What the window shows once every post has been handled.
    RecordingWindowPort::Labels Shown() {
        // Handles the posts the flow queued and takes the labels after the last one. With no
        // posts, empty labels are returned.
        const auto shown = Port().HandlePosts();
        return shown.empty() ? RecordingWindowPort::Labels{} : shown.back();
    }

    nlohmann::json PayloadRecord() {
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(record_); }));
        auto record = nlohmann::json::parse(ReadWholeFile(record_));
        // Remembered so that TearDown ends the payload and tests can compare it with the logged
        // PID.
        startedPayload_ = record["processId"].get<DWORD>();
        return record;
    }

    // The common end of a failure or a cancel: Retry visible, Cancel hidden, no close request, and
    // no run still marked active.
    void ExpectEndedWithRetry() {
        const auto calls = Port().Calls();
        EXPECT_TRUE(Visible(calls, Call::ShowRetry, Call::HideRetry));
        EXPECT_FALSE(Visible(calls, Call::ShowCancel, Call::HideCancel));
        EXPECT_EQ(Port().Count(Call::Close), 0u);
        EXPECT_EQ(Program::PreparingFlag.load(), 0);
    }

    // Every failure detail ends with this line naming the log file, which is what EndInTheirRow
    // and PayloadExitsAtOnce compare with.
    std::string LogSuffix() const { return "\n로그: " + Program::LogPath; }

    // Read once per suite and shared by the tests, including the rows' arrange lambdas.
    static inline std::string* payloadBytes_ = nullptr;
    LoopbackServer server_;
    std::string version_;
    std::optional<TemporaryFolder> folder_;
    std::filesystem::path record_;
    const ScopedEnvironment recordTo_{L"ORBISK_TEST_PAYLOAD_RECORD"};
    const ScopedEnvironment exitCode_{L"ORBISK_TEST_PAYLOAD_EXIT_CODE"};
    const ScopedEnvironment runFor_{L"ORBISK_TEST_PAYLOAD_RUN_MS"};
    // 0 while no payload record has been read in this test.
    DWORD startedPayload_ = 0;
};

// --------------------------------------------------------------------------- failure rows

struct FailureRow {
    // Becomes the test's name through the generator below and is what PrintTo prints.
    const char* name;
    // Changes the happy path into the failure; gets the fixture.
    std::function<void(PreparationFlow&)> arrange;
    std::string logStart;  // the one entry of the run begins with this
    bool exactLog;         // ... and is exactly this
    std::string title;
    std::string message;  // the detail before "\n로그: "
};

// Lets googletest print a row by its name instead of dumping its bytes.
void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

}  // namespace

// A separate suite, so that each FailureRow runs as its own test on the full fixture.
class PreparationFailures : public PreparationFlow, public testing::WithParamInterface<FailureRow> {};

namespace {

// The message of the failure that the run's one entry logs: after "<type>: ", up to its cause.
std::string LoggedMessage(const std::string& log) {
    // Skips the log's leading label by finding the first full type name. The message starts after
    // the ": " that follows it and ends at the first inner-exception marker or CRLF. For example,
    // "Launcher failed: Tavelin.Orbisk.Launcher.Win32Exception: X\r\n" gives "X".
    const auto type = log.find("Tavelin.Orbisk.Launcher.");
    const auto start = log.find(": ", type) + 2;
    const auto end = std::min(log.find("\n ---> ", start), log.find("\r\n", start));
    return log.substr(start, end - start);
}

}  // namespace

TEST_P(PreparationFailures, EndInTheirRow) {
    const FailureRow& row = GetParam();
    // The arrange runs after SetUp, so it changes only one part of an otherwise happy setup.
    row.arrange(*this);
    RunToEnd();

    const std::string log = Log();
    // rfind at position 0 is a starts-with test.
    EXPECT_EQ(log.rfind(row.logStart, 0), 0u) << log;
    // The first CRLF must be the last two characters. For "A\r\n", size 3 minus 2 equals find's 1,
    // so the log holds one entry. Inner exceptions joined with "\n ---> " stay inside that entry.
    EXPECT_EQ(log.size() - 2, log.find("\r\n")) << "one entry only:\n" << log;
    if (row.exactLog) {
        EXPECT_EQ(log, row.logStart + "\r\n");
    }

    const auto shown = Shown();
    EXPECT_EQ(shown.Status, row.title);
    // A system failure's message is the system's own text.
    const std::string message = row.message.empty() ? LoggedMessage(log) : row.message;
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(shown.Detail, message + LogSuffix());
    // A failure resets the progress bar to 0.
    EXPECT_EQ(Port().Bar(), 0);
    ExpectEndedWithRetry();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, PreparationFailures,
    testing::Values(
        FailureRow{.name = "InvalidServerUrl",
                   .arrange = [](PreparationFlow&) { gArguments[2] = "ftp://127.0.0.1"; },
                   .logStart = "Server connection failed: Tavelin.Orbisk.Launcher.OrbiskServerException: "
                               "Launcher 서버 주소가 올바르지 않습니다.\n ---> Tavelin.Orbisk.Launcher.UriFormatException: "
                               "ftp://127.0.0.1",
                   .exactLog = true,
                   .title = "서버 연결 실패",
                   .message = "Launcher 서버 주소가 올바르지 않습니다."},
        FailureRow{.name = "ServerAnswers500",
                   .arrange = [](PreparationFlow& f) { f.ServeConfiguration("oops", 500); },
                   .logStart = "Server connection failed: Tavelin.Orbisk.Launcher.OrbiskServerException: "
                               "서버 설정을 가져오지 못했습니다.\n ---> Tavelin.Orbisk.Launcher.HttpRequestException: ",
                   .exactLog = false,
                   .title = "서버 연결 실패",
                   .message = "서버 설정을 가져오지 못했습니다."},
        FailureRow{.name = "AnswerIsNotJson",
                   .arrange = [](PreparationFlow& f) { f.ServeConfiguration("<html>"); },
                   .logStart = "Server connection failed: Tavelin.Orbisk.Launcher.OrbiskServerException: "
                               "서버 설정 응답을 해석하지 못했습니다.\n ---> Tavelin.Orbisk.Launcher.JsonReadException: ",
                   .exactLog = false,
                   .title = "서버 연결 실패",
                   .message = "서버 설정 응답을 해석하지 못했습니다."},
        FailureRow{.name = "AnswerHasNoDigest",
                   .arrange = [](PreparationFlow& f) { f.ServeConfiguration(R"({"version":"1","payloadUrl":"/p"})"); },
                   .logStart = "Server connection failed: Tavelin.Orbisk.Launcher.OrbiskServerException: "
                               "서버가 유효하지 않은 Orbisk 설정을 반환했습니다.\n ---> "
                               "Tavelin.Orbisk.Launcher.InvalidDataException: Found invalid data while decoding.",
                   .exactLog = true,
                   .title = "서버 연결 실패",
                   .message = "서버가 유효하지 않은 Orbisk 설정을 반환했습니다."},
        FailureRow{.name = "DownloadAnswers404",
                   .arrange = [](PreparationFlow& f) { f.ServePayload("gone", 404); },
                   .logStart = "Payload preparation failed: Tavelin.Orbisk.Launcher.OrbiskPayloadException: "
                               "필요한 파일을 다운로드하거나 캐시하지 못했습니다.\n ---> "
                               "Tavelin.Orbisk.Launcher.HttpRequestException: ",
                   .exactLog = false,
                   .title = "파일 준비 실패",
                   .message = "필요한 파일을 다운로드하거나 캐시하지 못했습니다."},
        FailureRow{.name = "DownloadHasAnotherDigest",
                   .arrange = [](PreparationFlow& f) { f.ServePayload("other bytes"); },
                   .logStart = "Payload preparation failed: Tavelin.Orbisk.Launcher.OrbiskPayloadException: "
                               "다운로드한 본체의 SHA-256 검증에 실패했습니다.",
                   .exactLog = true,
                   .title = "파일 준비 실패",
                   .message = "다운로드한 본체의 SHA-256 검증에 실패했습니다."},
        FailureRow{.name = "PayloadIsNoProgram",
                   .arrange =
                       [](PreparationFlow& f) {
                           // The digest matches these bytes, so the download passes its check. The
                           // failure then comes from starting a file that is not a program, as a
                           // Win32Exception with the system's text.
                           const std::string bytes = "this is not a Windows program";
                           f.ServeConfiguration(f.Configuration(Sha256Hex(bytes)));
                           f.ServePayload(bytes);
                       },
                   .logStart = "Launcher failed: Tavelin.Orbisk.Launcher.Win32Exception: ",
                   .exactLog = false,
                   .title = "파일 준비 실패",
                   .message = ""},
        FailureRow{.name = "VersionTooLongForACachePath",
                   .arrange =
                       [](PreparationFlow& f) {
                           // The version gains MAX_PATH characters, so the cache path built from
                           // it exceeds MAX_PATH. The configuration is served again because it
                           // embeds version_ when built.
                           f.version_ += std::string(MAX_PATH, 'v');
                           f.ServeConfiguration(f.Configuration(Sha256Hex(*f.payloadBytes_)));
                       },
                   .logStart = "Launcher failed: Tavelin.Orbisk.Launcher.Win32Exception: ",
                   .exactLog = false,
                   .title = "파일 준비 실패",
                   .message = ""},
        FailureRow{.name = "CacheFolderCannotBeCreated",
                   .arrange =
                       [](PreparationFlow& f) {
                           // A plain file takes the place of the version folder, so the flow
                           // cannot create its cache folder there.
                           std::filesystem::create_directories(f.CacheFolder().parent_path());
                           std::ofstream(f.CacheFolder()) << "a file where the version folder belongs";
                       },
                   .logStart = "Launcher failed: Tavelin.Orbisk.Launcher.Win32Exception: ",
                   .exactLog = false,
                   .title = "파일 준비 실패",
                   .message = ""},
        FailureRow{.name = "TemporaryFileCannotBeCreated",
                   .arrange =
                       [](PreparationFlow& f) {
                           // Once the cache folder is made and looked into, a file takes its place.
                           PreparationFlow::Port().DuringCall = [&f,
                                                                 done = std::make_shared<std::atomic<bool>>(false)] {
                               {
                                   // DuringCall fires as the port is called, possibly on the
                                   // flow's thread, so the detail text is read under StatusLock.
                                   // The hook does nothing until the flow reports that it is
                                   // preparing the download.
                                   std::lock_guard lock(Program::StatusLock);
                                   if (Program::DetailText != "다운로드를 준비하는 중입니다.") return;
                               }
                               // The flag lives in a shared_ptr because the lambda may be copied
                               // into the std::function; exchange makes the swap happen only once.
                               if (done->exchange(true)) return;
                               // The folder already created by the flow is replaced by a file, so
                               // creating the temporary file inside it fails.
                               std::filesystem::remove_all(f.CacheFolder());
                               std::ofstream(f.CacheFolder()) << "a file where the version folder belongs";
                           };
                       },
                   .logStart = "Payload preparation failed: Tavelin.Orbisk.Launcher.OrbiskPayloadException: "
                               "필요한 파일을 다운로드하거나 캐시하지 못했습니다.\n ---> "
                               "Tavelin.Orbisk.Launcher.Win32Exception: ",
                   .exactLog = false,
                   .title = "파일 준비 실패",
                   .message = "필요한 파일을 다운로드하거나 캐시하지 못했습니다."},
        FailureRow{.name = "PayloadUrlIsNoAddress",
                   .arrange =
                       [](PreparationFlow& f) {
                           // Sixty-four characters is the length of a SHA-256 hex digest. The
                           // row's log start gives only the namespace, because the exception type
                           // is not fixed here.
                           f.ServeConfiguration(f.Configuration(std::string(64, 'A'), "http://[bad"));
                       },
                   .logStart = "Launcher failed: Tavelin.Orbisk.Launcher.",
                   .exactLog = false,
                   .title = "파일 준비 실패",
                   .message = ""}),
    [](const testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });
// clang-format on

// --------------------------------------------------------------------------- the payload starts

TEST_F(PreparationFlow, SuccessAsksTheWindowToCloseAndLeavesThePayloadRunning) {
    // The payload stays alive for 20000 ms, so it still runs when checked and is not seen as an
    // early exit.
    SetPayloadBehaviour(0, 20000);
    RunToEnd();

    const auto record = PayloadRecord();
    const std::string payloadPath = FromWide((CacheFolder() / L"Kaldero_Desktop.exe").wstring());
    // A successful run logs exactly one entry, with the PID from the payload's own record.
    EXPECT_EQ(Log(), "Started payload. PID=" + std::to_string(startedPayload_) + ", Path=" + payloadPath + "\r\n");
    // The launcher's --server value reaches the payload as --host, and the org id is passed
    // unchanged.
    EXPECT_EQ(record["arguments"], nlohmann::json({payloadPath, "--host", server_.Url(), "--org-id", "org-1"}));
    EXPECT_EQ(std::filesystem::path(ToWide(record["workingFolder"].get<std::string>())), CacheFolder());
    EXPECT_TRUE(ProcessRuns(startedPayload_));

    EXPECT_EQ(Shown(), (RecordingWindowPort::Labels{"서버 연결 중", "오르비스크 본체를 시작하는 중입니다."}));
    // The bar reaches 100 on success, while every failure row expects 0.
    EXPECT_EQ(Port().Bar(), 100);
    const auto calls = Port().Calls();
    EXPECT_FALSE(Visible(calls, Call::ShowRetry, Call::HideRetry));
    EXPECT_FALSE(Visible(calls, Call::ShowCancel, Call::HideCancel));
    // The close request comes before the clean-up hides Cancel.
    ASSERT_EQ(Port().Count(Call::Close), 1u);
    // The clean-up's HideCancel is the final call, and the close request comes just before it.
    EXPECT_EQ(calls.back(), Call::HideCancel);
    EXPECT_EQ(calls[calls.size() - 2], Call::Close);
}

struct EarlyExit {
    unsigned exitCode;
    std::string shown;
};

void PrintTo(const EarlyExit& exit, std::ostream* out) { *out << "exit code " << exit.shown; }

class PayloadExitsAtOnce : public PreparationFlow, public testing::WithParamInterface<EarlyExit> {};

// A payload that ends at once is a failure even with exit code 0.
TEST_P(PayloadExitsAtOnce, IsAFailureWithItsSignedExitCode) {
    SetPayloadBehaviour(GetParam().exitCode, 0);
    RunToEnd();

    const std::string payloadPath = FromWide((CacheFolder() / L"Kaldero_Desktop.exe").wstring());
    const auto record = PayloadRecord();
    const std::string log = Log();
    const std::string expectedStart =
        "Started payload. PID=" + std::to_string(startedPayload_) + ", Path=" + payloadPath +
        "\r\nPayload exited during startup. ExitCode=" + GetParam().shown + ", Path=" + payloadPath + "\r\n";
    EXPECT_EQ(log.substr(0, expectedStart.size()), expectedStart) << log;
    // What follows the two fixed entries; std::min keeps substr in range if the log is shorter.
    const std::string dump = log.substr(std::min(log.size(), expectedStart.size()));
    // Either an event-log dump or a note that it could not be read is accepted after the exit
    // entry.
    EXPECT_TRUE(dump.rfind("Recent Application event log:\r\n", 0) == 0 ||
                dump.rfind("Unable to read Windows Application event log: ", 0) == 0)
        << dump;

    EXPECT_EQ(Shown(), (RecordingWindowPort::Labels{"파일 준비 실패", "본체가 즉시 종료되었습니다. 종료 코드: " +
                                                                          GetParam().shown + LogSuffix()}));
    EXPECT_EQ(Port().Bar(), 0);
    ExpectEndedWithRetry();
}

// 0xC0000135 is 3221225781 unsigned; as a signed 32-bit value that is 3221225781 - 4294967296 =
// -1073741515.
INSTANTIATE_TEST_SUITE_P(ExitCodes, PayloadExitsAtOnce,
                         testing::Values(EarlyExit{0, "0"}, EarlyExit{0xC0000135u, "-1073741515"}));

// --------------------------------------------------------------------------- cancel

TEST_F(PreparationFlow, CancelDuringTheConfigurationRequestEndsTheRunAtOnce) {
    // The handler never answers and holds the connection until the server stops, so only Cancel
    // can end the request.
    server_.Handle(kConfigPath, [](LoopbackConnection& connection) { connection.WaitForStop(); });
    Program::BeginPrepare();
    // Waiting for the request makes the Cancel land while the request is in flight.
    ASSERT_TRUE(server_.WaitForRequests(1, 30s));

    const auto cancelled = std::chrono::steady_clock::now();
    Program::CancelPrepare();
    ASSERT_TRUE(WaitForEnd(10s));
    // Under 2s shows that Cancel cuts the request short instead of waiting for it to time out.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2s);

    EXPECT_EQ(Log(), "Orbisk preparation was cancelled by the user.\r\n");
    EXPECT_EQ(Shown(),
              (RecordingWindowPort::Labels{"준비 취소됨", "다시 시도할 수 있습니다. 로그: " + Program::LogPath}));
    EXPECT_EQ(Port().Bar(), 0);
    ExpectEndedWithRetry();
}

TEST_F(PreparationFlow, CancelDuringTheDownloadLeavesNoTemporaryFile) {
    server_.Handle(kPayloadPath, [this](LoopbackConnection& connection) {
        connection.SendHead(200, {{"Content-Length", std::to_string(payloadBytes_->size())}});
        // 4096 bytes every 200ms keeps the download going long enough for the test to see its
        // temporary file.
        connection.SendSlowly(*payloadBytes_, 4096, 200ms);
    });
    Program::BeginPrepare();
    ASSERT_TRUE(WaitUntil([&] {
        // The error code is ignored because the cache folder may not exist yet while the flow
        // starts.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(CacheFolder(), ignored)) {
            if (entry.path().extension() == L".tmp") return true;
        }
        return false;
    }));
    Program::CancelPrepare();
    ASSERT_TRUE(WaitForEnd(10s));

    EXPECT_EQ(Log(), "Orbisk preparation was cancelled by the user.\r\n");
    // Any entry left, temporary or final, is a failure; the folder itself must exist, since this
    // iterator throws otherwise.
    for (const auto& entry : std::filesystem::directory_iterator(CacheFolder())) {
        ADD_FAILURE() << "left in the cache: " << entry.path();
    }
    ExpectEndedWithRetry();
}

TEST_F(PreparationFlow, CancelAfterTheHeadersBeforeAnyBodyLeavesNoTemporaryFile) {
    std::atomic<bool> headersSent{false};
    server_.Handle(kPayloadPath, [&](LoopbackConnection& connection) {
        connection.SendHead(200, {{"Content-Length", std::to_string(payloadBytes_->size())}});
        headersSent = true;
        connection.WaitForStop();
    });
    Program::BeginPrepare();
    ASSERT_TRUE(WaitUntil([&] { return headersSent.load(); }));
    // The existing comment's pause lets the flow enter its body read before Cancel.
    std::this_thread::sleep_for(100ms);  // the download now waits for its first bytes
    const auto cancelled = std::chrono::steady_clock::now();
    Program::CancelPrepare();
    ASSERT_TRUE(WaitForEnd(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2s);

    EXPECT_EQ(Log(), "Orbisk preparation was cancelled by the user.\r\n");
    for (const auto& entry : std::filesystem::directory_iterator(CacheFolder())) {
        ADD_FAILURE() << "left in the cache: " << entry.path();
    }
    EXPECT_EQ(Shown().Status, "준비 취소됨");
    ExpectEndedWithRetry();
}

// Past the last read the download no longer looks at the token: a Cancel during the digest check
// still leaves the verified file in the cache, and the flow ends with the cancellation before
// anything is started. The payload is padded so that its check takes a while; the test cancels
// once the temporary file has been closed (until then it cannot be opened beside its writer).
TEST_F(PreparationFlow, CancelDuringTheDigestCheckStillCachesThePayloadAndStartsNothing) {
    // 48 << 20 is 50331648 zero bytes appended, enough to make the digest check take a while.
    const std::string padded = *payloadBytes_ + std::string(48 << 20, '\0');
    ServeConfiguration(Configuration(Sha256Hex(padded)));
    ServePayload(padded);
    std::atomic<bool> lastChunk{false};
    // Reads the status under StatusLock on each port call and marks the moment the download
    // reports 100.
    Port().DuringCall = [&lastChunk] {
        std::lock_guard lock(Program::StatusLock);
        if (Program::StatusText == "필요한 파일 다운로드 중" && Program::PendingProgress == 100) lastChunk = true;
    };
    Program::BeginPrepare();
    ASSERT_TRUE(WaitUntil([&] { return lastChunk.load(); }));
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(CacheFolder(), ignored)) {
                if (entry.path().extension() != L".tmp") continue;
                // Opening with read sharing fails while the writer still holds the file. Success
                // means it was closed, and failure keeps the wait going.
                const HANDLE file = CreateFileW(entry.path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file == INVALID_HANDLE_VALUE) return false;
                CloseHandle(file);
                return true;
            }
            // If no temporary file is left, the final file must already be there.
            return std::filesystem::exists(CacheFolder() / L"Kaldero_Desktop.exe");
        },
        30s));
    Program::CancelPrepare();
    ASSERT_TRUE(WaitForEnd(30s));
    // Cleared before lastChunk, captured by reference, goes out of scope.
    Port().DuringCall = nullptr;

    EXPECT_EQ(Log(), "Orbisk preparation was cancelled by the user.\r\n");
    // The verified file stays at its full size, even though the run was cancelled.
    EXPECT_EQ(std::filesystem::file_size(CacheFolder() / L"Kaldero_Desktop.exe"), padded.size());
    for (const auto& entry : std::filesystem::directory_iterator(CacheFolder())) {
        EXPECT_EQ(entry.path().filename(), L"Kaldero_Desktop.exe");
    }
    // No record file means no payload was started.
    EXPECT_FALSE(std::filesystem::exists(record_)) << "a payload was started";
    ExpectEndedWithRetry();
}

// The stall monitor beside a whole run (its durations shortened): a run that stalls shows the
// stall once, and a Cancel afterwards still ends the run in its own row.
TEST_F(PreparationFlow, AStalledRunShowsTheStallOnceAndCancelStillEndsIt) {
    server_.Handle(kConfigPath, [](LoopbackConnection& connection) { connection.WaitForStop(); });
    // The shortened durations apply only between here and the reset right after the wait.
    Program::RunStallTiming = {20ms, 300ms, {}};
    Program::BeginPrepare();
    const bool stalled = WaitUntil([&] { return LogContains("진행이 30초 이상 없습니다."); }, 10s);
    // Reset before the assertion, so a failed wait does not leave short timing in place for the
    // rest of the run.
    Program::RunStallTiming = {};
    ASSERT_TRUE(stalled);
    const auto shown = Shown();
    EXPECT_EQ(shown.Status, "진행이 멈췄습니다.");
    EXPECT_EQ(shown.Detail, "현재 단계: 구성요소 확인 중. 진행이 30초 이상 없습니다. 로그: " + Program::LogPath);

    std::this_thread::sleep_for(500ms);  // no second notice
    Program::CancelPrepare();
    ASSERT_TRUE(WaitForEnd(10s));
    // The stall notice is logged once, and the cancellation follows as its own entry.
    EXPECT_EQ(Log(), "현재 단계: 구성요소 확인 중. 진행이 30초 이상 없습니다. 로그: " + Program::LogPath +
                         "\r\nOrbisk preparation was cancelled by the user.\r\n");
    EXPECT_EQ(Shown().Status, "준비 취소됨");
    ExpectEndedWithRetry();
}

TEST_F(PreparationFlow, CancelDuringTheWaitAfterTheStartLeavesThePayloadRunning) {
    SetPayloadBehaviour(0, 20000);
    Program::BeginPrepare();
    ASSERT_TRUE(WaitUntil([&] { return LogContains("Started payload."); }));
    Program::CancelPrepare();
    // The end comes within 2s because Cancel stops only the wait, not the payload.
    ASSERT_TRUE(WaitForEnd(2s));

    PayloadRecord();
    const std::string payloadPath = FromWide((CacheFolder() / L"Kaldero_Desktop.exe").wstring());
    EXPECT_EQ(Log(), "Started payload. PID=" + std::to_string(startedPayload_) + ", Path=" + payloadPath +
                         "\r\nOrbisk preparation was cancelled by the user.\r\n");
    // Cancel leaves the started payload running; TearDown ends it.
    EXPECT_TRUE(ProcessRuns(startedPayload_));
    EXPECT_EQ(Shown().Status, "준비 취소됨");
    ExpectEndedWithRetry();
}

TEST_F(PreparationFlow, CancelBeforeTheWorkItemRunsEndsWithTheCancellation) {
    Program::BeginPrepare();
    Program::CancelPrepare();
    ASSERT_TRUE(WaitForEnd(10s));
    EXPECT_EQ(Log(), "Orbisk preparation was cancelled by the user.\r\n");
    // The detail report, made before the request observes the token, may come after Cancel's post.
    const auto shown = Shown();
    // Either order of the two posts is accepted, as the existing comment explains.
    EXPECT_TRUE(shown.Status == "준비 취소됨" || shown.Detail == "서버 설정을 요청하는 중입니다.") << shown.Status;
    ExpectEndedWithRetry();
}

TEST_F(PreparationFlow, CancelWithoutAnActiveRunChangesNothing) {
    Program::CancelPrepare();
    // With no active run, Cancel neither touches the window nor creates a log file.
    EXPECT_TRUE(Port().Calls().empty());
    EXPECT_FALSE(std::filesystem::exists(ToWide(Program::LogPath)));
}

// --------------------------------------------------------------------------- retry

TEST_F(PreparationFlow, RetryWhileCancellingIsIgnoredAndRetryAfterTheCleanUpStartsAFreshRun) {
    server_.Handle(kConfigPath, [](LoopbackConnection& connection) { connection.WaitForStop(); });

    // Hold the flow in its clean-up (at the Cancel button's hiding) so that the run stays in
    // "cancelling" while Retry is pressed.
    const auto testThread = std::this_thread::get_id();
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool held = false;
    bool released = false;
    Port().DuringCall = [&] {
        // The hook ignores calls made on the test thread and any call other than HideCancel. On
        // the flow's thread it blocks until the test sets released, which keeps the run in its
        // clean-up.
        if (std::this_thread::get_id() == testThread || Port().Calls().back() != Call::HideCancel) return;
        std::unique_lock lock(gateLock);
        held = true;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return released; });
    };

    Program::BeginPrepare();
    ASSERT_TRUE(server_.WaitForRequests(1, 30s));
    // Kept so the test can later check that this first run's token was stopped and a new one made
    // for the next run.
    const std::stop_token firstToken = Program::PreparationCancellation.get_token();
    Program::CancelPrepare();
    {
        std::unique_lock lock(gateLock);
        ASSERT_TRUE(gateChanged.wait_for(lock, 10s, [&] { return held; }));
    }
    const auto callsWhileCancelling = Port().Calls().size();
    // PreparingFlag is still 1, so this BeginPrepare must neither call the port nor start
    // anything.
    Program::BeginPrepare();  // Retry while the flow unwinds
    EXPECT_EQ(Port().Calls().size(), callsWhileCancelling);
    EXPECT_EQ(Program::PreparingFlag.load(), 1);
    {
        std::lock_guard lock(gateLock);
        released = true;
    }
    gateChanged.notify_all();
    ASSERT_TRUE(WaitForEnd(10s));
    Port().DuringCall = nullptr;
    // One request shows that the ignored Retry did not reach the server.
    EXPECT_EQ(server_.RequestCount(), 1u);

    // Retry after the clean-up: a new run with a new source asks the server again.
    ServeConfiguration("not json");
    RunToEnd();
    EXPECT_EQ(server_.RequestCount(), 2u);
    EXPECT_TRUE(firstToken.stop_requested());
    EXPECT_FALSE(Program::PreparationCancellation.get_token().stop_requested());
    EXPECT_TRUE(LogContains("서버 설정 응답을 해석하지 못했습니다."));
}

TEST_F(PreparationFlow, RetryAfterAFailureThatCameAfterTheDownloadUsesTheCache) {
    SetPayloadBehaviour(3, 0);  // exits at once: the run fails after the download
    RunToEnd();
    ASSERT_TRUE(LogContains("Payload exited during startup. ExitCode=3"));
    // Counts only requests for the payload path; configuration requests are excluded.
    const auto downloads = [&] {
        std::size_t count = 0;
        for (const auto& request : server_.Requests()) count += request.Path() == kPayloadPath ? 1 : 0;
        return count;
    };
    EXPECT_EQ(downloads(), 1u);
    PayloadRecord();
    // Removed so the second PayloadRecord waits for the new payload's record instead of reading
    // the old one.
    std::filesystem::remove(record_);

    SetPayloadBehaviour(0, 20000);
    // Cleared so the Close count below covers only the second run.
    Port().Clear();
    RunToEnd();
    PayloadRecord();
    EXPECT_EQ(downloads(), 1u) << "the verified payload in the cache is used";
    // Three requests in all: the first run's configuration and payload, then the second run's
    // configuration.
    EXPECT_EQ(server_.RequestCount(), 3u) << "the configuration is asked for again";
    EXPECT_EQ(Port().Count(Call::Close), 1u);
}
