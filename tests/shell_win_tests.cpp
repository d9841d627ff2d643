// The shell on Windows: the log file as WriteLog leaves it, the per-user log path, and the
// Application event-log dump with a stand-in "wevtutil.exe" in the system folder.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/http_client.hpp"
#include "configuration/win_text.hpp"
#include "shell/program.hpp"
#include "tests/support/environment_win.hpp"
#include "tests/support/files.hpp"
#include "tests/support/folders_win.hpp"
#include "tests/support/processes_win.hpp"
#include "tests/support/timing.hpp"

using namespace Tavelin::Orbisk::Launcher;
using namespace Tavelin::Orbisk::Launcher::Testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// "[" + 2024-11-05T14:07:31.0412278+09:00 + "] "
const char* const kStampPattern =
    R"(\[(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{7})([+-])(\d{2}):(\d{2})\] )";

fs::path SystemFolder() {
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    return fs::path(std::wstring(path, length));
}

// Splits a log into its entries: each begins with a time stamp and ends with the CR LF before the
// next time stamp or the end. Returns false when the text is not a sequence of whole entries.
bool SplitEntries(const std::string& log, std::vector<std::string>& messages) {
    // The first pattern must match at the start of the remaining text. The second needs a CR LF
    // right before a stamp, so a CR LF inside a message that no stamp follows stays part of that
    // message. For example, "[S] first\r\nsecond\r\n[S] x\r\n" splits into "first\r\nsecond" and
    // "x".
    static const std::regex stamp(std::string("^") + kStampPattern);
    static const std::regex nextStamp(std::string("\r\n") + kStampPattern);
    std::size_t at = 0;
    while (at < log.size()) {
        std::smatch match;
        const std::string rest = log.substr(at);
        if (!std::regex_search(rest, match, stamp)) return false;
        // The whole stamp match, which always starts at 0 because of the anchor, so its length is
        // where the message begins in rest.
        const std::size_t begin = match.length(0);
        std::smatch next;
        std::size_t end = rest.size();
        const std::string afterStamp = rest.substr(begin);
        // next.position(0) counts from afterStamp; adding begin makes it count from rest, and +2
        // keeps the CR LF in this entry. For example, with a 37-byte stamp and message "ab", the
        // next stamp is found at 2, so end = 37 + 2 + 2 = 41.
        if (std::regex_search(afterStamp, next, nextStamp)) end = begin + next.position(0) + 2;
        // With no later stamp the entry runs to the end of the text, which must then end in CR LF.
        // A stamp with fewer than two bytes after it fails here. An empty message, "[stamp] \r\n",
        // passes with end == begin + 2.
        if (end < begin + 2 || rest.compare(end - 2, 2, "\r\n") != 0) return false;
        // The message is stored without its stamp and its final CR LF; entries before a malformed
        // one are already in messages when false is returned.
        messages.push_back(rest.substr(begin, end - 2 - begin));
        // Moves past this entry so the next stamp sits at position 0 of the next rest.
        at += end;
    }
    return true;
}

// Each test writes to a log under a folder of its own, through the shell's state.
class WindowsLogTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder, and LogPath is saved, then pointed under it with a backslash
    // separator, so WriteLog writes to the file that LogFile names.
    void SetUp() override {
        folder_.emplace("orbisk-log-");
        root_ = folder_->Path();
        savedLogPath_ = Program::LogPath;
        Program::LogPath = Program::LogPathUnder(FromWide(root_.wstring()), '\\');
    }
    void TearDown() override {
        Program::LogPath = savedLogPath_;
        // A read-only file would stay behind in the folder.
        std::error_code ignored;
        // The error code keeps this from throwing in tests where no log file was ever made.
        fs::permissions(LogFile(), fs::perms::owner_write, fs::perm_options::add, ignored);
        folder_.reset();
    }

    // This must match the layout LogPathUnder builds: the folder, then Tavelin, Orbisk,
    // launcher.log.
    fs::path LogFile() const { return root_ / L"Tavelin" / L"Orbisk" / L"launcher.log"; }
    std::string Log() const { return ReadWholeFile(LogFile()); }

    // This uses EXPECT rather than ASSERT because it returns a value; on a malformed log it still
    // returns the entries parsed before the bad one.
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        EXPECT_TRUE(SplitEntries(Log(), messages)) << Log();
        return messages;
    }

    fs::path root_;

