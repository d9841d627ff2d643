// The launcher window inside this test process: the six windows as created, and the window
// procedure's handling of the status posts, which reads the shared fields when it handles a
// message (the last writer wins) and leaves the bar alone for a negative progress; the buttons'
// changes, which come with the texts posted before them; and the refresh interval without a
// timer. The message queue is pumped by hand, so what is posted before the pump is all in the
// queue at once.

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "configuration/win_text.hpp"
#include "shell/program.hpp"
#include "shell/win32_window_port_win.hpp"
#include "shell/window_win.hpp"

namespace Tavelin::Orbisk::Launcher {
namespace {

// Every text set on the status label, in order, by subclassing it.
std::vector<std::string>& SetTexts() {
    static std::vector<std::string> texts;
    return texts;
}
WNDPROC OriginalLabelProc = nullptr;
LRESULT CALLBACK RecordingLabelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT) SetTexts().push_back(FromWide(reinterpret_cast<const wchar_t*>(lParam)));
    return CallWindowProcW(OriginalLabelProc, window, message, wParam, lParam);
}

// Every change of a button's visibility, with what the labels showed at that moment, by
// subclassing both buttons.
struct ButtonChange {
    std::string button;  // "retry" or "cancel"
    bool shown;
    std::string status;
    std::string detail;
    bool operator==(const ButtonChange&) const = default;
};
void PrintTo(const ButtonChange& change, std::ostream* out) {
    *out << change.button << (change.shown ? " shown" : " hidden") << " beside \"" << change.status << "\" / \""
         << change.detail << "\"";
}
std::vector<ButtonChange>& ButtonChanges() {
    static std::vector<ButtonChange> changes;
    return changes;
}
std::string Text(HWND window);
WNDPROC OriginalRetryProc = nullptr;
WNDPROC OriginalCancelProc = nullptr;
LRESULT CALLBACK RecordingButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const bool retry = window == Program::RetryButton;
    if (message == WM_SHOWWINDOW) {
        ButtonChanges().push_back(
            {retry ? "retry" : "cancel", wParam != FALSE, Text(Program::StatusLabel), Text(Program::DetailLabel)});
    }
    return CallWindowProcW(retry ? OriginalRetryProc : OriginalCancelProc, window, message, wParam, lParam);
}

// Handles what waits in the queue now, without waiting for the refresh interval's timer.
void HandleQueued() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Runs `work` on a thread of its own, as a run's worker, while this thread handles only the
// messages sent to it (a call from another thread that the window system carries out on the
// window's thread): what is posted, and the interval's timer, wait in the queue.
void OnWorker(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    MSG message{};
    while (!done) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_SENDMESSAGE);
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    worker.join();
}

// Handles the thread's messages for a while: long enough for the window's status refresh
// interval to run out, so that every post made before has been shown.
void Pump() {
    const ULONGLONG until = GetTickCount64() + 4 * StatusRefreshIntervalMilliseconds;
    MSG message{};
    for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

int BarPosition() { return static_cast<int>(SendMessageW(Program::ProgressBar, PBM_GETPOS, 0, 0)); }

std::string Text(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return FromWide(text);
}

class LauncherWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Created once: the class is never unregistered and the window exists once per process.
        Program::InitializeShellState();
        Program::Window.store(&LauncherWindowPort());
        Program::CreateLauncherWindow();
        OriginalLabelProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(Program::StatusLabel, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingLabelProc)));
        OriginalRetryProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(Program::RetryButton, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingButtonProc)));
        OriginalCancelProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(Program::CancelButton, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingButtonProc)));
        Pump();
    }
    void SetUp() override {
        SetTexts().clear();
        ButtonChanges().clear();
    }
};

