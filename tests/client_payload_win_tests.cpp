// The payload client on Windows: the digest check, the payload start with the stand-in payload.

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/orbisk_client.hpp"
#include "client/payload_process.hpp"
#include "configuration/failure.hpp"
#include "configuration/win_text.hpp"

using namespace Tavelin::Orbisk::Launcher;
namespace fs = std::filesystem;

namespace {

constexpr const char* kEmptyDigest = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
constexpr const char* kAbcDigest = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
constexpr const char* kMillionADigest = "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0";

fs::path OwnFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

std::string Utf8(const fs::path& path) { return FromWide(path.wstring()); }

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A folder of this test run's own under the per-user cache, removed at the end.
class CacheFolder {
public:
    explicit CacheFolder(const std::string& name) {
        wchar_t* base = nullptr;
        SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
        version_ = "t" + std::to_string(GetCurrentProcessId()) + "-" + name;
        folder_ = fs::path(base) / L"Tavelin" / L"Orbisk" / L"win-x64" / ToWide(version_);
        CoTaskMemFree(base);
        fs::create_directories(folder_);
    }
    ~CacheFolder() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    const std::string& Version() const { return version_; }
    const fs::path& Path() const { return folder_; }
    fs::path Payload() const { return folder_ / L"Kaldero_Desktop.exe"; }

private:
    std::string version_;
    fs::path folder_;
};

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

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Sets an environment variable of this process (inherited by the payloads it starts) for a scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_, nullptr); }

private:
    const wchar_t* name_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The digest check

TEST(DigestCheck, ComparesTheUpperCaseHexTextWithoutRegardToCase) {
    const CacheFolder folder("digest-table");
    const fs::path abc = folder.Path() / L"abc.bin";
    const fs::path empty = folder.Path() / L"empty.bin";
    const fs::path million = folder.Path() / L"million.bin";  // many 4096-byte reads and a short last one
    WriteFileBytes(abc, "abc");
    WriteFileBytes(empty, "");
    WriteFileBytes(million, std::string(1000000, 'a'));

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
        EXPECT_EQ(OrbiskClient::HasSha256Async(Utf8(c.file), c.expected), c.matches)
            << c.file << " " << c.expected.value_or("(absent)");
    }
}

TEST(DigestCheck, AnswersNoForWhatCannotBeRead) {
    const CacheFolder folder("digest-unreadable");
    const fs::path held = folder.Path() / L"held.bin";
    WriteFileBytes(held, "abc");
    const std::string path = Utf8(held);

    EXPECT_FALSE(OrbiskClient::HasSha256Async(Utf8(folder.Path() / L"missing.bin"), std::string(kAbcDigest)));
    EXPECT_FALSE(OrbiskClient::HasSha256Async(Utf8(folder.Path()), std::string(kAbcDigest)));  // a folder
    EXPECT_FALSE(OrbiskClient::HasSha256Async("", std::string(kEmptyDigest)));
    EXPECT_FALSE(OrbiskClient::HasSha256Async(path + std::string(1, '\0') + "x", std::string(kAbcDigest)));
    EXPECT_FALSE(OrbiskClient::HasSha256Async(Utf8(folder.Path()) + "\\bad<name>.bin", std::string(kAbcDigest)));
    {
        const HeldFile writer(held, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(writer.IsOpen());
        EXPECT_FALSE(OrbiskClient::HasSha256Async(path, std::string(kAbcDigest)));
    }
    {
        // Readers that let others read do not stand in the way.
        const HeldFile reader(held, GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(reader.IsOpen());
        EXPECT_TRUE(OrbiskClient::HasSha256Async(path, std::string(kAbcDigest)));
    }
    EXPECT_TRUE(OrbiskClient::HasSha256Async(path, std::string(kAbcDigest)));
}

TEST(DigestCheck, ClosesTheFileBeforeAnswering) {
    const CacheFolder folder("digest-closed");
    const fs::path file = folder.Path() / L"verified.bin";
    WriteFileBytes(file, "abc");
    ASSERT_TRUE(OrbiskClient::HasSha256Async(Utf8(file), std::string(kAbcDigest)));
    // Opening without any sharing only succeeds when no other handle is open.
    EXPECT_TRUE(HeldFile(file, GENERIC_READ | GENERIC_WRITE | DELETE, 0).IsOpen());
    EXPECT_TRUE(MoveFileExW(file.c_str(), (folder.Path() / L"moved.bin").c_str(), MOVEFILE_REPLACE_EXISTING));
}

// ---------------------------------------------------------------------------------------------
// The payload start

namespace {

// The stand-in payload placed as the cached payload file; the record path is given to it through
// the inherited environment.
class StartedPayloadFixture : public ::testing::Test {
protected:
    StartedPayloadFixture() : folder_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        fs::copy_file(OwnFolder() / L"test_payload.exe", folder_.Payload());
    }

    fs::path RecordPath(int index) const { return folder_.Path() / (L"record-" + std::to_wstring(index) + L".json"); }

    static std::optional<nlohmann::json> ReadRecord(const fs::path& path) {
        if (!WaitUntil([&] { return fs::exists(path); })) return std::nullopt;
        return nlohmann::json::parse(ReadFileBytes(path));
    }

    CacheFolder folder_;
};

using PayloadStart = StartedPayloadFixture;

}  // namespace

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
        const ScopedEnvironment recordTo(L"ORBISK_TEST_PAYLOAD_RECORD", record.wstring());
        const OrbiskConfiguration configuration("v", "p", kAbcDigest, c.serverUrl, c.organizationId);
        const auto process = OrbiskClient::StartPayload(Utf8(folder_.Payload()), configuration);
        ASSERT_NE(process, nullptr);

        const auto received = ReadRecord(record);
        ASSERT_TRUE(received.has_value()) << "the payload wrote no record";
        const std::vector<std::string> expected{Utf8(folder_.Payload()), "--host", c.serverUrl.value_or(""),
                                                "--org-id", c.organizationId.value_or("")};
        EXPECT_EQ((*received)["arguments"].get<std::vector<std::string>>(), expected)
            << (*received)["commandLine"].get<std::string>();
        EXPECT_EQ(fs::path(ToWide((*received)["workingFolder"].get<std::string>())), folder_.Path());
        EXPECT_EQ((*received)["processId"].get<std::uint32_t>(), process->Id());
        EXPECT_TRUE(WaitUntil([&] { return process->HasExited(); }));
    }
}