private:
    std::optional<TemporaryFolder> folder_;
    std::string savedLogPath_;
};

TEST_F(WindowsLogTest, TheFirstEntryCreatesTheFoldersAndTheFileWithoutAByteOrderMark) {
    ASSERT_FALSE(fs::exists(root_ / L"Tavelin"));
    Program::WriteLog("Started payload. PID=4242, Path=C:\\cache\\Kaldero_Desktop.exe");

    const std::string log = Log();
    // regex_match covers the whole file, so the stamp must be its first byte (no byte order mark)
    // and this must be the only entry.
    EXPECT_TRUE(
        std::regex_match(log, std::regex(std::string(kStampPattern) +
                                         R"(Started payload\. PID=4242, Path=C:\\cache\\Kaldero_Desktop\.exe\r\n)")))
        << log;

    // A folder removed while the launcher runs comes back with the next entry.
    fs::remove_all(root_ / L"Tavelin");
    Program::WriteLog("again");
    // Only "again" shows that the earlier entry went with the removed folder and WriteLog made the
    // folders again.
    EXPECT_EQ(Messages(), std::vector<std::string>{"again"});
}

// Run through ctest, the test program lives in Seoul (TZ=Asia/Seoul): nine hours ahead of UTC.
TEST_F(WindowsLogTest, TheTimeStampIsLocalTimeWithTheZonesOffset) {
    if (EnvironmentVariable(L"TZ") != L"Asia/Seoul") GTEST_SKIP() << "needs TZ=Asia/Seoul, as ctest sets it";
    // The UTC time before the write, in FILETIME ticks of 100 ns, which the stamp is compared with
    // below.
    FILETIME before{};
    GetSystemTimeAsFileTime(&before);
    Program::WriteLog("tick");

    std::smatch match;
    const std::string log = Log();
    ASSERT_TRUE(std::regex_search(log, match, std::regex(std::string("^") + kStampPattern + "tick\r\n$"))) << log;
    // Groups 8, 9 and 10 are the offset's sign, hours and minutes.
    EXPECT_EQ(match[8].str() + match[9].str() + ":" + match[10].str(), "+09:00");

    // The stamp's local fields are converted as if they were UTC, and the nine hours are taken off
    // afterwards.
    SYSTEMTIME stamped{};
    stamped.wYear = static_cast<WORD>(std::stoi(match[1]));
    stamped.wMonth = static_cast<WORD>(std::stoi(match[2]));
    stamped.wDay = static_cast<WORD>(std::stoi(match[3]));
    stamped.wHour = static_cast<WORD>(std::stoi(match[4]));
    stamped.wMinute = static_cast<WORD>(std::stoi(match[5]));
    stamped.wSecond = static_cast<WORD>(std::stoi(match[6]));
    FILETIME stampedFile{};
    ASSERT_TRUE(SystemTimeToFileTime(&stamped, &stampedFile));
    const auto ticks = [](const FILETIME& file) {
        return static_cast<long long>((static_cast<unsigned long long>(file.dwHighDateTime) << 32) |
                                      file.dwLowDateTime);
    };
    // The seven fraction digits are already 100 ns units, like FILETIME ticks. Nine hours are 9 ×
    // 3600 × 10^7 ticks. For example, local 14:07:31.0412278 becomes 05:07:31.0412278 UTC.
    const long long stampedUtc = ticks(stampedFile) + std::stoll(match[7]) - 9LL * 3600 * 10000000;
    // Up to 120 s (1.2 × 10^9 ticks) of difference is allowed between the stamp and the time taken
    // before the write.
    EXPECT_LT(std::llabs(stampedUtc - ticks(before)), 120LL * 10000000) << log;
}

