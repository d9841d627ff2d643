// Benchmark of the payload preparation (tools/bench-payload), under Wine against a loopback server
// in this process. It times the real code against a bare floor of the same work:
//   cold: GetOrDownloadPayloadAsync without a cached file (download, verify, move) against a bare
//         WinHTTP loop of 64 KiB reads written to a file, then a CNG hash of that file in 64 KiB reads;
//   warm: GetOrDownloadPayloadAsync with the cached file (the cache hit) against the bare hash;
// and the peak working set of the real code's cold preparation for a small and a large payload,
// each in a process of its own (this program again, in its "peak" mode), the server staying here.
// Under Wine an idle process of this program already has a peak working set of about 18 MiB (the
// Unix side of Wine is counted), so the peak is also measured for an idle child ("idle" mode) and
// the 16 MiB target is held against what the preparation adds to it.
//
//   orbisk_payload_bench [RUNS] [TIMED_MIB] [SMALL_MIB] [LARGE_MIB]   (default 7 256 16 1024)
//   orbisk_payload_bench peak SERVER_URL PAYLOAD_URL DIGEST VERSION RESULT_FILE
//   orbisk_payload_bench idle RESULT_FILE
//
// Exit code 0 when every target is met, 1 when one is missed, 2 on a failure.

#include <windows.h>
#include <bcrypt.h>
#include <psapi.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/http_client.hpp"
#include "client/orbisk_client.hpp"
#include "configuration/command_line_win.hpp"
#include "configuration/failure.hpp"
#include "configuration/win_text.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/folders_win.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/sha256_win.hpp"
#include "tests/support/timing.hpp"

using namespace Tavelin::Orbisk::Launcher;
using namespace Tavelin::Orbisk::Launcher::Testing;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr double kColdTarget = 1.15;
constexpr double kWarmTarget = 1.10;
constexpr double kPeakTargetMiB = 16.0;
constexpr double kPeakSpreadTargetMiB = 2.0;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench-payload: %s\n", what.c_str());
    std::exit(2);
}

// One MiB of pseudo-random bytes; a payload of n MiB is this block n times.
const std::string& Block() {
    static const std::string block = PseudoRandomBytes(kMiB, 12345);
    return block;
}

std::string PayloadDigest(std::size_t mib) {
    try {
        Sha256Hash hash;
        for (std::size_t i = 0; i < mib; ++i) hash.Add(Block());
        return hash.Finish();
    } catch (const std::exception&) {
        Fail("no SHA-256 engine");
    }
}

// The floor of the digest check: a CNG hash of the file in 64 KiB reads.
std::string BareHash(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("cannot open the file to hash");
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    unsigned char buffer[65536];  // the launcher reads the same pieces
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read != 0) BCryptHashData(hash, buffer, read, 0);
    unsigned char digest[32];
    BCryptFinishHash(hash, digest, sizeof digest, 0);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    CloseHandle(file);
    return HexText(digest);
}

// The floor of the download: one session, a GET, 64 KiB reads each written to the file at once.
class BareDownloader {
public:
    BareDownloader() {
        session_ = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
        if (session_ == nullptr) {
            session_ = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0);
        }
        if (session_ == nullptr) Fail("WinHttpOpen failed");
        WinHttpSetTimeouts(session_, 0, 0, 0, 0);
    }
    ~BareDownloader() { WinHttpCloseHandle(session_); }

    void Download(std::uint16_t port, const std::wstring& path, const std::wstring& file) {
        const HINTERNET connection = WinHttpConnect(session_, L"127.0.0.1", port, 0);
        const HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr,
                                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                             : nullptr;
        if (request == nullptr ||
            !WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request, nullptr)) {
            Fail("the bare request failed");
        }
        const HANDLE out =
            CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) Fail("cannot create the bare download file");
        const auto buffer = std::make_unique<char[]>(65536);
        for (;;) {
            DWORD read = 0;
            if (!WinHttpReadData(request, buffer.get(), 65536, &read)) Fail("the bare read failed");
            if (read == 0) break;
            DWORD written = 0;
            if (!WriteFile(out, buffer.get(), read, &written, nullptr) || written != read)
                Fail("the bare write failed");
        }
        CloseHandle(out);
        WinHttpCloseHandle(request);
        WinHttpCloseHandle(connection);
    }

private:
    HINTERNET session_;
};