TEST_F(LauncherWindow, CreatesItsSixWindowsWithTheirClassesTextsStylesPlacesAndIds) {
    struct Expected {
        HWND window;
        const wchar_t* className;
        const char* text;
        DWORD style;
        DWORD extendedStyle;
        RECT place;  // client coordinates of the main window: left, top, right, bottom
        int id;
    };
    const Expected children[] = {
        {Program::StatusLabel, L"Static", "오르비스크 준비 중", 0x50000000, 0, {28, 24, 398, 52}, 0},
        {Program::DetailLabel, L"Static", "서버 설정을 확인하는 중입니다.", 0x50000000, 0, {30, 64, 400, 88}, 0},
        {Program::ProgressBar, PROGRESS_CLASSW, "", 0x50000000, 0x00800000, {30, 96, 400, 114}, 0},
        {Program::RetryButton, L"Button", "다시 시도", 0x40000000, 0, {320, 126, 402, 154}, Program::RetryButtonId},
        {Program::CancelButton, L"Button", "취소", 0x40000000, 0, {228, 126, 310, 154}, Program::CancelButtonId},
    };
    const HWND main = Program::MainWindow;
    wchar_t className[64] = {};
    GetClassNameW(main, className, 64);
    EXPECT_STREQ(className, L"TavelinOrbiskLauncher");
    EXPECT_EQ(Text(Program::MainWindow), "Tavelin 오르비스크");
    EXPECT_TRUE(IsWindowVisible(main));
    // The caption, the system menu and the minimise box; no sizing border, no maximise box.
    const DWORD mainStyle = static_cast<DWORD>(GetWindowLongW(main, GWL_STYLE));
    EXPECT_EQ(mainStyle & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_CHILD),
              static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
    RECT outer{};
    GetWindowRect(main, &outer);
    EXPECT_EQ(outer.right - outer.left, 430);
    EXPECT_EQ(outer.bottom - outer.top, 190);
    EXPECT_EQ(GetClassLongPtrW(main, GCLP_HICON), 0);

    for (const Expected& expected : children) {
        const HWND child = expected.window;
        SCOPED_TRACE(expected.text);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetParent(child), main);
        GetClassNameW(child, className, 64);
        EXPECT_EQ(_wcsicmp(className, expected.className), 0);
        EXPECT_EQ(Text(expected.window), expected.text);
        // The style as created; the buttons are still hidden before the first run.
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE)) & 0xFFFF0000u, expected.style);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(child, GWL_EXSTYLE)) & expected.extendedStyle,
                  expected.extendedStyle);
        RECT place{};
        GetWindowRect(child, &place);
        MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&place), 2);
        EXPECT_EQ(place.left, expected.place.left);
        EXPECT_EQ(place.top, expected.place.top);
        EXPECT_EQ(place.right, expected.place.right);
        EXPECT_EQ(place.bottom, expected.place.bottom);
        EXPECT_EQ(GetDlgCtrlID(child), expected.id);
    }
    EXPECT_EQ(BarPosition(), 0);
}

TEST_F(LauncherWindow, StatusPostsShowTheLatestTextsWhenHandled) {
    // Both posts come before the window handles any: the second finds a StatusMessage still
    // waiting and posts none of its own; the one message shows the second pair, and the first
    // title never reaches the label.
    Program::PostStatus("첫 번째", "first detail", 10);
    Program::PostStatus("두 번째", "second detail", 20);
    EXPECT_TRUE(SetTexts().empty()) << "the label changed before the message was handled";
    Pump();
    EXPECT_EQ(SetTexts(), (std::vector<std::string>{"두 번째"}));
    EXPECT_EQ(Text(Program::DetailLabel), "second detail");
    EXPECT_EQ(BarPosition(), 20);
}

// Posts while the window refreshes are all shown, the last one last, and a label whose text does
// not change is not set again.
TEST_F(LauncherWindow, PostsDuringTheRefreshIntervalAreShownAtItsEnd) {
    Program::PostStatus("같은 단계", "one", 1);
    Pump();
    Program::PostStatus("같은 단계", "two", 2);
    Pump();
    EXPECT_EQ(Text(Program::DetailLabel), "two");
    EXPECT_EQ(BarPosition(), 2);
    EXPECT_EQ(SetTexts(), (std::vector<std::string>{"같은 단계"})) << "the unchanged title was set again";

    // A post right after the window has shown one is not lost: the end of the refresh interval
    // shows it.
    Program::PostStatus("단계 A", "three", 3);
    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, Program::MainWindow, Program::StatusMessage, Program::StatusMessage, PM_REMOVE));
    DispatchMessageW(&message);  // takes it and shows "단계 A"
    EXPECT_EQ(Text(Program::StatusLabel), "단계 A");
    Program::PostStatus("단계 B", "four", 4);
    EXPECT_FALSE(
        PeekMessageW(&message, Program::MainWindow, Program::StatusMessage, Program::StatusMessage, PM_NOREMOVE))
        << "a second message within the refresh interval";
    EXPECT_EQ(Text(Program::StatusLabel), "단계 A");
    Pump();
    EXPECT_EQ(Text(Program::StatusLabel), "단계 B");
    EXPECT_EQ(Text(Program::DetailLabel), "four");
    EXPECT_EQ(BarPosition(), 4);
}

TEST_F(LauncherWindow, NegativeProgressLeavesTheBarWhereItIs) {
    Program::PostStatus("단계", "at forty", 40);
    Pump();
    ASSERT_EQ(BarPosition(), 40);

    // A -1 after a 40 that is still queued: the queued ProgressMessage reads -1 and does nothing.
    Program::PostStatus("단계", "at seventy", 70);
    Program::PostStatus("단계", "size unknown", -1);
    Pump();
    EXPECT_EQ(BarPosition(), 40);
    EXPECT_EQ(Text(Program::DetailLabel), "size unknown");

    // A ProgressMessage without any new post, while the pending value is -1, also does nothing.
    EXPECT_EQ(SendMessageW(Program::MainWindow, Program::ProgressMessage, 0, 0), 0);
    EXPECT_EQ(BarPosition(), 40);
}