TEST_F(WindowsLogTest, MessagesAreWrittenAsGivenInUtf8) {
    const std::string messages[] = {
        "",
        "Launcher failed: Tavelin.Orbisk.Launcher.InvalidOperationException: first\r\nsecond\nthird",
        "현재 단계: 파일 다운로드 중. 진행이 30초 이상 없습니다.",
    };
    // The message with CR LF and LF inside comes back whole, because SplitEntries only splits at a
    // CR LF followed by a stamp.
    for (const auto& message : messages) Program::WriteLog(message);
    EXPECT_EQ(Messages(), std::vector<std::string>(std::begin(messages), std::end(messages)));

    const std::string log = Log();
    // The empty message still gets its stamp, a space and CR LF, followed directly by the next
    // entry's "[".
    EXPECT_NE(log.find("] \r\n["), std::string::npos);                   // the empty message's entry
    EXPECT_NE(log.find("\xED\x98\x84\xEC\x9E\xAC"), std::string::npos);  // "현재" in UTF-8
}

// A server's answer quoted in a failure may hold any bytes: the entry is still written.
TEST_F(WindowsLogTest, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    // A well-formed entry comes first, so the file must stay a run of whole entries after the
    // ill-formed ones.
    Program::WriteLog("kept");
    Program::WriteLog("lone \xED\xA0\x80 surrogate");
    Program::WriteLog("version 1.2.\xff\xfe");
    // The three-byte surrogate becomes three U+FFFD and the two stray bytes become two; the rest
    // of each message is kept.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"kept", "lone \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate",
                                                    "version 1.2.\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

TEST_F(WindowsLogTest, TwoThreadsLoggingAtOnceGiveWholeEntries) {
    constexpr int kEntries = 100;
    // The 8000-byte filler makes each entry large, so writes from the two threads that interleave
    // would show up as broken entries.
    const std::string filler(8000, 'x');
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (const char name : {'A', 'B'}) {
        threads.emplace_back([&, name] {
            // Each thread counts itself in and spins until both have, so their writes overlap.
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            for (int i = 0; i < kEntries; ++i) {
                std::string message(1, name);
                message += std::to_string(i);
                message += filler;
                Program::WriteLog(message);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 2u * kEntries);
    std::set<std::string> seen;
    for (const auto& message : messages) {
        // Every entry ends in the whole filler, and its prefix (letter and index) must be one of
        // 200 distinct values, so no entry was cut or merged.
        ASSERT_EQ(message.substr(message.size() - filler.size()), filler);
        seen.insert(message.substr(0, message.size() - filler.size()));
    }
    EXPECT_EQ(seen.size(), 2u * kEntries);
}

TEST_F(WindowsLogTest, AnEntryThatCannotBeWrittenIsDroppedSilently) {
    struct Obstacle {
        const char* name;
        std::function<std::function<void()>(const fs::path& logFile)> place;  // returns the removal
    };
    const Obstacle obstacles[] = {
        {"log path naming a folder",
         [](const fs::path& file) -> std::function<void()> {
             // The log file is replaced by a folder of the same name, so the path can no longer be
             // opened as a file.
             fs::remove(file);
             fs::create_directory(file);
             return [file] { fs::remove(file); };
         }},
        {"log file held for writing by another opener",
         [](const fs::path& file) -> std::function<void()> {
             // Another handle keeps the existing log open for writing until the returned removal
             // closes it.
             const HANDLE held = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr);
             EXPECT_NE(held, INVALID_HANDLE_VALUE);
             return [held] { CloseHandle(held); };
         }},
        {"log folder that cannot be created",
         [](const fs::path& file) -> std::function<void()> {
             const fs::path folder = file.parent_path();
             fs::remove_all(folder);
             // A plain file takes the Orbisk folder's name, so that folder cannot be created.
             std::ofstream(folder) << "a file where the folder belongs";
             return [folder] { fs::remove(folder); };
         }},
    };
    for (const auto& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.name);
        std::error_code ignored;
        // Each obstacle starts with no folders, so "before" creates a fresh log.
        fs::remove_all(root_ / L"Tavelin", ignored);
        Program::WriteLog("before");
        const std::string before = Log();
        const auto remove = obstacle.place(LogFile());
        Program::WriteLog("lost");
        const std::string during = ReadWholeFile(LogFile());
        remove();
        // The first and third removals delete the log path itself, so a log file remains only in
        // the held-handle case, and it must be unchanged.
        if (fs::is_regular_file(LogFile())) {
            EXPECT_EQ(Log(), before);
        }
        EXPECT_EQ(during.find("lost"), std::string::npos);

        // The next entry starts afresh.
        Program::WriteLog("after");
        // Once the obstacle is gone, WriteLog creates whatever is missing and the entry lands
        // last.
        EXPECT_EQ(Messages().back(), "after");
    }
}

TEST_F(WindowsLogTest, AReadOnlyLogFileDropsEntriesSilently) {
    Program::WriteLog("before");
    const std::string before = Log();
    ASSERT_TRUE(SetFileAttributesW(LogFile().c_str(), FILE_ATTRIBUTE_READONLY));
    // This probe checks whether the read-only attribute really blocks appending for this user; if
    // the open succeeds, the attribute is cleared and the test is skipped.
    const HANDLE probe = CreateFileW(LogFile().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        SetFileAttributesW(LogFile().c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "this user may write read-only files (root under Wine)";
    }
    Program::WriteLog("lost");
    EXPECT_EQ(Log(), before);
    // The attribute is cleared again, so "after" can be appended; "lost" must not appear in
    // between.
    SetFileAttributesW(LogFile().c_str(), FILE_ATTRIBUTE_NORMAL);
    Program::WriteLog("after");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"before", "after"}));
}

