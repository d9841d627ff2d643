// End-to-end: the real OrbiskLauncher.exe under Wine against a loopback server, read and driven
// from outside through the window probe, as a user sees and presses the window.
//
// The launcher's log and cache lie in the Wine prefix's per-user folder, shared with the other
// test programs; each test uses a version of its own (its own cache folder) and reads only the
// log lines written after it began.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/command_line_quoting.hpp"
#include "configuration/win_text.hpp"
#include "tests/e2e/executable_image_win.hpp"
#include "tests/e2e/launcher_server_win.hpp"
#include "tests/e2e/screenshot_win.hpp"
#include "tests/e2e/window_probe_win.hpp"
#include "tests/support/environment_win.hpp"
#include "tests/support/files.hpp"
#include "tests/support/folders_win.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/processes_win.hpp"
#include "tests/support/timing.hpp"

namespace Tavelin::Orbisk::Launcher {
namespace {

using namespace std::chrono_literals;
using namespace Testing;
using Probe::WindowState;

constexpr char WindowTitle[] = "Tavelin 오르비스크";

// ------------------------------------------------------------------------------ the files ----

std::wstring LauncherExe() { return FullPath(OwnFolder() / ORBISK_E2E_LAUNCHER_RELATIVE).wstring(); }
std::wstring TestPayloadExe() { return (OwnFolder() / L"test_payload.exe").wstring(); }

std::string LogPath() { return FromWide((OrbiskFolder() / L"launcher.log").wstring()); }
std::wstring CacheFolder(const std::string& version) { return OrbiskCacheFolder(version).wstring(); }

std::uintmax_t LogSize() {
    std::error_code error;
    const auto size = std::filesystem::file_size(std::filesystem::path(ToWide(LogPath())), error);
    return error ? 0 : size;
}

std::string LogSince(std::uintmax_t offset) {
    const std::string text = ReadWholeFile(ToWide(LogPath()));
    return offset < text.size() ? text.substr(static_cast<size_t>(offset)) : std::string();
}

std::vector<std::wstring> TemporaryFiles(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\payload-*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do names.emplace_back(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// The window and the files of another process change at their own pace: polled every 20 ms.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return WaitUntil(condition, timeout, 20ms);
}

// ----------------------------------------------------------------------- the launcher -------

// One OrbiskLauncher.exe process of a test; ended by the test if it is still running at the end.
class LauncherProcess {
public:
    explicit LauncherProcess(const std::vector<std::string>& arguments, bool held = false) {
        std::wstring commandLine = ToWide(CommandLineQuoting::QuoteArgument(FromWide(LauncherExe())));
        for (const auto& argument : arguments)
            commandLine += L" " + ToWide(CommandLineQuoting::QuoteArgument(argument));
        if (held) {
            Probe::HeldStart start = Probe::StartHeldAtMessageLoop(commandLine, 20s);
            process_ = start.Process;
            heldState_ = start.State;
            holdFailure_ = start.Failure;
        } else {
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                &process_))
                ADD_FAILURE() << "cannot start OrbiskLauncher.exe: " << GetLastError();
        }
    }
    ~LauncherProcess() {
        if (process_.hProcess != nullptr) {
            if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, 5000);
            CloseHandle(process_.hProcess);
        }
        if (process_.hThread != nullptr) CloseHandle(process_.hThread);
    }
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;

    HWND Window(std::chrono::milliseconds timeout = 15s) const {
        return Probe::WaitForLauncherWindow(timeout, process_.dwProcessId);
    }
    // The exit code, or nullopt when the process still runs after `timeout`.
    std::optional<DWORD> WaitForExit(std::chrono::milliseconds timeout) const {
        if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }
    const std::optional<WindowState>& HeldState() const { return heldState_; }
    const std::string& HoldFailure() const { return holdFailure_; }

private:
    PROCESS_INFORMATION process_{};
    std::optional<WindowState> heldState_;
    std::string holdFailure_;
};

// Presses a button until the press takes (the window shows `until`): a run's clean-up shows
// Retry a moment before it lets a new run start, and a press in that moment is refused.
std::optional<WindowState> PressUntil(HWND window, int button, const std::function<bool(const WindowState&)>& until) {
    bool satisfied = false;
    std::optional<WindowState> state;
    for (int attempt = 0; attempt < 10 && !satisfied; ++attempt) {
        Probe::PressButton(window, button);
        state = Probe::WaitForState(window, until, 2s, &satisfied);
    }
    return state;
}

