// End-to-end: the real OrbiskLauncher.exe under Wine against a loopback server, read and driven
// from outside through the window probe, as a user sees and presses the window.
//
// The launcher's log and cache lie in the Wine prefix's per-user folder, shared with the other
// test programs; each test uses a version of its own (its own cache folder) and reads only the
// log lines written after it began.

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/command_line_quoting.hpp"
#include "configuration/win_text.hpp"
#include "tests/e2e/launcher_server_win.hpp"
#include "tests/e2e/window_probe_win.hpp"
#include "tests/support/loopback_server.hpp"

namespace Tavelin::Orbisk::Launcher {
namespace {

using namespace std::chrono_literals;
using Probe::WindowState;
using Testing::LoopbackConnection;
using Testing::LoopbackServer;
using Testing::PayloadServing;

constexpr char WindowTitle[] = "Tavelin 오르비스크";

// ------------------------------------------------------------------------------ the files ----

std::wstring OwnFolder() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring FullPath(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    full.resize(GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
    return full;
}

std::wstring LauncherExe() { return FullPath(OwnFolder() + L"\\" ORBISK_E2E_LAUNCHER_RELATIVE); }
std::wstring TestPayloadExe() { return OwnFolder() + L"\\test_payload.exe"; }

std::wstring OrbiskFolder() {
    PWSTR folder = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) result = folder;
    CoTaskMemFree(folder);
    return result + L"\\Tavelin\\Orbisk";
}

std::string LogPath() { return FromWide(OrbiskFolder() + L"\\launcher.log"); }
std::wstring CacheFolder(const std::string& version) { return OrbiskFolder() + L"\\win-x64\\" + ToWide(version); }

std::uintmax_t LogSize() {
    std::error_code error;
    const auto size = std::filesystem::file_size(std::filesystem::path(ToWide(LogPath())), error);
    return error ? 0 : size;
}

std::string LogSince(std::uintmax_t offset) {
    std::ifstream file(std::filesystem::path(ToWide(LogPath())), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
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

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// ----------------------------------------------------------------------- the launcher -------

// One OrbiskLauncher.exe process of a test; ended by the test if it is still running at the end.
class LauncherProcess {
public:
    explicit LauncherProcess(const std::vector<std::string>& arguments, bool held = false) {
        std::wstring commandLine = ToWide(CommandLineQuoting::QuoteArgument(FromWide(LauncherExe())));
        for (const auto& argument : arguments) commandLine += L" " + ToWide(CommandLineQuoting::QuoteArgument(argument));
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
        recordPath_ = OwnFolder() + L"\\" + ToWide(version_) + L".record.json";
        // The payload inherits these through the launcher.
        SetEnvironmentVariableW(L"ORBISK_TEST_PAYLOAD_RECORD", recordPath_.c_str());
        SetEnvironmentVariableW(L"ORBISK_TEST_PAYLOAD_RUN_MS", L"60000");
        logOffset_ = LogSize();
    }
    void TearDown() override {
        if (const auto record = Record()) {
            const HANDLE payload = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                               (*record)["processId"].get<DWORD>());
            if (payload != nullptr) {
                TerminateProcess(payload, 0);
                WaitForSingleObject(payload, 5000);
                CloseHandle(payload);
            }
        }
        DeleteFileW(recordPath_.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(CacheFolder(version_)), ignored);
        SetEnvironmentVariableW(L"ORBISK_TEST_PAYLOAD_RECORD", nullptr);
        SetEnvironmentVariableW(L"ORBISK_TEST_PAYLOAD_RUN_MS", nullptr);
    }

    PayloadServing Serving() const {
        static const std::string payload = Testing::ReadFileBytes(TestPayloadExe());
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
        EXPECT_EQ((*record)["arguments"],
                  nlohmann::json({payloadPath, "--host", server.Url(), "--org-id", "e2e-org"}));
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
            return s.Status == "서버 연결 중" && s.Detail == "오르비스크 본체를 시작하는 중입니다." && s.Progress == 100;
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
    downloading = Probe::WaitForState(window, [&](const WindowState& s) { return s.Progress > seen; }, 5s, &satisfied);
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
    EXPECT_TRUE(Eventually([&] { return Log().find("Orbisk preparation was cancelled by the user.") != std::string::npos; }, 5s))
        << Log();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(cache + L"\\Kaldero_Desktop.exe")));

    Probe::RequestClose(window);
    EXPECT_EQ(launcher.WaitForExit(5s), std::optional<DWORD>(0));
}

// ------------------------------------------------------------------ Hangul on the screen -----

// The window as it is on the screen, 32-bit pixels, top row first.
struct Screenshot {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;

    std::uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};

std::optional<Screenshot> Capture(HWND window) {
    RECT rect{};
    if (!GetWindowRect(window, &rect)) return std::nullopt;
    Screenshot shot;
    shot.Width = rect.right - rect.left;
    shot.Height = rect.bottom - rect.top;
    if (shot.Width <= 0 || shot.Height <= 0) return std::nullopt;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = shot.Width;
    info.bmiHeader.biHeight = -shot.Height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, shot.Width, shot.Height, screen, rect.left, rect.top, SRCCOPY) != FALSE;
    GdiFlush();
    if (copied) {
        const auto* pixels = static_cast<const std::uint32_t*>(bits);
        shot.Pixels.assign(pixels, pixels + static_cast<size_t>(shot.Width) * shot.Height);
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied) return std::nullopt;
    return shot;
}

void SaveBitmap(const Screenshot& shot, const std::wstring& path) {
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = shot.Width;
    header.biHeight = -shot.Height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    const DWORD bytes = static_cast<DWORD>(shot.Pixels.size() * 4);
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + bytes;
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(shot.Pixels.data()), bytes);
}