fs::path CacheFolder(const std::string& version) {
    try {
        return OrbiskCacheFolder(version);
    } catch (const std::exception&) {
        Fail("no LocalAppData");
    }
}

std::string Prepare(HttpClient& client, const std::string& serverUrl, const std::string& payloadUrl,
                    const std::string& digest, const std::string& version) {
    const LauncherOptions options(serverUrl, "bench", "x64");
    const OrbiskConfiguration configuration(version, payloadUrl, digest, serverUrl, "bench");
    std::size_t reports = 0;
    return OrbiskClient::GetOrDownloadPayloadAsync(client, options, configuration,
                                                   [&](const std::string&, const std::string&, int) { ++reports; }, {});
}

void WritePeakWorkingSet(const std::string& resultFile) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) Fail("GetProcessMemoryInfo failed");
    std::ofstream(fs::path(ToWide(resultFile))) << counters.PeakWorkingSetSize;
}

// Child: one cold preparation, then the process's peak working set in bytes to RESULT_FILE.
int PeakMode(const std::vector<std::string>& arguments) {
    if (arguments.size() != 7) Fail("peak mode needs SERVER_URL PAYLOAD_URL DIGEST VERSION RESULT_FILE");
    try {
        HttpClient client;
        Prepare(client, arguments[2], arguments[3], arguments[4], arguments[5]);
    } catch (const std::exception& failure) {
        Fail("the preparation failed: " + FailureFullText(failure));
    }
    WritePeakWorkingSet(arguments[6]);
    return 0;
}

// Child: the peak working set of this program doing nothing (what Wine itself takes).
int IdleMode(const std::vector<std::string>& arguments) {
    if (arguments.size() != 3) Fail("idle mode needs RESULT_FILE");
    WritePeakWorkingSet(arguments[2]);
    return 0;
}

