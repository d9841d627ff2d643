// The shell's portable logic: the log's entry text, the state's initial values, status posting
// through the window port, and the stall monitor with shortened durations. Runs on every build
// (under ThreadSanitizer too); the log file is written by the build's own WriteLog.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "configuration/user_texts.hpp"
#include "shell/log_format.hpp"
#include "shell/program.hpp"
#include "tests/support/files.hpp"
#include "tests/support/recording_window_port.hpp"

using namespace Tavelin::Orbisk::Launcher;
using Testing::RecordingWindowPort;
using Call = RecordingWindowPort::Call;
using namespace std::chrono_literals;

namespace {

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path FromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ReadLog() { return Testing::ReadWholeFile(FromUtf8(Program::LogPath)); }

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The recorder that plays the window for the whole test program. Never destroyed, like the real
// window port: no test leaves a monitor running past its end, but nothing may depend on that.
RecordingWindowPort& Port() {
    static RecordingWindowPort& port = *new RecordingWindowPort();
    return port;
}

// The folder of the whole test program, which holds its log; made and removed by ShellEnvironment.
std::unique_ptr<Testing::TemporaryFolder>& TestFolder() {
    static auto& folder = *new std::unique_ptr<Testing::TemporaryFolder>();
    return folder;
}

std::string TestLogPath() {
    return Program::LogPathUnder(Utf8(TestFolder()->Path()),
                                 static_cast<char>(std::filesystem::path::preferred_separator));
}

class ShellEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        TestFolder() = std::make_unique<Testing::TemporaryFolder>("orbisk-shell-tests-");
        Program::InitializeShellState();
        Program::LogPath = TestLogPath();
        Program::Window.store(&Port());
    }
    void TearDown() override { TestFolder().reset(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

// Every test starts from the state of a fresh process with an empty log and an idle window.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        Program::PreparingFlag.store(0);
        Program::ReplacePreparationCancellation();
        {
            std::lock_guard lock(Program::StatusLock);
            Program::LastStatusTime = std::chrono::system_clock::now();
            Program::CurrentStage = UserTexts::InitialStage;
            Program::StatusText.clear();
            Program::DetailText.clear();
            Program::PendingProgress = -1;
        }
        Port().Clear();
        Port().DuringCall = nullptr;
        std::error_code ignored;
        std::filesystem::remove(FromUtf8(Program::LogPath), ignored);
    }
    void TearDown() override { Port().DuringCall = nullptr; }

    static void SetStatusFields(std::chrono::system_clock::time_point last, const std::string& stage) {
        std::lock_guard lock(Program::StatusLock);
        Program::LastStatusTime = last;
        Program::CurrentStage = stage;
    }

    static std::string StallMessage(const std::string& stage) {
        return "현재 단계: " + stage + ". 진행이 30초 이상 없습니다. 로그: " + Program::LogPath;
    }
};

// ------------------------------------------------------------------------------ log text ------

struct TimeStampCase {
    LogFormat::LocalDateTime Local;
    std::uint32_t Fraction;
    int OffsetMinutes;
    const char* Expected;
};

TEST(LogFormat, TimeStampIsIsoWithSevenDigitsAndTheOffset) {
    const TimeStampCase cases[] = {
        {{2024, 11, 5, 14, 7, 31}, 412278, 540, "2024-11-05T14:07:31.0412278+09:00"},
        {{1999, 1, 2, 3, 4, 5}, 1200000, -210, "1999-01-02T03:04:05.1200000-03:30"},
        {{2025, 12, 31, 23, 59, 59}, 0, 0, "2025-12-31T23:59:59.0000000+00:00"},
        {{1, 1, 1, 0, 0, 0}, 9999999, 840, "0001-01-01T00:00:00.9999999+14:00"},
        {{2024, 2, 29, 12, 0, 0}, 10, -30, "2024-02-29T12:00:00.0000010-00:30"},
        {{2024, 6, 1, 8, 30, 0}, 5000000, -720, "2024-06-01T08:30:00.5000000-12:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogFormat::TimeStamp(c.Local, c.Fraction, c.OffsetMinutes), c.Expected);
    }
}

TEST(LogFormat, EntryFramesTheMessageAndEndsWithOneCrLf) {
    EXPECT_EQ(LogFormat::Entry("T", ""), "[T] \r\n");
    EXPECT_EQ(LogFormat::Entry("T", "Started payload. PID=42"), "[T] Started payload. PID=42\r\n");
    EXPECT_EQ(LogFormat::Entry("T", "first\r\nsecond\nthird"), "[T] first\r\nsecond\nthird\r\n");
}

TEST(LogFormat, IllFormedUtf8IsReplacedNotDropped) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain ASCII", "plain ASCII"},
        {"진행이 멈췄습니다.", "진행이 멈췄습니다."},
        {fffd, fffd},                                     // U+FFFD itself
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},         // outside the BMP
        {"1.2.\xff\xfe", "1.2." + fffd + fffd},           // two stray bytes, two replacements
        {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate: no valid prefix
        {"cut \xE2\x82", "cut " + fffd},                  // one broken sequence, one replacement
        {"\xE2\x82(", fffd + "("},                        // the byte that breaks it is kept
        {"\xC0\xAF", fffd + fffd},                        // overlong
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(LogFormat::ToWellFormedUtf8(text), expected) << text;
        EXPECT_EQ(LogFormat::Entry("T", text), "[T] " + expected + "\r\n") << text;
    }
}

