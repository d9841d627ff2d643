// The payload client on Windows: the digest check, the payload start with the stand-in payload.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/http_client.hpp"
#include "client/orbisk_client.hpp"
#include "client/payload_process.hpp"
#include "configuration/failure.hpp"
#include "configuration/win_text.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/environment_win.hpp"
#include "tests/support/failure_checks.hpp"
#include "tests/support/files.hpp"
#include "tests/support/folders_win.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/sha256_win.hpp"
#include "tests/support/timing.hpp"

using namespace Tavelin::Orbisk::Launcher;
using namespace Tavelin::Orbisk::Launcher::Testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Expected SHA-256 digests, in upper-case hex, of the empty file, of "abc" and of a million 'a'
// bytes, as the digest tests write them.
constexpr const char* kEmptyDigest = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
constexpr const char* kAbcDigest = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
constexpr const char* kMillionADigest = "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0";

// The client takes UTF-8 paths, while std::filesystem gives wide text on Windows.
std::string Utf8(const fs::path& path) { return FromWide(path.wstring()); }

std::string Lower(std::string text) {
    // Casting to unsigned char keeps bytes above 127 in the range that std::tolower accepts.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
    // trunc makes a rewrite replace an older, longer content completely.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A fatal assertion in a helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(out.good()) << path;
}

// A folder of this test run's own under the per-user cache, removed at the end.
class CacheFolder {
public:
    // The process id in the version keeps concurrent runs of the test binary apart. The name keeps
    // the tests of one run apart, since each test gets its own cache folder below the per-user
    // cache.
    explicit CacheFolder(const std::string& name)
        : version_("t" + std::to_string(GetCurrentProcessId()) + "-" + name), folder_(OrbiskCacheFolder(version_)) {
        // Creates the whole chain, so a first run on a machine without any cache folder also
        // works.
        fs::create_directories(folder_);
    }
    ~CacheFolder() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when a file is still held,
        // for example by a payload that is still running.
        fs::remove_all(folder_, ignored);
    }
    const std::string& Version() const { return version_; }
    const fs::path& Path() const { return folder_; }
    // The file name under which the client caches and starts the payload.
    fs::path Payload() const { return folder_ / L"Kaldero_Desktop.exe"; }

private:
    std::string version_;
    fs::path folder_;
};