// ------------------------------------------------------------------------ the fixture -------

class LauncherEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        version_ = "e2e-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
        recordPath_ = (OwnFolder() / (ToWide(version_) + L".record.json")).wstring();
        // The payload inherits these through the launcher.
        recordTo_.Set(recordPath_);
        runFor_.Set(L"60000");
        logOffset_ = LogSize();
    }
    void TearDown() override {
        if (const auto record = Record()) EndProcess((*record)["processId"].get<DWORD>());
        DeleteFileW(recordPath_.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(CacheFolder(version_)), ignored);
    }

    PayloadServing Serving() const {
        static const std::string payload = ReadFileOrThrow(TestPayloadExe());
        PayloadServing serving;
        serving.Version = version_;
        serving.Bytes = payload;
        return serving;
    }

    std::optional<nlohmann::json> Record() const {
        std::ifstream file(std::filesystem::path(recordPath_), std::ios::binary);
        if (!file) return std::nullopt;
        return nlohmann::json::parse(file, nullptr, false);
    }

    std::string Log() const { return LogSince(logOffset_); }

    // The payload was started with the launcher's arguments in its cache folder and still runs.
    void ExpectPayloadRunning(const LoopbackServer& server) const {
        std::optional<nlohmann::json> record;
        ASSERT_TRUE(Eventually([&] { return (record = Record()).has_value(); }, 10s)) << "the payload left no record";
        const std::string folder = FromWide(CacheFolder(version_));
        const std::string payloadPath = folder + "\\Kaldero_Desktop.exe";
        EXPECT_EQ((*record)["arguments"], nlohmann::json({payloadPath, "--host", server.Url(), "--org-id", "e2e-org"}));
        EXPECT_EQ((*record)["workingFolder"].get<std::string>(), folder);
        const DWORD processId = (*record)["processId"].get<DWORD>();
        const HANDLE payload = OpenProcess(SYNCHRONIZE, FALSE, processId);
        ASSERT_NE(payload, nullptr) << "the payload is gone";
        EXPECT_EQ(WaitForSingleObject(payload, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the payload has ended";
        CloseHandle(payload);
        EXPECT_NE(Log().find("Started payload. PID=" + std::to_string(processId) + ", Path=" + payloadPath),
                  std::string::npos)
            << Log();
    }

    std::string version_;
    std::wstring recordPath_;
    const ScopedEnvironment recordTo_{L"ORBISK_TEST_PAYLOAD_RECORD"};
    const ScopedEnvironment runFor_{L"ORBISK_TEST_PAYLOAD_RUN_MS"};
    std::uintmax_t logOffset_ = 0;
};

bool IsFirstRequestStatus(const WindowState& state) {
    return state.Status == "구성요소 확인 중" && state.Detail == "서버 설정을 요청하는 중입니다." &&
           state.Progress == 0 && state.CancelVisible && !state.RetryVisible;
}

// ---------------------------------------------------------------------------- the tests -----

TEST_F(LauncherEndToEnd, ShowsItsCreationTextsUntilTheFirstRunStartsAndEndsAtOnceWhenClosed) {
    LoopbackServer server;
    server.Handle(Testing::ConfigurationPath, [](LoopbackConnection& connection) { connection.WaitForStop(); });
    LauncherProcess launcher({"--server", server.Url(), "--org-id", "e2e-org"}, /*held=*/true);

    // Held at its first wait for a message: the window is shown, StartMessage not yet handled.
    ASSERT_TRUE(launcher.HeldState().has_value()) << launcher.HoldFailure();
    const WindowState& initial = *launcher.HeldState();
    EXPECT_TRUE(initial.WindowVisible);
    EXPECT_EQ(initial.Title, WindowTitle);
    EXPECT_EQ(initial.Status, "오르비스크 준비 중");
    EXPECT_EQ(initial.Detail, "서버 설정을 확인하는 중입니다.");
    EXPECT_FALSE(initial.RetryVisible);
    EXPECT_FALSE(initial.CancelVisible);

    // Let go, the first run starts: Cancel shows, and the configuration request is under way.
    const HWND window = launcher.Window();
    ASSERT_NE(window, nullptr);
    bool satisfied = false;
    const auto running = Probe::WaitForState(window, IsFirstRequestStatus, 15s, &satisfied);
    ASSERT_TRUE(satisfied) << (running ? running->ToString() : "no window");
    ASSERT_TRUE(server.WaitForRequests(1, 10s));

    // Closing the window while the request hangs ends the launcher at once, with exit code 0.
    const auto closedAt = std::chrono::steady_clock::now();
    Probe::RequestClose(window);
    EXPECT_EQ(launcher.WaitForExit(5s), std::optional<DWORD>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 5s);
}

TEST_F(LauncherEndToEnd, SuccessfulRunFillsTheBarStartsThePayloadAndEndsWithExitCodeZero) {
    LoopbackServer server;
    PayloadServing serving = Serving();
    serving.PieceDelay = 20ms;
    Testing::ServeLauncher(server, serving);
    LauncherProcess launcher({"--server", server.Url(), "--org-id", "e2e-org"});
    const HWND window = launcher.Window();
    ASSERT_NE(window, nullptr);

    // The last status before the window closes: the payload is being started, the bar full.
    bool satisfied = false;
    const auto starting = Probe::WaitForState(
        window,
        [](const WindowState& s) {
            return s.Status == "서버 연결 중" && s.Detail == "오르비스크 본체를 시작하는 중입니다." &&
                   s.Progress == 100;
        },
        20s, &satisfied);
    EXPECT_TRUE(satisfied) << (starting ? starting->ToString() : "no window");

    EXPECT_EQ(launcher.WaitForExit(20s), std::optional<DWORD>(0));
    ExpectPayloadRunning(server);
}

TEST_F(LauncherEndToEnd, ServerDownShowsTheFailureWithTheLogAndRetrySucceedsOnceItIsUp) {
    const std::uint16_t port = LoopbackServer::UnusedPort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    LauncherProcess launcher({"--server", url, "--org-id", "e2e-org"});
    const HWND window = launcher.Window();
    ASSERT_NE(window, nullptr);

    bool satisfied = false;
    const auto failed = Probe::WaitForState(
        window, [](const WindowState& s) { return s.Status == "서버 연결 실패" && !s.CancelVisible; }, 30s, &satisfied);
    ASSERT_TRUE(satisfied) << (failed ? failed->ToString() : "no window");
    EXPECT_EQ(failed->Detail, "서버 설정을 가져오지 못했습니다.\n로그: " + LogPath());
    EXPECT_TRUE(failed->RetryVisible);
    EXPECT_EQ(failed->Progress, 0);
    EXPECT_NE(Log().find("Server connection failed: Tavelin.Orbisk.Launcher.OrbiskServerException: "
                         "서버 설정을 가져오지 못했습니다."),
              std::string::npos)
        << Log();

    // The server comes up where the launcher points; Retry runs the whole preparation again.
    LoopbackServer server(port);
    PayloadServing serving = Serving();
    Testing::ServeLauncher(server, serving);
    const auto retried = PressUntil(window, Probe::RetryButtonId, [](const WindowState& s) { return !s.RetryVisible; });
    ASSERT_TRUE(retried && !retried->RetryVisible) << (retried ? retried->ToString() : "no window");
    EXPECT_EQ(launcher.WaitForExit(30s), std::optional<DWORD>(0));
    ExpectPayloadRunning(server);
}

TEST_F(LauncherEndToEnd, CancelDuringTheDownloadShowsCancelledOffersRetryAndRemovesTheTemporaryFile) {
    LoopbackServer server;
    PayloadServing serving = Serving();
    serving.PieceDelay = 400ms;  // 64 KiB each: the whole body would take several seconds
    Testing::ServeLauncher(server, serving);
    LauncherProcess launcher({"--server", server.Url(), "--org-id", "e2e-org"});
    const HWND window = launcher.Window();
    ASSERT_NE(window, nullptr);

    // Cancel right after a chunk has arrived, so that the next one is far away.
    bool satisfied = false;
    auto downloading = Probe::WaitForState(
        window, [](const WindowState& s) { return s.Status == "필요한 파일 다운로드 중" && s.Progress > 0; }, 20s,
        &satisfied);
    ASSERT_TRUE(satisfied) << (downloading ? downloading->ToString() : "no window");
    const int seen = downloading->Progress;
    downloading = Probe::WaitForState(
        window, [&](const WindowState& s) { return s.Progress > seen; }, 5s, &satisfied);
    ASSERT_TRUE(satisfied);
    const std::wstring cache = CacheFolder(version_);
    EXPECT_EQ(TemporaryFiles(cache).size(), 1u);
    ASSERT_TRUE(Probe::PressButton(window, Probe::CancelButtonId));

    const auto cancelled = Probe::WaitForState(
        window, [](const WindowState& s) { return s.Status == "준비 취소됨" && s.RetryVisible && !s.CancelVisible; },
        5s, &satisfied);
    ASSERT_TRUE(satisfied) << (cancelled ? cancelled->ToString() : "no window");
    EXPECT_EQ(cancelled->Detail, "다시 시도할 수 있습니다. 로그: " + LogPath());
    EXPECT_TRUE(Eventually([&] { return TemporaryFiles(cache).empty(); }, 5s)) << "the temporary file stayed";
    EXPECT_TRUE(Eventually(
        [&] { return Log().find("Orbisk preparation was cancelled by the user.") != std::string::npos; }, 5s))
        << Log();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(cache + L"\\Kaldero_Desktop.exe")));

    Probe::RequestClose(window);
    EXPECT_EQ(launcher.WaitForExit(5s), std::optional<DWORD>(0));
}