// --------------------------------------------------------------------------------- state ------

TEST(ShellState, LogPathJoinsTheFolderOrBecomesRelative) {
    EXPECT_EQ(Program::LogPathUnder("C:\\Users\\a\\AppData\\Local", '\\'),
              "C:\\Users\\a\\AppData\\Local\\Tavelin\\Orbisk\\launcher.log");
    EXPECT_EQ(Program::LogPathUnder("C:\\", '\\'), "C:\\Tavelin\\Orbisk\\launcher.log");
    EXPECT_EQ(Program::LogPathUnder("", '\\'), "Tavelin\\Orbisk\\launcher.log");
    EXPECT_EQ(Program::LogPathUnder("/home/a/.local/share", '/'), "/home/a/.local/share/Tavelin/Orbisk/launcher.log");
}

TEST_F(ShellTest, InitializeShellStateGivesTheStartUpValues) {
    Program::PostStatus("파일 준비 중", "detail", 70);
    std::stop_source previous = Program::PreparationCancellation;
    previous.request_stop();

    const auto before = std::chrono::system_clock::now();
    Program::InitializeShellState();
    const auto after = std::chrono::system_clock::now();
    const std::string initializedPath = Program::LogPath;
    Program::LogPath = TestLogPath();

    {
        std::lock_guard lock(Program::StatusLock);
        EXPECT_EQ(Program::CurrentStage, "구성요소 확인 중");
        EXPECT_EQ(Program::StatusText, "");
        EXPECT_EQ(Program::DetailText, "");
        EXPECT_EQ(Program::PendingProgress, -1);
        EXPECT_GE(Program::LastStatusTime, before);
        EXPECT_LE(Program::LastStatusTime, after);
    }
    EXPECT_TRUE(Program::PreparationCancellation.stop_possible());
    EXPECT_FALSE(Program::PreparationCancellation.stop_requested());
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    const std::string tail = separator + "Tavelin" + separator + "Orbisk" + separator + "launcher.log";
    ASSERT_GE(initializedPath.size(), tail.size());
    EXPECT_EQ(initializedPath.substr(initializedPath.size() - tail.size()), tail);
}

// ------------------------------------------------------------------------ status posting ------

TEST_F(ShellTest, PostStatusStoresAllFieldsThenPostsStatusAndProgress) {
    const auto before = std::chrono::system_clock::now();
    Program::PostStatus("파일 다운로드 중", "1.0 MB / 2.0 MB", 50);
    const auto after = std::chrono::system_clock::now();

    {
        std::lock_guard lock(Program::StatusLock);
        EXPECT_EQ(Program::CurrentStage, "파일 다운로드 중");
        EXPECT_EQ(Program::StatusText, "파일 다운로드 중");
        EXPECT_EQ(Program::DetailText, "1.0 MB / 2.0 MB");
        EXPECT_EQ(Program::PendingProgress, 50);
        EXPECT_GE(Program::LastStatusTime, before);
        EXPECT_LE(Program::LastStatusTime, after);
    }
    EXPECT_EQ(Port().Calls(), (std::vector<Call>{Call::StatusMessage, Call::ProgressMessage}));
    EXPECT_EQ(Port().HandlePosts(),
              (std::vector<RecordingWindowPort::Labels>{{"파일 다운로드 중", "1.0 MB / 2.0 MB"}}));
    EXPECT_EQ(Port().Bar(), 50);
}