TEST(WindowsShellState, InitializeShellStateUsesTheLocalApplicationDataFolder) {
    const std::string saved = Program::LogPath;
    // InitializeShellState overwrites LogPath, which is restored at once so other tests keep their
    // own path.
    Program::InitializeShellState();
    const std::string initialized = Program::LogPath;
    Program::LogPath = saved;

    const std::wstring expected = EnvironmentVariable(L"LOCALAPPDATA") + L"\\Tavelin\\Orbisk\\launcher.log";
    // TRUE makes the comparison ignore case, so a drive letter or folder written in a different
    // case still matches.
    EXPECT_EQ(CompareStringOrdinal(ToWide(initialized).c_str(), -1, expected.c_str(), -1, TRUE), CSTR_EQUAL)
        << initialized;
    // InitializeShellState also creates the shared HTTP client, with a 45-second request timeout.
    ASSERT_NE(Program::SharedHttpClient, nullptr);
    EXPECT_EQ(Program::SharedHttpClient->RequestTimeout(), 45000ms);
}

// --------------------------------------------------------------------- event-log dump ------

// Puts the stand-in tool in the place of the prefix's own "wevtutil.exe" for the suite and puts
// the original back afterwards; a backup left by an interrupted run is taken as the original.
class EventLogDumpTest : public WindowsLogTest {
protected:
    static fs::path Tool() { return SystemFolder() / L"wevtutil.exe"; }
    static fs::path Backup() { return SystemFolder() / L"wevtutil.exe.orbisk-tests-backup"; }

