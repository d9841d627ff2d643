#include "tests/e2e/window_probe_win.hpp"

#include <commctrl.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "configuration/win_text.hpp"

namespace Tavelin::Orbisk::Launcher::Probe {
namespace {

constexpr UINT SendTimeoutMs = 2000;

// Text of a window of another process: WM_GETTEXT is marshalled across processes, with a timeout
// so that a hung launcher cannot hang the probe.
std::optional<std::string> ReadText(HWND window) {
    DWORD_PTR length = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, SendTimeoutMs, &length) == 0)
        return std::nullopt;
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                            SMTO_ABORTIFHUNG, SendTimeoutMs, &copied) == 0)
        return std::nullopt;
    text.resize(std::min<size_t>(static_cast<size_t>(copied), text.size()));
    return FromWide(text);
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    const int length = GetClassNameW(window, name, 64);
    return std::wstring(name, length > 0 ? static_cast<size_t>(length) : 0);
}

bool HasVisibleStyle(HWND window) {
    return (static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & WS_VISIBLE) != 0;
}

std::vector<HWND> ChildrenOfClass(HWND window, const wchar_t* className) {
    std::vector<HWND> found;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (_wcsicmp(ClassOf(child).c_str(), className) == 0) found.push_back(child);
    }
    return found;
}

LONG TopOf(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect.top;
}

struct TopLevelSearch {
    DWORD ProcessId;
    bool VisibleOnly;
    const wchar_t* ClassName;
    HWND Found;
};

BOOL CALLBACK MatchTopLevel(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<TopLevelSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (search.ProcessId != 0 && owner != search.ProcessId) return TRUE;
    if (search.VisibleOnly && !IsWindowVisible(window)) return TRUE;
    if (search.ClassName != nullptr && ClassOf(window) != search.ClassName) return TRUE;
    search.Found = window;
    return FALSE;
}

}  // namespace

std::string WindowState::ToString() const {
    std::string text = "WindowState { Title = \"" + Title + "\", Status = \"" + Status + "\", Detail = \"" +
                       Detail + "\", Progress = " + std::to_string(Progress) +
                       ", Visible = " + (WindowVisible ? "yes" : "no") +
                       ", Retry = " + (RetryVisible ? "shown" : "hidden") +
                       ", Cancel = " + (CancelVisible ? "shown" : "hidden") + " }";
    return text;
}

HWND FindLauncherWindow(DWORD processId) {
    if (processId == 0) return FindWindowW(LauncherClassName, nullptr);
    TopLevelSearch search{processId, false, LauncherClassName, nullptr};
    EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

HWND FindVisibleTopLevelWindow(DWORD processId) {
    TopLevelSearch search{processId, true, nullptr, nullptr};
    EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

HWND WaitForLauncherWindow(std::chrono::milliseconds timeout, DWORD processId) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const HWND window = FindLauncherWindow(processId);
        if (window != nullptr && IsWindowVisible(window)) return window;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

HWND FindLabel(HWND window, bool upper) {
    std::vector<HWND> labels = ChildrenOfClass(window, L"Static");
    if (labels.size() < 2) return nullptr;
    std::stable_sort(labels.begin(), labels.end(), [](HWND a, HWND b) { return TopOf(a) < TopOf(b); });
    return upper ? labels.front() : labels[1];
}

HWND FindProgressBar(HWND window) {
    const std::vector<HWND> bars = ChildrenOfClass(window, PROGRESS_CLASSW);
    return bars.empty() ? nullptr : bars.front();
}

std::optional<WindowState> ReadWindow(HWND window) {
    if (window == nullptr || !IsWindow(window)) return std::nullopt;
    WindowState state;
    state.Window = window;
    state.WindowVisible = IsWindowVisible(window) != FALSE;
    const auto title = ReadText(window);
    const HWND statusLabel = FindLabel(window, true);
    const HWND detailLabel = FindLabel(window, false);
    if (!title || statusLabel == nullptr || detailLabel == nullptr) return std::nullopt;
    const auto status = ReadText(statusLabel);
    const auto detail = ReadText(detailLabel);
    if (!status || !detail) return std::nullopt;
    state.Title = *title;
    state.Status = *status;
    state.Detail = *detail;
    if (const HWND bar = FindProgressBar(window)) {
        DWORD_PTR position = 0;
        if (SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, SendTimeoutMs, &position) != 0)
            state.Progress = static_cast<int>(position);
    }
    const HWND retry = GetDlgItem(window, RetryButtonId);
    const HWND cancel = GetDlgItem(window, CancelButtonId);
    state.RetryVisible = retry != nullptr && HasVisibleStyle(retry);
    state.CancelVisible = cancel != nullptr && HasVisibleStyle(cancel);
    // The window may have gone while it was read; a half-read state is no state.
    if (!IsWindow(window)) return std::nullopt;
    return state;
}

std::optional<WindowState> WaitForState(HWND window, const std::function<bool(const WindowState&)>& until,
                                        std::chrono::milliseconds timeout, bool* satisfied) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<WindowState> last;
    if (satisfied != nullptr) *satisfied = false;
    for (;;) {
        auto state = ReadWindow(window);
        if (state) {
            last = state;
            if (until(*state)) {
                if (satisfied != nullptr) *satisfied = true;
                return state;
            }
        } else if (!IsWindow(window)) {
            return last;
        }
        if (std::chrono::steady_clock::now() >= deadline) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool PressButton(HWND window, int controlId) {
    const HWND button = GetDlgItem(window, controlId);
    if (button == nullptr) return false;
    return PostMessageW(window, WM_COMMAND, MAKEWPARAM(controlId, BN_CLICKED), reinterpret_cast<LPARAM>(button)) != 0;
}

bool RequestClose(HWND window) { return PostMessageW(window, WM_CLOSE, 0, 0) != 0; }

}  // namespace Tavelin::Orbisk::Launcher::Probe