// ------------------------------------------------------------- buttons beside their texts -----

// Reads the window without pause, handing every state read to `each`, until `until` holds for
// one; false when `timeout` passes first or the window goes. Sleeping between reads would miss
// states that last a few milliseconds.
bool Watch(HWND window, const std::function<void(const WindowState&)>& each,
           const std::function<bool(const WindowState&)>& until, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto state = Probe::ReadWindow(window);
        if (!state) {
            if (!IsWindow(window)) return false;
            continue;
        }
        each(*state);
        if (until(*state)) return true;
    }
    return false;
}

// A configuration request that fails at once: its failure comes right after the run's first
// status, within the window's refresh interval.
struct FastFailure {
    const char* name;
    int status;
    std::string body;
    std::string message;  // the failure's message, before the log's path
};

void PrintTo(const FastFailure& row, std::ostream* out) { *out << row.name; }

class FastFailures : public LauncherEndToEnd, public ::testing::WithParamInterface<FastFailure> {};

TEST_P(FastFailures, ShowEachButtonOnlyBesideTheTextsOfItsOwnState) {
    const FastFailure& row = GetParam();
    LoopbackServer server;
    server.Handle(Testing::ConfigurationPath,
                  LoopbackServer::StaticBody(row.status, row.body, {{"Content-Type", "application/json"}}));
    LauncherProcess launcher({"--server", server.Url(), "--org-id", "e2e-org"});
    const HWND window = launcher.Window();
    ASSERT_NE(window, nullptr);

    // What the window may show, each state whole: the texts it opens with and no button; the
    // first status with Cancel alone; the failure with Retry, beside Cancel until the run ends.
    const std::string failureDetail = row.message + "\n로그: " + LogPath();
    std::vector<std::string> wrong;
    const auto check = [&](const WindowState& s) {
        const bool opening = s.Status == "오르비스크 준비 중" && !s.RetryVisible && !s.CancelVisible;
        const bool running = s.Status == "구성요소 확인 중" && !s.RetryVisible && s.CancelVisible;
        const bool failed = s.Status == "서버 연결 실패" && s.Detail == failureDetail && s.RetryVisible;
        if (!opening && !running && !failed && (wrong.empty() || wrong.back() != s.ToString()))
            wrong.push_back(s.ToString());
    };
    const auto ended = [](const WindowState& s) { return s.RetryVisible && !s.CancelVisible; };

    ASSERT_TRUE(Watch(window, check, ended, 15s)) << "the first run did not end";
    // Retry, pressed until it takes: a press in the moment between the clean-up's hiding of
    // Cancel and the end of the run is refused. The second run may fail faster than the window
    // is read, so the server tells when it has begun, and the log when it has failed.
    for (int attempt = 0; attempt < 10 && server.RequestCount() < 2; ++attempt) {
        ASSERT_TRUE(Probe::PressButton(window, Probe::RetryButtonId));
        Watch(
            window, check, [&](const WindowState&) { return server.RequestCount() >= 2; }, 1s);
    }
    ASSERT_EQ(server.RequestCount(), 2u) << "Retry started no run";
    const auto failuresLogged = [&] {
        const std::string log = Log();
        std::size_t count = 0;
        for (auto at = log.find("Server connection failed: "); at != std::string::npos;
             at = log.find("Server connection failed: ", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(Watch(
        window, check, [&](const WindowState& s) { return ended(s) && failuresLogged() == 2; }, 15s))
        << "the second run did not end";
    EXPECT_EQ(server.RequestCount(), 2u);

    std::string seen;
    for (const auto& state : wrong) seen += "\n  " + state;
    EXPECT_TRUE(wrong.empty()) << "states that mix buttons with the texts of another state:" << seen;

    Probe::RequestClose(window);
    EXPECT_EQ(launcher.WaitForExit(5s), std::optional<DWORD>(0));
}

INSTANTIATE_TEST_SUITE_P(Configurations, FastFailures,
                         ::testing::Values(FastFailure{"NotFound", 404, "{}", "서버 설정을 가져오지 못했습니다."},
                                           FastFailure{"AnArray", 200, "[]", "서버 설정 응답을 해석하지 못했습니다."}),
                         [](const ::testing::TestParamInfo<FastFailure>& info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------------------ Hangul on the screen -----

TEST_F(LauncherEndToEnd, HangulTextsAreDrawnAsGlyphsNotBoxes) {
    LoopbackServer server;
    server.Handle(Testing::ConfigurationPath, [](LoopbackConnection& connection) { connection.WaitForStop(); });
    LauncherProcess launcher({"--server", server.Url()});
    const HWND window = launcher.Window();
    ASSERT_NE(window, nullptr);
    bool satisfied = false;
    Probe::WaitForState(window, IsFirstRequestStatus, 15s, &satisfied);
    ASSERT_TRUE(satisfied);

    // "구성요소 확인 중" and "서버 설정을 요청하는 중입니다." have seven and twelve different
    // syllables; boxes would all look alike. Polled, since the labels repaint a moment later.
    const RECT statusArea = RectangleInWindow(window, Probe::FindLabel(window, true));
    const RECT detailArea = RectangleInWindow(window, Probe::FindLabel(window, false));
    std::optional<Screenshot> shot;
    InkShapes status, detail;
    Eventually(
        [&] {
            shot = Capture(window);
            if (!shot) return false;
            status = MeasureShapes(*shot, statusArea);
            detail = MeasureShapes(*shot, detailArea);
            return status.Distinct >= 5 && detail.Distinct >= 8;
        },
        5s);
    ASSERT_TRUE(shot.has_value()) << "no screenshot";
    const std::wstring folder = (OwnFolder() / L"e2e-artifacts").wstring();
    CreateDirectoryW(folder.c_str(), nullptr);
    SaveBitmap(*shot, folder + L"\\launcher-window.bmp");
    EXPECT_GE(status.Distinct, 5u) << "status label: " << status.Runs << " ink runs";
    EXPECT_GE(detail.Distinct, 8u) << "detail label: " << detail.Runs << " ink runs";

    Probe::RequestClose(window);
    EXPECT_EQ(launcher.WaitForExit(5s), std::optional<DWORD>(0));
}

// ---------------------------------------------------------------------- the executable -----

TEST(LauncherExecutable, ImportsNeitherUser32NorComctl32AtLoadTime) {
    const std::vector<std::string> dlls = ImportedDlls(ReadFileOrThrow(LauncherExe()));
    std::string listed;
    for (const auto& dll : dlls) listed += dll + " ";
    EXPECT_NE(std::find(dlls.begin(), dlls.end(), "kernel32.dll"), dlls.end()) << listed;
    EXPECT_EQ(std::find(dlls.begin(), dlls.end(), "user32.dll"), dlls.end()) << listed;
    EXPECT_EQ(std::find(dlls.begin(), dlls.end(), "comctl32.dll"), dlls.end()) << listed;
}

}  // namespace
}  // namespace Tavelin::Orbisk::Launcher