// How many different shapes the text in a rectangle of the screenshot has: the ink is split into
// runs of columns that hold ink, and each run's pixels (cropped to its ink) is one shape. Text
// that the font cannot draw comes out as the same empty box again and again: one shape.
struct InkShapes {
    size_t Runs = 0;
    size_t Distinct = 0;
};

InkShapes MeasureShapes(const Screenshot& shot, RECT area) {
    area.left = std::max<LONG>(area.left, 0);
    area.top = std::max<LONG>(area.top, 0);
    area.right = std::min<LONG>(area.right, shot.Width);
    area.bottom = std::min<LONG>(area.bottom, shot.Height);
    const std::uint32_t background = shot.At(area.right - 1, area.bottom - 1);  // the label's far corner
    auto ink = [&](int x, int y) {
        const std::uint32_t p = shot.At(x, y);
        int difference = 0;
        for (int shift = 0; shift < 24; shift += 8)
            difference = std::max(difference, std::abs(static_cast<int>((p >> shift) & 255) -
                                                       static_cast<int>((background >> shift) & 255)));
        return difference > 96;
    };
    auto columnHasInk = [&](int x) {
        for (int y = area.top; y < area.bottom; ++y)
            if (ink(x, y)) return true;
        return false;
    };
    InkShapes result;
    std::set<std::string> shapes;
    for (int x = area.left; x < area.right;) {
        if (!columnHasInk(x)) {
            ++x;
            continue;
        }
        const int start = x;
        while (x < area.right && columnHasInk(x)) ++x;
        int top = area.bottom, bottom = area.top;
        for (int cx = start; cx < x; ++cx)
            for (int y = area.top; y < area.bottom; ++y)
                if (ink(cx, y)) top = std::min(top, y), bottom = std::max(bottom, y + 1);
        std::string shape = std::to_string(x - start) + "x" + std::to_string(bottom - top) + ":";
        for (int y = top; y < bottom; ++y)
            for (int cx = start; cx < x; ++cx) shape += ink(cx, y) ? '#' : '.';
        shapes.insert(shape);
        ++result.Runs;
    }
    result.Distinct = shapes.size();
    return result;
}

RECT RectangleInWindow(HWND window, HWND control) {
    RECT outer{}, inner{};
    GetWindowRect(window, &outer);
    GetWindowRect(control, &inner);
    return RECT{inner.left - outer.left, inner.top - outer.top, inner.right - outer.left, inner.bottom - outer.top};
}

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
    const std::wstring folder = OwnFolder() + L"\\e2e-artifacts";
    CreateDirectoryW(folder.c_str(), nullptr);
    SaveBitmap(*shot, folder + L"\\launcher-window.bmp");
    EXPECT_GE(status.Distinct, 5u) << "status label: " << status.Runs << " ink runs";
    EXPECT_GE(detail.Distinct, 8u) << "detail label: " << detail.Runs << " ink runs";

    Probe::RequestClose(window);
    EXPECT_EQ(launcher.WaitForExit(5s), std::optional<DWORD>(0));
}

// ---------------------------------------------------------------------- the executable -----

// The DLL names of a PE file's import directory, in lower case.
std::vector<std::string> ImportedDlls(const std::string& image) {
    auto at = [&](size_t offset, auto value) {
        if (offset + sizeof value > image.size()) throw std::runtime_error("truncated image");
        std::memcpy(&value, image.data() + offset, sizeof value);
        return value;
    };
    const auto dos = at(0, IMAGE_DOS_HEADER{});
    const auto nt = at(static_cast<size_t>(dos.e_lfanew), IMAGE_NT_HEADERS64{});
    if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        throw std::runtime_error("not a PE32+ image");
    const size_t sections = static_cast<size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                            nt.FileHeader.SizeOfOptionalHeader;
    auto fileOffset = [&](DWORD rva) -> size_t {
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            const auto section = at(sections + i * sizeof(IMAGE_SECTION_HEADER), IMAGE_SECTION_HEADER{});
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.Misc.VirtualSize)
                return rva - section.VirtualAddress + section.PointerToRawData;
        }
        throw std::runtime_error("address outside every section");
    };
    std::vector<std::string> names;
    const DWORD directory = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    if (directory == 0) return names;
    for (size_t entry = fileOffset(directory);; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto descriptor = at(entry, IMAGE_IMPORT_DESCRIPTOR{});
        if (descriptor.Name == 0) break;
        std::string name(image.c_str() + fileOffset(descriptor.Name));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(name);
    }
    return names;
}

TEST(LauncherExecutable, ImportsNeitherUser32NorComctl32AtLoadTime) {
    const std::vector<std::string> dlls = ImportedDlls(Testing::ReadFileBytes(LauncherExe()));
    std::string listed;
    for (const auto& dll : dlls) listed += dll + " ";
    EXPECT_NE(std::find(dlls.begin(), dlls.end(), "kernel32.dll"), dlls.end()) << listed;
    EXPECT_EQ(std::find(dlls.begin(), dlls.end(), "user32.dll"), dlls.end()) << listed;
    EXPECT_EQ(std::find(dlls.begin(), dlls.end(), "comctl32.dll"), dlls.end()) << listed;
}

}  // namespace
}  // namespace Tavelin::Orbisk::Launcher