    static void SetUpTestSuite() {
        if (!fs::exists(Backup()) && fs::exists(Tool())) {
            ASSERT_TRUE(MoveFileExW(Tool().c_str(), Backup().c_str(), MOVEFILE_REPLACE_EXISTING));
        }
        // Wine prefers its own build of a system tool to the file in the system folder; this
        // override of the prefix makes it start the file, that is the stand-in.
        RegSetKeyValueW(HKEY_CURRENT_USER, kOverrides, L"wevtutil.exe", REG_SZ, L"native", sizeof(L"native"));
    }
    // Whatever tool is installed is deleted, then the backup is moved back; if no tool existed at
    // suite start, none is left.
    static void TearDownTestSuite() {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kOverrides, L"wevtutil.exe");
        DeleteFileW(Tool().c_str());
        if (fs::exists(Backup())) MoveFileExW(Backup().c_str(), Tool().c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    static constexpr const wchar_t* kOverrides = L"Software\\Wine\\DllOverrides";

    // The record file sits in the test's own folder, and the environment variable tells the fake
    // tool where to write it.
    void SetUp() override {
        WindowsLogTest::SetUp();
        record_ = root_ / L"tool-record.txt";
        recordTo_.Set(record_.wstring());
    }
    void TearDown() override {
        EndLingeringTool();
        WindowsLogTest::TearDown();
    }

    static void InstallStandIn() {
        // FALSE lets the copy replace a tool left by an earlier test.
        ASSERT_TRUE(CopyFileW((OwnFolder() / L"fake_wevtutil.exe").c_str(), Tool().c_str(), FALSE));
    }
    static void RemoveTool() {
        DeleteFileW(Tool().c_str());
        // The assertion makes sure the missing-tool path is really taken.
        ASSERT_FALSE(fs::exists(Tool()));
    }

    // The code page the launcher decodes in, and a text with letters beyond ASCII that it holds.
    static std::wstring TextInOutputCodePage(UINT& codePage) {
        // GetConsoleOutputCP gives 0 when the process has no console; the ANSI code page is used
        // then.
        codePage = GetConsoleOutputCP();
        if (codePage == 0) codePage = GetACP();
        for (const wchar_t* text :
             {L"Event[0]:\r\n  Source: Application Error\r\n  Description: 응용 프로그램 오류\r\n",
              L"Event[0]:\r\n  Source: Application Error\r\n  Description: café naïve\r\n"}) {
            BOOL lossy = FALSE;
            // WC_NO_BEST_FIT_CHARS together with the lossy flag catches characters the code page
            // cannot hold. For CP_UTF8, Windows requires the flags to be 0 and the used-default
            // pointer to be null.
            const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
            if (WideCharToMultiByte(codePage, flags, text, -1, nullptr, 0, nullptr,
                                    codePage == CP_UTF8 ? nullptr : &lossy) > 0 &&
                !lossy) {
                return text;
            }
        }
        // This fallback is ASCII only, which every code page holds.
        return L"Event[0]:\r\n  Source: Application Error\r\n";
    }

    // The fake tool writes its command line on the first line and its process id on the second;
    // EndLingeringTool and the argument check read these.
    std::vector<std::string> ToolRecord() const {
        std::vector<std::string> lines;
        std::string line;
        std::istringstream record(ReadWholeFile(record_));
        while (std::getline(record, line)) lines.push_back(line);
        return lines;
    }

    void EndLingeringTool() {
        const auto lines = ToolRecord();
        // Fewer than two lines means the tool never ran or never recorded its id, so there is
        // nothing to end.
        if (lines.size() < 2) return;
        EndProcess(std::stoul(lines[1]), 1);
    }

    // What the stand-in tool reads (see fake_wevtutil_win.cpp).
    const ScopedEnvironment recordTo_{L"ORBISK_FAKE_WEVTUTIL_RECORD"};
    const ScopedEnvironment text_{L"ORBISK_FAKE_WEVTUTIL_TEXT"};
    const ScopedEnvironment codePage_{L"ORBISK_FAKE_WEVTUTIL_CODEPAGE"};
    const ScopedEnvironment linger_{L"ORBISK_FAKE_WEVTUTIL_LINGER"};
    fs::path record_;
};

TEST_F(EventLogDumpTest, OnlyTheToolsStandardOutputIsLoggedUnderTheHeading) {
    InstallStandIn();
    UINT codePage = 0;
    const std::wstring sample = TextInOutputCodePage(codePage);
    // The fake tool encodes the sample in the code page that the launcher decodes in.
    codePage_.Set(std::to_wstring(codePage));

    for (const std::wstring& text : {sample, std::wstring()}) {
        SCOPED_TRACE(FromWide(text));
        std::error_code ignored;
        // The log is removed each round, so Messages holds only this round's entry.
        fs::remove(LogFile(), ignored);
        if (text.empty()) {
            // With no text set, the expected entry is the heading followed by CR LF and nothing
            // else.
            text_.Clear();
        } else {
            text_.Set(text);
        }

        const auto took = Elapsed([] { Program::WriteRecentApplicationEvents(); });
        EXPECT_EQ(Messages(), std::vector<std::string>{"Recent Application event log:\r\n" + FromWide(text)});
        EXPECT_LT(took, 20s);

        // The system's own tool, by its full path, with the fixed arguments.
        const auto record = ToolRecord();
        ASSERT_FALSE(record.empty());
        // The system folder's tool is expected by its full quoted path, with the query, count,
        // direction and format arguments.
        std::string expected = "\"";
        expected += FromWide(Tool().wstring());
        expected += "\" qe Application /c:20 /rd:true /f:text";
        EXPECT_EQ(record[0], expected);
    }
}

TEST_F(EventLogDumpTest, AMissingToolGivesOneFailureLine) {
    RemoveTool();
    Program::WriteRecentApplicationEvents();

    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string prefix = "Unable to read Windows Application event log: ";
    ASSERT_EQ(messages[0].substr(0, prefix.size()), prefix);
    const std::string reason = messages[0].substr(prefix.size());
    EXPECT_FALSE(reason.empty());
    // The reason must be one line, so the failure stays a single entry with no CR LF inside.
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
}

TEST_F(EventLogDumpTest, AToolThatClosesItsOutputAndLingersIsWaitedForThreeSecondsAtMost) {
    InstallStandIn();
    text_.Set(L"Event[0]:\r\n");
    // The fake tool is told to close its output and keep running.
    linger_.Set(L"1");

    const auto took = Elapsed([] { Program::WriteRecentApplicationEvents(); });
    EXPECT_EQ(Messages(), std::vector<std::string>{"Recent Application event log:\r\nEvent[0]:\r\n"});
    EXPECT_GE(took, 2500ms);  // it did wait for the tool's exit
    EXPECT_LT(took, 8s);      // but not for the tool's ten seconds
}

// Every path releases what it opened: the process, its thread, both pipe ends, the null device.
TEST_F(EventLogDumpTest, NoHandleIsLeftOpen) {
    // Counted by probing handle values: Wine's GetProcessHandleCount always answers 0.
    const auto handles = [] {
        DWORD count = 0;
        DWORD flags = 0;
        // Probes the values 4 to 0x3FFC in steps of 4 (4095 values), counting those
        // GetHandleInformation accepts; handles above this range are not counted.
        for (ULONG_PTR value = 4; value < 0x4000; value += 4) {
            count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
        }
        return count;
    };
    text_.Set(L"Event[0]:\r\n");
    const auto dumpWithAndWithoutTheTool = [](int times) {
        InstallStandIn();
        for (int i = 0; i < times; ++i) Program::WriteRecentApplicationEvents();
        RemoveTool();
        for (int i = 0; i < times; ++i) Program::WriteRecentApplicationEvents();
    };
    dumpWithAndWithoutTheTool(1);  // warms up what the system opens once and keeps
    const DWORD before = handles();
    dumpWithAndWithoutTheTool(3);
    EXPECT_EQ(handles(), before);
    // Eight entries: two from the warm-up round and six from the three-times round, one per dump,
    // whether the heading or the failure line.
    EXPECT_EQ(Messages().size(), 8u);
}

}  // namespace