// Two reports before the window handles anything: every StatusMessage shows the later texts, and
// a later -1 keeps the queued ProgressMessage from moving the bar.
TEST_F(ShellTest, LastWriterWinsAndMinusOneOverridesAPendingProgress) {
    Program::PostStatus("first", "first detail", 40);
    Program::PostStatus("second", "second detail", -1);

    EXPECT_EQ(Port().Calls(), (std::vector<Call>{Call::StatusMessage, Call::ProgressMessage, Call::StatusMessage}));
    EXPECT_EQ(Port().HandlePosts(),
              (std::vector<RecordingWindowPort::Labels>{{"second", "second detail"}, {"second", "second detail"}}));
    EXPECT_EQ(Port().Bar(), 0);

    Program::PostStatus("third", "", 100);
    Port().HandlePosts();
    EXPECT_EQ(Port().Bar(), 100);
    Program::PostStatus("fourth", "", -1);
    Port().HandlePosts();
    EXPECT_EQ(Port().Bar(), 100);
}

// The window may handle a post on the posting thread (the UI thread posts too) and then takes
// StatusLock itself: no post may happen while the lock is held.
TEST_F(ShellTest, PostsAreMadeWithoutHoldingTheLock) {
    std::vector<bool> lockFree;
    Port().DuringCall = [&] {
        bool free = false;
        std::thread([&] {
            if (Program::StatusLock.try_lock()) {
                free = true;
                Program::StatusLock.unlock();
            }
        }).join();
        lockFree.push_back(free);
    };
    Program::PostStatus("a", "b", 10);
    Program::PostStatus("c", "d", -1);
    EXPECT_EQ(lockFree, (std::vector<bool>{true, true, true}));
}

TEST_F(ShellTest, WithoutAWindowPostStatusOnlyStores) {
    Program::Window.store(nullptr);
    Program::PostStatus("stored", "only", 5);
    Program::Window.store(&Port());
    EXPECT_TRUE(Port().Calls().empty());
    std::lock_guard lock(Program::StatusLock);
    EXPECT_EQ(Program::StatusText, "stored");
    EXPECT_EQ(Program::PendingProgress, 5);
}