// Runs this program with the given mode and arguments and gives the child's peak working set in
// MiB.
double PeakOfChild(const std::string& name, const std::wstring& modeAndArguments) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path result = fs::temp_directory_path() / (L"orbisk-bench-peak-" + ToWide(name) + L".txt");
    std::wstring commandLine =
        L"\"" + std::wstring(self) + L"\" " + modeAndArguments + L" \"" + result.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        Fail("cannot start the peak process");
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (code != 0) Fail("the peak process failed");
    double bytes = 0;
    std::ifstream(result) >> bytes;
    fs::remove(result);
    return bytes / kMiB;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int wmain() {
    const std::vector<std::string> arguments = CommandLineArguments();
    if (arguments.size() > 1 && arguments[1] == "peak") return PeakMode(arguments);
    if (arguments.size() > 1 && arguments[1] == "idle") return IdleMode(arguments);

    const auto number = [&](std::size_t index, std::size_t fallback) {
        return arguments.size() > index ? static_cast<std::size_t>(std::stoul(arguments[index])) : fallback;
    };
    const std::size_t runs = number(1, 7);
    const std::size_t timedMiB = number(2, 256);
    const std::size_t smallMiB = number(3, 16);
    const std::size_t largeMiB = number(4, 1024);

    LoopbackServer server;
    for (const std::size_t mib : {timedMiB, smallMiB, largeMiB}) {
        server.Handle("/payload-" + std::to_string(mib), [mib](LoopbackConnection& c) {
            c.SendHead(200, {{"Content-Length", std::to_string(mib * kMiB)}});
            for (std::size_t i = 0; i < mib && c.Send(Block()); ++i) {
            }
        });
    }
    const std::string serverUrl = server.Url();
    const std::string tag = "bench-" + std::to_string(GetCurrentProcessId());
    const std::string timedUrl = "payload-" + std::to_string(timedMiB);
    const std::string timedDigest = PayloadDigest(timedMiB);
    const std::string timedVersion = tag + "-timed";
    const fs::path timedFolder = CacheFolder(timedVersion);
    const fs::path cached = timedFolder / L"Kaldero_Desktop.exe";
    const fs::path bareFile = timedFolder / L"bare.tmp";

    HttpClient client;
    BareDownloader bare;
    std::vector<double> coldReal, coldFloor, warmReal, warmFloor;
    std::printf("payload preparation, %zu MiB from 127.0.0.1, %zu runs of each\n", timedMiB, runs);
    try {
        // Alternating, and in turns of which goes first, so that drifts of a shared machine fall
        // on both sides alike.
        for (std::size_t run = 0; run < runs; ++run) {
            const auto realCold = [&] {
                fs::remove(cached);
                coldReal.push_back(SecondsOf([&] { Prepare(client, serverUrl, timedUrl, timedDigest, timedVersion); }));
            };
            const auto floorCold = [&] {
                coldFloor.push_back(SecondsOf([&] {
                    bare.Download(server.Port(), L"/" + ToWide(timedUrl), bareFile.wstring());
                    if (BareHash(bareFile.wstring()) != timedDigest) Fail("the bare download differs");
                }));
                fs::remove(bareFile);
            };
            const auto realWarm = [&] {
                warmReal.push_back(SecondsOf([&] { Prepare(client, serverUrl, timedUrl, timedDigest, timedVersion); }));
            };
            const auto floorWarm = [&] {
                warmFloor.push_back(SecondsOf([&] {
                    if (BareHash(cached.wstring()) != timedDigest) Fail("the cached file differs");
                }));
            };
            if (run % 2 == 0) {
                realCold();
                floorCold();
                realWarm();
                floorWarm();
            } else {
                floorCold();
                realCold();
                floorWarm();
                realWarm();
            }
            std::printf("  run %zu: cold %.2f s (floor %.2f s), warm %.3f s (floor %.3f s)\n", run + 1, coldReal.back(),
                        coldFloor.back(), warmReal.back(), warmFloor.back());
            std::fflush(stdout);
        }
    } catch (const std::exception& failure) {
        Fail("the preparation failed: " + FailureFullText(failure));
    }
    std::error_code ignored;
    fs::remove_all(timedFolder, ignored);

    const double coldRatio = Median(coldReal) / Median(coldFloor);
    const double warmRatio = Median(warmReal) / Median(warmFloor);

    std::printf("peak working set, cold preparation in a process of its own\n");
    std::fflush(stdout);
    const auto peak = [&](std::size_t mib) {
        const std::string version = tag + "-peak-" + std::to_string(mib);
        const double value =
            PeakOfChild(version, L"peak \"" + ToWide(serverUrl) + L"\" payload-" + std::to_wstring(mib) + L" " +
                                     ToWide(PayloadDigest(mib)) + L" " + ToWide(version));
        fs::remove_all(CacheFolder(version), ignored);
        return value;
    };
    const double idlePeak = PeakOfChild(tag + "-idle", L"idle");
    const double smallPeak = peak(smallMiB);
    const double largePeak = peak(largeMiB);
    const double spread = std::abs(largePeak - smallPeak);
    // Under Wine an idle process already holds most of the working set (the Unix side of Wine
    // counts in), so the target is held against what the preparation adds to that.
    const double ownPeak = std::max(smallPeak, largePeak) - idlePeak;

    const bool coldMet = coldRatio <= kColdTarget;
    const bool warmMet = warmRatio <= kWarmTarget;
    const bool peakMet = ownPeak <= kPeakTargetMiB;
    const bool spreadMet = spread <= kPeakSpreadTargetMiB;
    std::printf("\n");
    std::printf("cold (download, verify, move): median %.2f s, floor %.2f s (%.1f MB/s): %.3fx, target <= %.2fx: %s\n",
                Median(coldReal), Median(coldFloor), timedMiB * kMiB / 1e6 / Median(coldFloor), coldRatio, kColdTarget,
                Verdict(coldMet));
    std::printf("warm (cache hit):              median %.3f s, floor %.3f s: %.3fx, target <= %.2fx: %s\n",
                Median(warmReal), Median(warmFloor), warmRatio, kWarmTarget, Verdict(warmMet));
    std::printf("peak working set: %zu MiB payload %.1f MiB, %zu MiB payload %.1f MiB; an idle process %.1f MiB\n",
                smallMiB, smallPeak, largeMiB, largePeak, idlePeak);
    std::printf("peak working set above the idle process: %.1f MiB, target <= %.0f MiB: %s\n", ownPeak, kPeakTargetMiB,
                Verdict(peakMet));
    std::printf("peak working set difference: %.2f MiB, target <= %.0f MiB: %s\n", spread, kPeakSpreadTargetMiB,
                Verdict(spreadMet));
    return coldMet && warmMet && peakMet && spreadMet ? 0 : 1;
}