TEST_F(PayloadStart, APayloadThatEndsAtOnceGivesItsIdAndSignedExitCode) {
    const fs::path record = RecordPath(0);
    const ScopedEnvironment recordTo(L"ORBISK_TEST_PAYLOAD_RECORD", record.wstring());
    const ScopedEnvironment exitCode(L"ORBISK_TEST_PAYLOAD_EXIT_CODE", L"0xC0000135");
    const auto process = OrbiskClient::StartPayload(Utf8(folder_.Payload()), OrbiskConfiguration("v", "p", "s", "u", "o"));
    ASSERT_NE(process, nullptr);
    EXPECT_NE(process->Id(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return process->HasExited(); }));
    EXPECT_EQ(process->ExitCode(), -1073741515);
    const auto received = ReadRecord(record);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ((*received)["processId"].get<std::uint32_t>(), process->Id());
}

TEST_F(PayloadStart, ReleasingTheProcessLeavesThePayloadRunning) {
    const ScopedEnvironment recordTo(L"ORBISK_TEST_PAYLOAD_RECORD", RecordPath(0).wstring());
    const ScopedEnvironment runFor(L"ORBISK_TEST_PAYLOAD_RUN_MS", L"30000");
    auto process = OrbiskClient::StartPayload(Utf8(folder_.Payload()), OrbiskConfiguration("v", "p", "s", "u", "o"));
    ASSERT_NE(process, nullptr);
    const DWORD id = process->Id();
    const HANDLE observer = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
    ASSERT_NE(observer, nullptr);

    EXPECT_FALSE(process->HasExited());
    EXPECT_THROW(process->ExitCode(), InvalidOperationException);
    process.reset();
    EXPECT_EQ(WaitForSingleObject(observer, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the payload was ended";

    TerminateProcess(observer, 0);
    WaitForSingleObject(observer, 10000);
    CloseHandle(observer);
}

TEST_F(PayloadStart, AMissingFileFailsWithTheSystemsErrorAndMessage) {
    const struct {
        fs::path path;
        DWORD error;
    } cases[] = {
        {folder_.Path() / L"gone.exe", ERROR_FILE_NOT_FOUND},
        // The working folder is missing too, which the system names first.
        {folder_.Path() / L"missing" / L"Kaldero_Desktop.exe", ERROR_DIRECTORY},
    };
    for (const auto& c : cases) {
        try {
            OrbiskClient::StartPayload(Utf8(c.path), OrbiskConfiguration("v", "p", "s", "u", "o"));
            ADD_FAILURE() << "a missing payload started: " << c.path;
        } catch (const Win32Exception& failure) {
            EXPECT_EQ(failure.ErrorCode(), c.error);
            EXPECT_FALSE(failure.Message().empty());
            EXPECT_EQ(failure.Message().find_first_of("\r\n"), std::string::npos) << failure.Message();
            EXPECT_EQ(FailureFullText(failure).rfind("Tavelin.Orbisk.Launcher.Win32Exception: ", 0), 0u);
        }
    }
}