// A run that fails at once, and the run that Retry starts, through the window port as the flow
// calls it: each button's change stands beside the texts posted before it, at once, also within
// the refresh interval that the previous update began.
TEST_F(LauncherWindow, EachButtonChangeIsShownAtOnceWithTheTextsPostedBeforeIt) {
    WindowPort& port = LauncherWindowPort();
    const std::string first = "구성요소 확인 중";
    const std::string firstDetail = "서버 설정을 확인하는 중입니다.";
    const std::string failed = "서버 연결 실패";
    const std::string failedDetail = "서버 설정을 가져오지 못했습니다.\n로그: launcher.log";

    // The run begins on the window's thread: Retry hidden, Cancel shown, the first status.
    port.ShowRetryButton(false);
    port.ShowCancelButton(true);
    Program::PostStatus(first, firstDetail, 0);
    HandleQueued();  // shows it and begins the refresh interval

    // Within that interval the worker reports, fails and shows Retry.
    OnWorker([&] {
        Program::PostStatus(first, "서버 설정을 요청하는 중입니다.", 0);
        Program::PostStatus(failed, failedDetail, 0);
        port.ShowRetryButton(true);
    });
    HandleQueued();
    EXPECT_TRUE(IsWindowVisible(Program::RetryButton)) << "Retry waited for the end of the interval";
    EXPECT_EQ(Text(Program::StatusLabel), failed);

    // The run's clean-up hides Cancel; then Retry is pressed and a new run begins.
    OnWorker([&] { port.ShowCancelButton(false); });
    HandleQueued();
    port.ShowRetryButton(false);
    port.ShowCancelButton(true);
    Program::PostStatus(first, firstDetail, 0);
    Pump();

    // A hidden button goes before a shown one of the same update.
    EXPECT_EQ(ButtonChanges(), (std::vector<ButtonChange>{
                                   {"cancel", true, first, firstDetail},
                                   {"retry", true, failed, failedDetail},
                                   {"cancel", false, failed, failedDetail},
                                   {"retry", false, first, firstDetail},
                                   {"cancel", true, first, firstDetail},
                               }));

    // Both hidden again, as the window was created.
    port.ShowCancelButton(false);
    Pump();
    EXPECT_FALSE(IsWindowVisible(Program::RetryButton));
    EXPECT_FALSE(IsWindowVisible(Program::CancelButton));
}

// SetTimer that works for the first TimersThatWork calls and then fails, as when the thread has
// no timers left.
std::atomic<int> TimersThatWork{0};
decltype(&::SetTimer) RealSetTimer = nullptr;
UINT_PTR WINAPI FailingSetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
    if (TimersThatWork.fetch_sub(1) > 0) return RealSetTimer(window, id, elapse, procedure);
    return 0;
}

// Without a timer the refresh interval would never end: whether the timer of the first update or
// the one that restarts the interval fails, later posts still reach the labels.
TEST_F(LauncherWindow, PostsStillReachTheLabelsWhenTheRefreshTimerCannotBeSet) {
    User32Functions& table = User32Table();
    RealSetTimer = table.SetTimer;
    for (const int working : {0, 1}) {
        SCOPED_TRACE("timers that work: " + std::to_string(working));
        TimersThatWork = working;
        table.SetTimer = &FailingSetTimer;
        Program::PostStatus("첫 보고", "first", 11);
        HandleQueued();  // shown; its timer is set or fails
        Program::PostStatus("둘째 보고", "second", 12);
        Pump();  // within the interval, if one began: shown when it ends, if its restart fails
        EXPECT_EQ(Text(Program::StatusLabel), "둘째 보고");
        Program::PostStatus("셋째 보고", "third", 13);
        Pump();
        table.SetTimer = RealSetTimer;
        EXPECT_EQ(Text(Program::StatusLabel), "셋째 보고");
        EXPECT_EQ(Text(Program::DetailLabel), "third");
        EXPECT_EQ(BarPosition(), 13);
    }
    // With the timer back, posts are throttled again: one message within the interval.
    Program::PostStatus("다시 보고", "again", 14);
    HandleQueued();
    Program::PostStatus("다시 보고", "again and again", 15);
    MSG message{};
    EXPECT_FALSE(
        PeekMessageW(&message, Program::MainWindow, Program::StatusMessage, Program::StatusMessage, PM_NOREMOVE));
    Pump();
    EXPECT_EQ(Text(Program::DetailLabel), "again and again");
}

}  // namespace
}  // namespace Tavelin::Orbisk::Launcher