// Holds an existing file open with the given access and sharing for its lifetime, the way another
// process using that file would. When the open fails the handle stays INVALID_HANDLE_VALUE, which
// IsOpen reports and the destructor skips.
class HeldFile {
public:
    HeldFile(const fs::path& path, DWORD access, DWORD sharing)
        : handle_(CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// The longest that these tests wait for anything: a payload's record, its end, a download's start.
constexpr std::chrono::seconds kPatience{20};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The digest check

TEST(DigestCheck, ComparesTheUpperCaseHexTextWithoutRegardToCase) {
    // Each test's folder name differs, so leftovers from one test cannot meet another.
    const CacheFolder folder("digest-table");
    const fs::path abc = folder.Path() / L"abc.bin";
    const fs::path empty = folder.Path() / L"empty.bin";
    const fs::path million = folder.Path() / L"million.bin";  // many 4096-byte reads and a short last one
    WriteFileBytes(abc, "abc");
    WriteFileBytes(empty, "");
    WriteFileBytes(million, std::string(1000000, 'a'));

    // Cases that match differ only in letter case, including a mix of cases within one text. Any
    // extra, missing or prefixed character makes the comparison fail, and so do an empty text and
    // an absent one.
    const std::string abcDigest = kAbcDigest;
    const struct {
        fs::path file;
        OptionalText expected;
        bool matches;
    } cases[] = {
        {abc, abcDigest, true},
        {abc, Lower(abcDigest), true},
        {abc, Lower(abcDigest.substr(0, 32)) + abcDigest.substr(32), true},
        {empty, std::string(kEmptyDigest), true},
        {million, Lower(kMillionADigest), true},
        {abc, std::string(kEmptyDigest), false},
        {empty, abcDigest, false},
        {abc, abcDigest + " ", false},
        {abc, abcDigest + "\n", false},
        {abc, " " + abcDigest, false},
        {abc, "0x" + abcDigest, false},
        {abc, abcDigest.substr(0, 63), false},
        {abc, std::string(), false},
        {abc, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The check is called directly and answers a bool for each case; the expected text is
        // printed, or "(absent)".
        EXPECT_EQ(OrbiskClient::HasSha256Async(Utf8(c.file), c.expected), c.matches)
            << c.file << " " << c.expected.value_or("(absent)");
    }
}

TEST(DigestCheck, AnswersNoForWhatCannotBeRead) {
    const CacheFolder folder("digest-unreadable");
    const fs::path held = folder.Path() / L"held.bin";
    WriteFileBytes(held, "abc");
    const std::string path = Utf8(held);

    // A missing file, a folder, an empty path and a name with a character that Windows forbids all
    // answer false instead of throwing.
    EXPECT_FALSE(OrbiskClient::HasSha256Async(Utf8(folder.Path() / L"missing.bin"), std::string(kAbcDigest)));
    EXPECT_FALSE(OrbiskClient::HasSha256Async(Utf8(folder.Path()), std::string(kAbcDigest)));  // a folder
    EXPECT_FALSE(OrbiskClient::HasSha256Async("", std::string(kEmptyDigest)));
    // The text before the NUL names held.bin, whose digest matches. A false answer therefore shows
    // that the path is not silently cut at the NUL.
    EXPECT_FALSE(OrbiskClient::HasSha256Async(path + std::string(1, '\0') + "x", std::string(kAbcDigest)));
    EXPECT_FALSE(OrbiskClient::HasSha256Async(Utf8(folder.Path()) + "\\bad<name>.bin", std::string(kAbcDigest)));
    {
        // The sharing flags would allow a read, yet another handle with write access open makes
        // the check answer no.
        const HeldFile writer(held, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(writer.IsOpen());
        // The file is not being changed here, but the open write handle alone is enough for the
        // no.
        EXPECT_FALSE(OrbiskClient::HasSha256Async(path, std::string(kAbcDigest)));
    }
    {
        // Readers that let others read do not stand in the way.
        const HeldFile reader(held, GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(reader.IsOpen());
        EXPECT_TRUE(OrbiskClient::HasSha256Async(path, std::string(kAbcDigest)));
    }
    // With both handles closed, the same call answers yes again, so the earlier answers came from
    // the handles and not from the file.
    EXPECT_TRUE(OrbiskClient::HasSha256Async(path, std::string(kAbcDigest)));
}

TEST(DigestCheck, ClosesTheFileBeforeAnswering) {
    const CacheFolder folder("digest-closed");
    const fs::path file = folder.Path() / L"verified.bin";
    WriteFileBytes(file, "abc");
    ASSERT_TRUE(OrbiskClient::HasSha256Async(Utf8(file), std::string(kAbcDigest)));
    // Opening without any sharing only succeeds when no other handle is open.
    EXPECT_TRUE(HeldFile(file, GENERIC_READ | GENERIC_WRITE | DELETE, 0).IsOpen());
    // Replacing the file by a move also needs every handle to be closed, as when a cached payload
    // is swapped for a new download.
    EXPECT_TRUE(MoveFileExW(file.c_str(), (folder.Path() / L"moved.bin").c_str(), MOVEFILE_REPLACE_EXISTING));
}

// ---------------------------------------------------------------------------------------------
// The payload start

namespace {

// The stand-in payload placed as the cached payload file; the record path is given to it through
// the inherited environment.
class StartedPayloadFixture : public ::testing::Test {
protected:
    // The fixture runs before every test. It gives each test its own cache folder and copies
    // test_payload.exe from OwnFolder() into it under the payload's file name.
    StartedPayloadFixture() : folder_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        fs::copy_file(OwnFolder() / L"test_payload.exe", folder_.Payload());
    }

    // Each case writes its own record file, so a slow payload can never be mistaken for one from
    // an earlier case.
    fs::path RecordPath(int index) const { return folder_.Path() / (L"record-" + std::to_wstring(index) + L".json"); }

    // The payload renames its finished record into place; under Wine, a reader that comes in that
    // very moment can still find it empty, so the record is read until it parses.
    static std::optional<nlohmann::json> ReadRecord(const fs::path& path) {
        std::optional<nlohmann::json> record;
        // WaitUntil retries the lambda until it returns true or kPatience runs out. On a timeout
        // the record stays empty and the caller's assertion reports it.
        WaitUntil(
            [&] {
                // With no callback and exceptions turned off, nlohmann::json returns a discarded
                // value for a missing, empty or partly written file instead of throwing.
                nlohmann::json parsed = nlohmann::json::parse(ReadWholeFile(path), nullptr, false);
                if (parsed.is_discarded()) return false;
                record = std::move(parsed);
                return true;
            },
            kPatience);
        return record;
    }

    CacheFolder folder_;
};

using PayloadStart = StartedPayloadFixture;

}  // namespace

// Quotes, backslash runs, tabs, empty and absent values and non-ASCII text must come out in the
// payload's argv exactly as they went in. An absent value arrives as an empty argument.
TEST_F(PayloadStart, HostileValuesArriveExactlyInTheCacheFolder) {
    const struct {
        OptionalText serverUrl;
        OptionalText organizationId;
    } cases[] = {
        {"https://orbisk.example", "org-7"},
        {R"(say "hi")", R"(a\"b)"},
        {R"(a\\"b\\\)", R"(\\server\share\)"},
        {"with blank", "tab\there"},
        {"", ""},
        {std::nullopt, std::nullopt},
        {"https://오르비스크.example/경로", "조직 \"하나\"\\\\"},
        {R"(")", R"(\)"},
    };
    int index = 0;
    for (const auto& c : cases) {
        const fs::path record = RecordPath(index++);
        // The scope sets the variable in this process and the started payload inherits it; it is
        // cleared again at the end of each case.
        const ScopedEnvironment recordTo(L"ORBISK_TEST_PAYLOAD_RECORD", record.wstring());
        // In order: version, payload URL, digest, server URL and organization id. Only the last
        // two reach the command line.
        const OrbiskConfiguration configuration("v", "p", kAbcDigest, c.serverUrl, c.organizationId);
        const auto process = OrbiskClient::StartPayload(Utf8(folder_.Payload()), configuration);
        ASSERT_NE(process, nullptr);

        const auto received = ReadRecord(record);
        ASSERT_TRUE(received.has_value()) << "the payload wrote no record";
        const std::vector<std::string> expected{Utf8(folder_.Payload()), "--host", c.serverUrl.value_or(""), "--org-id",
                                                c.organizationId.value_or("")};
        // The raw command line is printed only on a mismatch, to show how the quoting went wrong.
        EXPECT_EQ((*received)["arguments"].get<std::vector<std::string>>(), expected)
            << (*received)["commandLine"].get<std::string>();
        // The payload starts in the cache folder that holds it.
        EXPECT_EQ(fs::path(ToWide((*received)["workingFolder"].get<std::string>())), folder_.Path());
        EXPECT_EQ((*received)["processId"].get<std::uint32_t>(), process->Id());
        // Each payload must end before the next case, so processes do not pile up and the cache
        // folder can be removed.
        EXPECT_TRUE(WaitUntil([&] { return process->HasExited(); }, kPatience));
    }
}

TEST_F(PayloadStart, APayloadThatEndsAtOnceGivesItsIdAndSignedExitCode) {
    const fs::path record = RecordPath(0);
    const ScopedEnvironment recordTo(L"ORBISK_TEST_PAYLOAD_RECORD", record.wstring());
    // The payload is asked to exit at once with this code, given in hex.
    const ScopedEnvironment exitCode(L"ORBISK_TEST_PAYLOAD_EXIT_CODE", L"0xC0000135");
    const auto process =
        OrbiskClient::StartPayload(Utf8(folder_.Payload()), OrbiskConfiguration("v", "p", "s", "u", "o"));
    ASSERT_NE(process, nullptr);
    EXPECT_NE(process->Id(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return process->HasExited(); }, kPatience));
    // The same 32 bits read as signed: 0xC0000135 = 3221225781, and 3221225781 - 4294967296 =
    // -1073741515.
    EXPECT_EQ(process->ExitCode(), -1073741515);
    // The record can still be read after the process has ended, and its id matches the one from
    // before the exit.
    const auto received = ReadRecord(record);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ((*received)["processId"].get<std::uint32_t>(), process->Id());
}

TEST_F(PayloadStart, ReleasingTheProcessLeavesThePayloadRunning) {
    const ScopedEnvironment recordTo(L"ORBISK_TEST_PAYLOAD_RECORD", RecordPath(0).wstring());
    // Keeps the payload alive long enough that any ending during the check below would have come
    // from the release.
    const ScopedEnvironment runFor(L"ORBISK_TEST_PAYLOAD_RUN_MS", L"30000");
    auto process = OrbiskClient::StartPayload(Utf8(folder_.Payload()), OrbiskConfiguration("v", "p", "s", "u", "o"));
    ASSERT_NE(process, nullptr);
    const DWORD id = process->Id();
    // A handle of the test's own is opened before the release, so the process can still be watched
    // and ended afterwards.
    const HANDLE observer = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
    ASSERT_NE(observer, nullptr);

    EXPECT_FALSE(process->HasExited());
    // Asking for an exit code while the payload is still running throws instead of answering.
    EXPECT_THROW(process->ExitCode(), InvalidOperationException);
    process.reset();
    // WAIT_TIMEOUT after 500 ms means the process outlived the release of the object that started
    // it.
    EXPECT_EQ(WaitForSingleObject(observer, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the payload was ended";

    // Ends the payload and waits for it, so its running image does not keep the cache folder from
    // being removed.
    TerminateProcess(observer, 0);
    WaitForSingleObject(observer, 10000);
    CloseHandle(observer);
}

TEST_F(PayloadStart, AFileThatCannotStartFailsWithTheSystemsErrorAndMessage) {
    {
        // The block closes both streams before the tests; empty.exe has zero bytes.
        std::ofstream empty(folder_.Path() / L"empty.exe", std::ios::binary);
        std::ofstream text(folder_.Path() / L"text.exe", std::ios::binary);
        text << "this is not a Windows program";
    }
    const struct {
        fs::path path;
        DWORD error;
    } cases[] = {
        {folder_.Path() / L"gone.exe", ERROR_FILE_NOT_FOUND},
        // The working folder is missing too, which the system names first.
        {folder_.Path() / L"missing" / L"Kaldero_Desktop.exe", ERROR_DIRECTORY},
        // The system's message for these has an insert ("%1 is not a valid Win32 application.").
        {folder_.Path() / L"empty.exe", ERROR_BAD_EXE_FORMAT},
        {folder_.Path() / L"text.exe", ERROR_BAD_EXE_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The first lambda must throw a Win32Exception, and the second then checks it.
        ExpectFailure<Win32Exception>(
            [&] { OrbiskClient::StartPayload(Utf8(c.path), OrbiskConfiguration("v", "p", "s", "u", "o")); },
            [&](const Win32Exception& failure) {
                EXPECT_EQ(failure.ErrorCode(), c.error) << c.path;
                const std::string& message = failure.Message();
                EXPECT_FALSE(message.empty());
                // The system's text is folded into one line.
                EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
                // No unfilled inserts may remain.
                EXPECT_EQ(message.find('%'), std::string::npos) << message;
                // For example, ERROR_FILE_NOT_FOUND (2) must end the message in " (error 2)".
                // There must also be text before it.
                const std::string code = " (error " + std::to_string(c.error) + ")";
                EXPECT_TRUE(message.size() > code.size() && message.ends_with(code)) << message;
                if (c.error == ERROR_BAD_EXE_FORMAT) {
                    // The insert of the bad-format message is filled with the payload's path.
                    EXPECT_NE(message.find(Utf8(c.path)), std::string::npos) << message;
                }
                // The full text begins with the dotted type name, followed by ": ".
                EXPECT_EQ(FailureFullText(failure).rfind("Tavelin.Orbisk.Launcher.Win32Exception: ", 0), 0u);
            });
    }
}

// ---------------------------------------------------------------------------------------------
// The payload cache and download, against a server on 127.0.0.1

namespace {

// Exact texts the client reports. kDownloading is the stage of the request and body reports, and
// kPreparing the stage of the final report. The last two are the messages of the payload failures.
constexpr const char* kDownloading = "필요한 파일 다운로드 중";
constexpr const char* kPreparing = "파일 준비 중";
constexpr const char* kDownloadFailed = "필요한 파일을 다운로드하거나 캐시하지 못했습니다.";
constexpr const char* kDigestFailed = "다운로드한 본체의 SHA-256 검증에 실패했습니다.";

// A payload of the test's own; another seed gives other bytes.
std::string Body(std::size_t size, unsigned seed = 1) { return PseudoRandomBytes(size, seed); }

// One call of the progress callback. The defaulted == lets whole sequences of reports be compared.
struct Report {
    std::string stage;
    std::string detail;
    int percent;
    bool operator==(const Report&) const = default;
};

// Lets gtest print reports readably in failure messages.
std::ostream& operator<<(std::ostream& out, const Report& report) {
    return out << "(" << report.stage << ", " << report.detail << ", " << report.percent << ")";
}

// Collects every progress report. The mutex lets All() copy the list while reports may still be
// arriving.
class Reports {
public:
    // The optional also hook runs after the report is recorded and outside the lock; the
    // cancellation test uses it to see the body arrive.
    OrbiskClient::ProgressReport Callback(std::function<void(const Report&)> also = nullptr) {
        return [this, also](const std::string& stage, const std::string& detail, int percent) {
            const Report report{stage, detail, percent};
            {
                const std::lock_guard lock(mutex_);
                reports_.push_back(report);
            }
            if (also) also(report);
        };
    }
    std::vector<Report> All() const {
        const std::lock_guard lock(mutex_);
        // Returns a copy, so the caller can read it while more reports are added.
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

// Only files directly in the folder with the .tmp extension of the temporary download name are
// listed.
std::vector<fs::path> TemporaryFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == L".tmp") found.push_back(entry.path());
    }
    return found;
}

class PayloadDownload : public ::testing::Test {
protected:
    // A fresh cache folder, loopback server, HTTP client and report list for each test.
    PayloadDownload() : folder_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    OrbiskConfiguration Configuration(const std::string& digest, const std::string& payloadUrl = "/files/p.exe") const {
        // The version is the test's own, so downloads land in its cache folder. The server URL
        // given here is not the download server: requests go to the address from Options().
        return OrbiskConfiguration(folder_.Version(), payloadUrl, digest, "https://ignored.example", "org");
    }
    LauncherOptions Options(const std::string& architecture = "x64") const {
        // Payload URLs are resolved under "/base" on the loopback server, so "/files/p.exe" is
        // requested as "/base/files/p.exe".
        return LauncherOptions(server_.Url("/base"), "org", architecture);
    }

    std::string Get(const OrbiskConfiguration& configuration, std::stop_token token = {}) {
        return OrbiskClient::GetOrDownloadPayloadAsync(client_, Options(), configuration, reports_.Callback(), token);
    }

    // The failure that GetOrDownloadPayloadAsync throws, as an exception_ptr.
    std::exception_ptr Failure(const OrbiskConfiguration& configuration, std::stop_token token = {}) {
        // The thrown exception is captured as an exception_ptr, so tests can look at its type and
        // cause.
        return FailureOf([&] { Get(configuration, token); });
    }

    void ExpectOnlyCachedFile(const std::string& bytes) const {
        // The cache must hold exactly these bytes, and no temporary file may be left beside them.
        EXPECT_EQ(ReadWholeFile(folder_.Payload()), bytes);
        EXPECT_TRUE(TemporaryFiles(folder_.Path()).empty());
    }

    CacheFolder folder_;
    LoopbackServer server_;
    HttpClient client_;
    Reports reports_;
};

}  // namespace

// A cached file whose digest matches in any letter case is used without any request, and gives one
// final report.
TEST_F(PayloadDownload, ACachedFileWithTheDigestInAnyCaseIsUsedWithoutARequest) {
    const std::string bytes = Body(100000);
    WriteFileBytes(folder_.Payload(), bytes);
    const std::string digest = Sha256Hex(bytes);
    // The digest is given in upper case, in lower case, and in a mix of the two.
    for (const std::string& expected : {digest, Lower(digest), Lower(digest.substr(0, 40)) + digest.substr(40)}) {
        Reports reports;
        // The architecture folder is lower-cased: X64 shares win-x64.
        const std::string path = OrbiskClient::GetOrDownloadPayloadAsync(
            client_, Options("X64"), Configuration(expected), reports.Callback(), {});
        EXPECT_EQ(fs::path(ToWide(path)), folder_.Payload());
        EXPECT_EQ(reports.All(), (std::vector<Report>{{kPreparing, "캐시된 본체를 확인했습니다.", 100}}));
    }
    // No case contacted the server.
    EXPECT_EQ(server_.RequestCount(), 0u);
    ExpectOnlyCachedFile(bytes);
}

TEST_F(PayloadDownload, ACachedFileWithAnotherDigestIsReplacedByTheDownload) {
    const std::string bytes = Body(200000, 2);
    // The cached file's digest differs from the configured one, which forces a download.
    WriteFileBytes(folder_.Payload(), "an older payload");
    server_.Handle("/base/files/p.exe", LoopbackServer::StaticBody(200, bytes));

    const std::string path = Get(Configuration(Lower(Sha256Hex(bytes)), "/files/p.exe?channel=stable"));
    EXPECT_EQ(fs::path(ToWide(path)), folder_.Payload());
    ExpectOnlyCachedFile(bytes);

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The query of the payload URL is passed through unchanged in the request target.
    EXPECT_EQ(requests[0].target, "/base/files/p.exe?channel=stable");

    const auto all = reports_.All();
    // One report before the request, then reads, then the final report: 200000 bytes in reads of
    // at most 64 KiB take at least 4 reads.
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all.front(), (Report{kDownloading, "다운로드를 준비하는 중입니다.", 0}));
    EXPECT_EQ(all.back(), (Report{kPreparing, "다운로드 파일을 캐시에 저장했습니다.", 100}));
    // At least one report per 64 KiB, rising to the whole length.
    const std::vector<Report> chunks(all.begin() + 1, all.end() - 1);
    EXPECT_GE(chunks.size(), 4u);
    int previous = 0;
    for (const Report& chunk : chunks) {
        EXPECT_EQ(chunk.stage, kDownloading);
        EXPECT_GE(chunk.percent, previous);
        // 200000 / 1024 = 195.3 KB is the announced total in every read report.
        EXPECT_NE(chunk.detail.find(" / 195.3 KB ("), std::string::npos) << chunk.detail;
        previous = chunk.percent;
    }
    // The last read report shows the whole length at 100 percent, before the final report that
    // follows it.
    EXPECT_EQ(chunks.back(), (Report{kDownloading, "195.3 KB / 195.3 KB (100%)", 100}));
}

TEST_F(PayloadDownload, BodiesWithoutOrBeyondTheirLengthAreStoredAsRead) {
    const std::string bytes = Body(200000, 3);
    const struct {
        const char* name;
        std::function<void(LoopbackConnection&)> handler;
        std::string stored;
        std::string lastDetail;
        int lastPercent;
    } cases[] = {
        {.name = "until the connection closes",
         .handler =
             [&](LoopbackConnection& c) {
                 // Without a length, the body ends when the connection closes, so the percent
                 // stays -1.
                 c.SendHead(200, {{"Connection", "close"}});
                 // 50000-byte pieces, sent 1 ms apart.
                 c.SendSlowly(bytes, 50000, std::chrono::milliseconds(1));
                 c.CloseAfterResponse();
             },
         .stored = bytes,
         .lastDetail = "195.3 KB 다운로드됨",
         .lastPercent = -1},
        {.name = "chunked",
         .handler =
             [&](LoopbackConnection& c) {
                 c.SendHead(200, {{"Transfer-Encoding", "chunked"}});
                 // 200000 bytes in 30000-byte chunks make 7 chunks, the last one 20000 bytes.
                 // There is no length, so the percent stays -1.
                 for (std::size_t at = 0; at < bytes.size(); at += 30000) {
                     c.SendChunk(std::string_view(bytes).substr(at, 30000));
                 }
                 c.SendLastChunk();
             },
         .stored = bytes,
         .lastDetail = "195.3 KB 다운로드됨",
         .lastPercent = -1},
        {.name = "more bytes than announced",
         .handler =
             [&](LoopbackConnection& c) {
                 // The surplus must not stay on a connection that the client would reuse.
                 c.SendHead(200, {{"Content-Length", "150000"}, {"Connection", "close"}});
                 // 200000 bytes are sent against 150000 announced. Only 150000 are stored, and
                 // 150000 / 1024 = 146.5 KB.
                 c.Send(bytes);
                 c.Close();
             },
         .stored = bytes.substr(0, 150000),
         .lastDetail = "146.5 KB / 146.5 KB (100%)",
         .lastPercent = 100},
        {.name = "an empty body",
         .handler = [](LoopbackConnection& c) { c.SendResponse(200, ""); },
         .stored = "",
         .lastDetail = "",
         .lastPercent = 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's payload is removed, so each case is stored from its own download.
        fs::remove(folder_.Payload());
        // Distinct paths keep the handlers apart. path.substr(5) strips "/base", leaving "/caseN"
        // as the payload URL.
        const std::string path = "/base/case" + std::to_string(index++);
        server_.Handle(path, c.handler);
        Reports reports;
        std::string result;
        try {
            result = OrbiskClient::GetOrDownloadPayloadAsync(
                client_, Options(), Configuration(Sha256Hex(c.stored), path.substr(5)), reports.Callback(), {});
        } catch (const std::exception& failure) {
            ADD_FAILURE() << FailureFullText(failure);
            continue;
        }
        EXPECT_EQ(fs::path(ToWide(result)), folder_.Payload());
        ExpectOnlyCachedFile(c.stored);

        const auto all = reports.All();
        ASSERT_GE(all.size(), 2u);
        // The read reports lie between the first report and the final one.
        const std::vector<Report> chunks(all.begin() + 1, all.end() - 1);
        if (c.stored.empty()) {
            EXPECT_TRUE(chunks.empty()) << "an empty body gave chunk reports";
            continue;
        }
        ASSERT_FALSE(chunks.empty());
        if (c.lastPercent < 0) {
            for (const Report& chunk : chunks) EXPECT_EQ(chunk.percent, -1) << chunk;
        }
        EXPECT_EQ(chunks.back(), (Report{kDownloading, c.lastDetail, c.lastPercent}));
    }
}

TEST_F(PayloadDownload, ADigestMismatchLeavesTheCacheAsItWas) {
    WriteFileBytes(folder_.Payload(), "the cached payload");
    server_.Handle("/base/files/p.exe", LoopbackServer::StaticBody(200, Body(70000, 4)));
    // The digest of other bytes makes the downloaded body fail the check.
    const auto failure = Failure(Configuration(Sha256Hex("something else")));
    const auto* payload = FailureAs<OrbiskPayloadException>(failure);
    ASSERT_NE(payload, nullptr) << FailureFullText(failure);
    EXPECT_EQ(payload->Message(), kDigestFailed);
    // The mismatch is a failure of its own, with no underlying exception.
    EXPECT_EQ(payload->InnerException(), nullptr);
    ExpectOnlyCachedFile("the cached payload");
    // The folder holds exactly one entry: the old payload, with no temporary file left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 1);
}

TEST_F(PayloadDownload, FailuresOfTheTransferAreWrappedWithTheirCause) {
    const std::string bytes = Body(200000, 5);
    const std::string digest = Sha256Hex(bytes);
    // Announces 200000 bytes, sends 120000 and closes, so the body ends too early.
    server_.Handle("/base/short", [&](LoopbackConnection& c) {
        c.SendHead(200, {{"Content-Length", std::to_string(bytes.size())}});
        c.Send(std::string_view(bytes).substr(0, 120000));
        c.Close();
    });
    server_.Handle("/base/error", LoopbackServer::StaticBody(500, "server failure"));
    WriteFileBytes(folder_.Payload(), "the cached payload");

    const struct {
        const char* name;
        LauncherOptions options;
        const char* payloadUrl;
        std::optional<int> status;
    } cases[] = {
        {"404", Options(), "missing.exe", 404},
        {"500", Options(), "error", 500},
        {"cut short", Options(), "short", std::nullopt},
        {"refused", LauncherOptions("http://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()), "o", "x64"),
         "p.exe", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::exception_ptr failure = FailureOf([&] {
            OrbiskClient::GetOrDownloadPayloadAsync(client_, c.options, Configuration(digest, c.payloadUrl),
                                                    reports_.Callback(), {});
        });
        const auto* payload = FailureAs<OrbiskPayloadException>(failure);
        ASSERT_NE(payload, nullptr) << FailureFullText(failure);
        EXPECT_EQ(payload->Message(), kDownloadFailed);
        // Each transfer failure is wrapped in the same payload failure, with the HTTP failure as
        // its cause.
        const auto* cause = FailureAs<HttpRequestException>(payload->InnerException());
        ASSERT_NE(cause, nullptr) << FailureFullText(failure);
        // Only cases where the server answered carry a status; a cut-short body and a refused
        // connection have none.
        EXPECT_EQ(cause->StatusCode(), c.status);
        // A failed download never touches the cached file.
        ExpectOnlyCachedFile("the cached payload");
    }
}

TEST_F(PayloadDownload, NoHeadersWithinTheRequestTimeoutIsAFailureNotACancellation) {
    // The server never sends headers.
    server_.Handle("/base/hang", [](LoopbackConnection& c) { c.WaitForStop(); });
    // A client with a 300 ms limit, so the timeout comes long before kPatience.
    HttpClient impatient(std::chrono::milliseconds(300));
    const std::exception_ptr failure = FailureOf([&] {
        OrbiskClient::GetOrDownloadPayloadAsync(impatient, Options(), Configuration(kAbcDigest, "hang"),
                                                reports_.Callback(), {});
    });
    const auto* payload = FailureAs<OrbiskPayloadException>(failure);
    ASSERT_NE(payload, nullptr) << FailureFullText(failure);
    EXPECT_EQ(payload->Message(), kDownloadFailed);
    // The timeout arrives wrapped, like any other transfer failure, rather than as an
    // OperationCanceledException.
    EXPECT_NE(FailureAs<RequestTimeoutException>(payload->InnerException()), nullptr) << FailureFullText(failure);
    EXPECT_TRUE(TemporaryFiles(folder_.Path()).empty());
}

TEST_F(PayloadDownload, ACancellationPassesUnwrappedAndLeavesNoTemporaryFile) {
    const std::string bytes = Body(1 << 20, 6);
    server_.Handle("/base/hang", [](LoopbackConnection& c) { c.WaitForStop(); });
    server_.Handle("/base/stalls", [&](LoopbackConnection& c) {
        c.SendHead(200, {{"Content-Length", std::to_string(bytes.size())}});
        // Sends 300000 of the 1 MiB announced, then stalls, so the next read waits.
        c.Send(std::string_view(bytes).substr(0, 300000));
        c.WaitForStop();
    });
    for (const char* payloadUrl : {"hang", "stalls"}) {
        SCOPED_TRACE(payloadUrl);
        std::stop_source source;
        // Set by the report hook once any body bytes have arrived, that is, when a percent above 0
        // is reported.
        std::atomic<bool> reading{false};
        Reports reports;
        std::chrono::steady_clock::time_point cancelled;
        std::thread canceller([&] {
            // Cancel while the request waits for headers, or once part of the body has arrived and
            // the next read waits for more.
            if (std::string_view(payloadUrl) == "stalls") WaitUntil([&] { return reading.load(); }, kPatience);
            // The delay lets the request actually settle into its wait before the stop is
            // requested.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The time of the stop is recorded, to measure how fast the download gives up.
            cancelled = std::chrono::steady_clock::now();
            source.request_stop();
        });
        const std::exception_ptr failure = FailureOf([&] {
            OrbiskClient::GetOrDownloadPayloadAsync(client_, Options(), Configuration(Sha256Hex(bytes), payloadUrl),
                                                    reports.Callback([&](const Report& report) {
                                                        if (report.percent > 0) reading = true;
                                                    }),
                                                    source.get_token());
        });
        const auto ended = std::chrono::steady_clock::now();
        // Joined before the assertions, so cancelled is written before it is read.
        canceller.join();
        ASSERT_NE(failure, nullptr);
        // A cancellation is thrown as it is, not wrapped as a payload failure.
        const auto* cancellation = FailureAs<OperationCanceledException>(failure);
        ASSERT_NE(cancellation, nullptr) << FailureFullText(failure);
        EXPECT_EQ(cancellation->FullTypeName(), "Tavelin.Orbisk.Launcher.OperationCanceledException");
        // The client must leave a stalled wait within 2 s of the request to stop.
        EXPECT_LT(ended - cancelled, std::chrono::seconds(2));
        // Gone, so closed first: a file open without delete sharing cannot be deleted.
        EXPECT_TRUE(TemporaryFiles(folder_.Path()).empty());
        // No payload existed before, and a cancelled download is never moved into place.
        EXPECT_FALSE(fs::exists(folder_.Payload()));
    }
}

// A payload that arrives slowly moves the bar as it arrives: one report for every read, and a read
// hands on what has come rather than waiting for a whole chunk, also after a fast start.
TEST_F(PayloadDownload, ASlowBodyIsReportedAsItArrives) {
    const struct {
        const char* name;
        std::size_t fastBytes;  // sent at once before the slow pieces
        std::size_t minimumSlowReports;
    } cases[] = {
        {.name = "slow from the start", .fastBytes = 0, .minimumSlowReports = 10},
        {.name = "slow after a fast start", .fastBytes = 256 * 1024, .minimumSlowReports = 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder_.Payload());
        // 20 slow pieces of 4096 bytes follow the fast part.
        const std::string bytes = Body(c.fastBytes + 20 * 4096, 10);
        server_.Handle("/base/files/p.exe", [&](LoopbackConnection& connection) {
            connection.SendHead(200, {{"Content-Length", std::to_string(bytes.size())}});
            connection.Send(std::string_view(bytes).substr(0, c.fastBytes));
            // One 4096-byte piece every 50 ms.
            connection.SendSlowly(std::string_view(bytes).substr(c.fastBytes), 4096, std::chrono::milliseconds(50));
        });
        Reports reports;
        OrbiskClient::GetOrDownloadPayloadAsync(client_, Options(), Configuration(Sha256Hex(bytes)), reports.Callback(),
                                                {});
        ExpectOnlyCachedFile(bytes);

        std::vector<Report> slow;
        for (const Report& report : reports.All()) {
            const bool chunk = report.stage == kDownloading && report.percent > 0;
            // Only reports above what the fast part alone reaches count as slow. With 256 KiB fast
            // of 344064 bytes, 26214400 / 344064 gives 76, so only reports above 76 count, leaving
            // 24 percent for the 20 slow pieces.
            if (chunk && report.percent > static_cast<int>(c.fastBytes * 100 / bytes.size())) slow.push_back(report);
        }
        EXPECT_GE(slow.size(), c.minimumSlowReports) << "the bar moved " << slow.size() << " times for 20 pieces";
        ASSERT_FALSE(slow.empty());
        // The last slow report reaches the whole length.
        EXPECT_EQ(slow.back().percent, 100);
    }
}

// Paths beyond MAX_PATH fail in the file calls and in process creation; a version that long is
// refused before anything is made or requested, and the longest one that fits still works.
TEST_F(PayloadDownload, AVersionTooLongForTheCachePathFailsBeforeAnyFolderOrRequest) {
    const std::string bytes = Body(1000, 9);
    server_.Handle("/base/files/p.exe", LoopbackServer::StaticBody(200, bytes));
    // Below the cache folder: "\\" + the temporary file's name, 44 characters.
    const std::size_t room = MAX_PATH - 1 - (folder_.Path().parent_path().wstring().size() + 1) - 1 - 44;
    // The test's own version is padded with 'v' to exactly that length, so "fits" takes the full
    // room and "tooLong" has one character more.
    const std::string fits = folder_.Version() + std::string(room - folder_.Version().size(), 'v');
    const std::string tooLong = fits + "v";
    const auto configuration = [&](const std::string& version) {
        return OrbiskConfiguration(version, "/files/p.exe", Sha256Hex(bytes), "https://ignored.example", "org");
    };
    const fs::path tooLongFolder = folder_.Path().parent_path() / ToWide(tooLong);
    const fs::path fitsFolder = folder_.Path().parent_path() / ToWide(fits);

    const std::exception_ptr failure = FailureOf([&] {
        OrbiskClient::GetOrDownloadPayloadAsync(client_, Options(), configuration(tooLong), reports_.Callback(), {});
    });
    const auto* tooLongFailure = FailureAs<Win32Exception>(failure);
    ASSERT_NE(tooLongFailure, nullptr) << FailureFullText(failure);
    // The long version is refused with the system's name-too-long error.
    EXPECT_EQ(tooLongFailure->ErrorCode(), static_cast<unsigned long>(ERROR_FILENAME_EXCED_RANGE));
    // The refusal comes before any folder, request or report.
    EXPECT_FALSE(fs::exists(tooLongFolder));
    EXPECT_EQ(server_.RequestCount(), 0u);
    EXPECT_TRUE(reports_.All().empty());

    std::string path;
    try {
        // The longest version still downloads, stores and reads back.
        path =
            OrbiskClient::GetOrDownloadPayloadAsync(client_, Options(), configuration(fits), reports_.Callback(), {});
    } catch (const std::exception& other) {
        ADD_FAILURE() << FailureFullText(other);
    }
    EXPECT_EQ(ReadWholeFile(ToWide(path)), bytes);
    // The returned path is the version's folder, a separator and the payload's name. At 19
    // characters the payload's name is shorter than the temporary name, which sets the limit.
    EXPECT_EQ(path.size(), fitsFolder.wstring().size() + 1 + std::string("Kaldero_Desktop.exe").size());
    std::error_code ignored;
    // This folder is not the CacheFolder's own, so the test removes it itself.
    fs::remove_all(fitsFolder, ignored);
}

TEST_F(PayloadDownload, AMoveOntoACachedFileInUseFailsWithTheMoveAsCause) {
    const std::string bytes = Body(100000, 7);
    server_.Handle("/base/files/p.exe", LoopbackServer::StaticBody(200, bytes));
    WriteFileBytes(folder_.Payload(), "the cached payload");
    std::exception_ptr failure;
    {
        // A running payload holds its file like this: readable by others, never deletable.
        const HeldFile running(folder_.Payload(), GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(running.IsOpen());
        // The download runs while the cached file is held, so only the final move onto it can
        // fail.
        failure = Failure(Configuration(Sha256Hex(bytes)));
    }
    const auto* payload = FailureAs<OrbiskPayloadException>(failure);
    ASSERT_NE(payload, nullptr) << FailureFullText(failure);
    EXPECT_EQ(payload->Message(), kDownloadFailed);
    const auto* cause = FailureAs<Win32Exception>(payload->InnerException());
    ASSERT_NE(cause, nullptr) << FailureFullText(failure);
    // Replacing a file that is held without delete sharing fails with access denied.
    EXPECT_EQ(cause->ErrorCode(), static_cast<unsigned long>(ERROR_ACCESS_DENIED));
    ExpectOnlyCachedFile("the cached payload");
    // The download itself went through; only storing it failed.
    EXPECT_EQ(reports_.All().back().percent, 100);
    EXPECT_EQ(reports_.All().back().stage, kDownloading);
}