// Posts from several threads while the window handles them: every label pair comes from one call.
TEST_F(ShellTest, ConcurrentPostsNeverMixTwoCalls) {
    constexpr int kThreads = 4;
    constexpr int kPosts = 300;
    std::atomic<bool> done{false};
    std::vector<RecordingWindowPort::Labels> shown;
    std::thread window([&] {
        while (!done.load()) {
            auto labels = Port().HandlePosts();
            shown.insert(shown.end(), labels.begin(), labels.end());
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < kPosts; ++i) {
                std::string title = std::to_string(t);
                title += '-';
                title += std::to_string(i);
                Program::PostStatus(title, title + " detail", i % 101);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    done.store(true);
    window.join();
    auto rest = Port().HandlePosts();
    shown.insert(shown.end(), rest.begin(), rest.end());

    EXPECT_EQ(shown.size(), static_cast<std::size_t>(kThreads * kPosts));
    for (const auto& labels : shown) ASSERT_EQ(labels.Detail, labels.Status + " detail");
    EXPECT_EQ(shown.back(), (RecordingWindowPort::Labels{Program::StatusText, Program::DetailText}));
}

// ------------------------------------------------------------------------- stall monitor ------

// A wall clock that the test scripts: each check reads the next reading; the last one repeats.
class ScriptedClock {
public:
    explicit ScriptedClock(std::vector<std::chrono::system_clock::time_point> readings)
        : readings_(std::move(readings)) {}
    std::function<std::chrono::system_clock::time_point()> Function() {
        return [this] {
            const std::size_t index = reads_.fetch_add(1);
            return readings_[std::min(index, readings_.size() - 1)];
        };
    }
    std::size_t Reads() const { return reads_.load(); }

private:
    std::vector<std::chrono::system_clock::time_point> readings_;
    std::atomic<std::size_t> reads_{0};
};

bool Ended(std::future<void>& completion, std::chrono::milliseconds within) {
    return completion.wait_for(within) == std::future_status::ready;
}

TEST_F(ShellTest, StallIsReportedOnceAtTheFirstCheckThirtySecondsAfterTheLastPost) {
    const auto last = std::chrono::system_clock::now() - 1h;  // any fixed instant
    SetStatusFields(last, "파일 다운로드 중");
    Program::PreparingFlag.store(1);
    ScriptedClock clock({last + 5s, last + 29999ms, last + 30s, last + 35s, last + 40s});

    auto completion =
        Program::MonitorStallAsync(Program::PreparationCancellation.get_token(), {1ms, 30s, clock.Function()});
    ASSERT_TRUE(Ended(completion, 10s));
    completion.get();

    EXPECT_EQ(clock.Reads(), 3u);  // exactly 30 s is a stall; nothing is checked after the report
    EXPECT_EQ(Port().Calls(), (std::vector<Call>{Call::StatusMessage, Call::ProgressMessage}));
    const std::string message = StallMessage("파일 다운로드 중");
    EXPECT_EQ(Port().HandlePosts(), (std::vector<RecordingWindowPort::Labels>{{"진행이 멈췄습니다.", message}}));
    EXPECT_EQ(Port().Bar(), 0);
    {
        std::lock_guard lock(Program::StatusLock);
        EXPECT_EQ(Program::CurrentStage, "진행이 멈췄습니다.");
        EXPECT_GT(Program::LastStatusTime, last);
    }
    const std::string log = ReadLog();
    EXPECT_EQ(Occurrences(log, "\r\n"), 1u);
    EXPECT_NE(log.find("] " + message + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(Program::PreparingFlag.load(), 1);  // the run itself is left alone
}

TEST_F(ShellTest, StallIsMeasuredOnTheWallClockFromTheLastPost) {
    Program::PreparingFlag.store(1);
    Program::PostStatus("구성요소 확인 중", "서버 설정을 확인하는 중입니다.", 0);
    Port().Clear();
    std::chrono::system_clock::time_point posted;
    {
        std::lock_guard lock(Program::StatusLock);
        posted = Program::LastStatusTime;
    }

    auto completion = Program::MonitorStallAsync(Program::PreparationCancellation.get_token(), {10ms, 200ms, {}});
    ASSERT_TRUE(Port().WaitFor(Call::StatusMessage, 1, 10s));
    const auto reported = std::chrono::system_clock::now();
    ASSERT_TRUE(Ended(completion, 5s));
    EXPECT_GE(reported - posted, 200ms);
    EXPECT_EQ(Port().Count(Call::StatusMessage), 1u);
}

TEST_F(ShellTest, CancellingDuringTheWaitEndsTheMonitorAtOnceAndSilently) {
    Program::PreparingFlag.store(1);
    SetStatusFields(std::chrono::system_clock::now() - 1h, "파일 다운로드 중");
    ScriptedClock clock({std::chrono::system_clock::now()});
    auto completion =
        Program::MonitorStallAsync(Program::PreparationCancellation.get_token(), {1h, 30s, clock.Function()});
    std::this_thread::sleep_for(50ms);  // most likely inside its wait by now; either way it must end
    Program::PreparationCancellation.request_stop();

    ASSERT_TRUE(Ended(completion, 2s));
    completion.get();
    EXPECT_EQ(clock.Reads(), 0u);
    EXPECT_TRUE(Port().Calls().empty());
    EXPECT_EQ(ReadLog(), "");
}

// A Cancel that comes while the monitor decides (here: while it reads the clock) wins: the
// cancelled run shows and logs no stall.
TEST_F(ShellTest, ACancelWhileTheMonitorDecidesShowsNoStall) {
    Program::PreparingFlag.store(1);
    const auto last = std::chrono::system_clock::now() - 1h;
    SetStatusFields(last, "파일 다운로드 중");
    std::stop_source& run = Program::PreparationCancellation;
    auto completion = Program::MonitorStallAsync(run.get_token(), {1ms, 30s, [&run, last] {
                                                                       run.request_stop();
                                                                       return last + 1h;
                                                                   }});
    ASSERT_TRUE(Ended(completion, 5s));
    completion.get();
    EXPECT_TRUE(Port().Calls().empty());
    EXPECT_EQ(ReadLog(), "");
    std::lock_guard lock(Program::StatusLock);
    EXPECT_EQ(Program::CurrentStage, "파일 다운로드 중");
}

TEST_F(ShellTest, AMonitorOfACancelledOrEndedRunEndsWithoutWaiting) {
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "token already cancelled" : "flag already cleared");
        std::stop_source source;
        if (cancelled) source.request_stop();
        Program::PreparingFlag.store(cancelled ? 1 : 0);
        SetStatusFields(std::chrono::system_clock::now() - 1h, "파일 다운로드 중");
        ScriptedClock clock({std::chrono::system_clock::now()});

        auto completion = Program::MonitorStallAsync(source.get_token(), {1h, 30s, clock.Function()});
        ASSERT_TRUE(Ended(completion, 2s));
        completion.get();
        EXPECT_EQ(clock.Reads(), 0u);
        EXPECT_TRUE(Port().Calls().empty());
    }
    EXPECT_EQ(ReadLog(), "");
}

TEST_F(ShellTest, AnotherFailureEndsTheMonitorSilentlyAndIsHeldInItsCompletion) {
    Program::PreparingFlag.store(1);
    auto completion = Program::MonitorStallAsync(
        Program::PreparationCancellation.get_token(),
        {1ms, 30s, []() -> std::chrono::system_clock::time_point { throw std::runtime_error("clock failed"); }});
    ASSERT_TRUE(Ended(completion, 5s));
    EXPECT_THROW(completion.get(), std::runtime_error);
    EXPECT_TRUE(Port().Calls().empty());
    EXPECT_EQ(ReadLog(), "");
}

// Retry replaces the source without cancelling it. The old run's monitor keeps watching, beside
// the new run's own, until it reports or sees the flag cleared.
TEST_F(ShellTest, TheOldMonitorOutlivesARetry) {
    // A run that ends and a Retry at once; the new run is then cancelled and cleans up.
    {
        Program::PreparingFlag.store(1);
        const std::stop_token oldToken = Program::PreparationCancellation.get_token();
        auto oldMonitor = Program::MonitorStallAsync(oldToken, {10ms, 1h, {}});
        Program::ReplacePreparationCancellation();  // Retry: released, not cancelled
        EXPECT_FALSE(oldToken.stop_requested());
        EXPECT_FALSE(oldToken.stop_possible());
        auto newMonitor = Program::MonitorStallAsync(Program::PreparationCancellation.get_token(), {1h, 1h, {}});

        Program::PreparationCancellation.request_stop();  // Cancel of the new run
        ASSERT_TRUE(Ended(newMonitor, 2s));
        EXPECT_NE(oldMonitor.wait_for(100ms), std::future_status::ready);
        Program::PreparingFlag.store(0);  // the new run's clean-up
        ASSERT_TRUE(Ended(oldMonitor, 2s));
        EXPECT_TRUE(Port().Calls().empty());
    }

    // Both monitors watch a run that stalls: each reports once; the later report quotes the
    // earlier one's title as the stage. (The new monitor's longer threshold only fixes the order.)
    {
        Program::ReplacePreparationCancellation();
        Program::PreparingFlag.store(1);
        Program::PostStatus("파일 다운로드 중", "10.0 MB", 10);
        auto oldMonitor = Program::MonitorStallAsync(Program::PreparationCancellation.get_token(), {10ms, 300ms, {}});
        Program::ReplacePreparationCancellation();
        Program::PostStatus("구성요소 확인 중", "서버 설정을 확인하는 중입니다.", 0);
        auto newMonitor = Program::MonitorStallAsync(Program::PreparationCancellation.get_token(), {10ms, 1300ms, {}});
        Port().Clear();

        ASSERT_TRUE(Ended(oldMonitor, 10s));
        ASSERT_TRUE(Ended(newMonitor, 10s));
        EXPECT_EQ(Port().Count(Call::StatusMessage), 2u);
        const std::string log = ReadLog();
        EXPECT_EQ(Occurrences(log, "\r\n"), 2u);
        const std::string first = "] " + StallMessage("구성요소 확인 중") + "\r\n";
        const std::string second = "] " + StallMessage("진행이 멈췄습니다.") + "\r\n";
        ASSERT_NE(log.find(first), std::string::npos) << log;
        EXPECT_GT(log.find(second), log.find(first)) << log;
    }
}

}  // namespace
