/*
 * Finds the launcher's top-level window by class or by owning process, then reads its state
 * through its child controls: the two Static labels told apart by their vertical place, the
 * progress bar, and the Retry and Cancel buttons by control id. ReadWindow asks the window's
 * thread for each text by a timed message, and repeats the read until the buttons' visibility is
 * the same before and after the texts. ReadWindowQuietly takes the texts the window system keeps,
 * so it works while that thread is stopped. StartHeldAtMessageLoop starts the launcher under a
 * debugger, stops it on GetMessageW once its window is visible, reads it quietly and lets it go.
 * WaitForState polls ReadWindow until a predicate holds, and PressButton and RequestClose post
 * messages as a user's click would.
 */
#include "tests/e2e/window_probe_win.hpp"

#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "configuration/win_text.hpp"

namespace Tavelin::Orbisk::Launcher::Probe {
namespace {

// Each cross-process message gives up after this many milliseconds, so one text read waits at most
// two sends of two seconds each.
constexpr UINT SendTimeoutMs = 2000;

// Text of a window of another process: WM_GETTEXT is marshalled across processes, with a timeout
// so that a hung launcher cannot hang the probe.
std::optional<std::string> ReadText(HWND window) {
    DWORD_PTR length = 0;
    // A zero result means the send failed or timed out; it is reported as nullopt rather than as
    // an empty text.
    if (SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, SendTimeoutMs, &length) == 0)
        return std::nullopt;
    // One extra character leaves room for the terminating null: a 5-character title gets a
    // 6-character buffer, into which WM_GETTEXT copies at most 5 characters and the null.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                            SendTimeoutMs, &copied) == 0)
        return std::nullopt;
    // The copied count excludes the null, so the resize drops the trailing nulls; the min keeps a
    // larger reported count from growing the string past its buffer.
    text.resize(std::min<size_t>(static_cast<size_t>(copied), text.size()));
    return FromWide(text);
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    // Class names longer than 63 characters come back cut short; a failed call gives length 0 and
    // so an empty name, which matches no class.
    const int length = GetClassNameW(window, name, 64);
    return std::wstring(name, length > 0 ? static_cast<size_t>(length) : 0);
}

// Tests the control's own WS_VISIBLE bit, unlike IsWindowVisible, which also reports false when
// the parent is hidden.
bool HasVisibleStyle(HWND window) { return (static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & WS_VISIBLE) != 0; }

std::vector<HWND> ChildrenOfClass(HWND window, const wchar_t* className) {
    std::vector<HWND> found;
    // Walks only the direct children in z-order and compares class names without regard to case;
    // grandchildren are not searched.
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (_wcsicmp(ClassOf(child).c_str(), className) == 0) found.push_back(child);
    }
    return found;
}

LONG TopOf(HWND window) {
    RECT rect{};
    // Screen coordinates; if GetWindowRect fails the rectangle stays zero and the top reads as 0.
    GetWindowRect(window, &rect);
    return rect.top;
}

// The filters of one EnumWindows pass: a zero ProcessId or a null ClassName turns that filter off,
// and Found stays null when no window matches.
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
    // Returning FALSE stops the enumeration, so Found holds the first matching window in
    // enumeration order.
    return FALSE;
}

// The text the window system keeps for a window, read without a message.
std::string QuietText(HWND window) {
    std::wstring text(1024, L'\0');
    // Fills at most size - 1 characters and a null, so texts longer than 1023 characters come back
    // cut to that length.
    const int length = InternalGetWindowText(window, text.data(), static_cast<int>(text.size()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return FromWide(text);
}

// The lower-case name in a loaded module's export directory ("user32.dll"), read from the
// other process's memory.
std::string ExportedModuleName(HANDLE process, const void* base) {
    const auto* image = static_cast<const char*>(base);
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS64 nt{};
    IMAGE_EXPORT_DIRECTORY exports{};
    char name[64] = {};
    // Reads the DOS header, then the NT headers at e_lfanew in their 64-bit layout, then the
    // export directory and its name; any failed read gives an empty string, which matches no
    // module name.
    if (!ReadProcessMemory(process, image, &dos, sizeof dos, nullptr) ||
        !ReadProcessMemory(process, image + dos.e_lfanew, &nt, sizeof nt, nullptr))
        return {};
    const IMAGE_DATA_DIRECTORY directory = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0 ||
        !ReadProcessMemory(process, image + directory.VirtualAddress, &exports, sizeof exports, nullptr) ||
        !ReadProcessMemory(process, image + exports.Name, name, sizeof name - 1, nullptr))
        return {};
    std::string result(name);
    for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

bool WriteCodeByte(HANDLE process, std::uintptr_t address, BYTE value) {
    const bool written = WriteProcessMemory(process, reinterpret_cast<void*>(address), &value, 1, nullptr) != FALSE;
    // The flush keeps the child from running stale instruction bytes; it runs whether or not the
    // write worked, and only the write's result is returned.
    FlushInstructionCache(process, reinterpret_cast<void*>(address), 1);
    return written;
}

}  // namespace

std::string WindowState::ToString() const {
    std::string text = "WindowState { Title = \"" + Title + "\", Status = \"" + Status + "\", Detail = \"" + Detail +
                       "\", Progress = " + std::to_string(Progress) + ", Visible = " + (WindowVisible ? "yes" : "no") +
                       ", Retry = " + (RetryVisible ? "shown" : "hidden") +
                       ", Cancel = " + (CancelVisible ? "shown" : "hidden") + " }";
    return text;
}

HWND FindLauncherWindow(DWORD processId) {
    // With id 0, FindWindowW takes the first window of the class from any process; otherwise the
    // top-level windows are filtered by owner and class.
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
        // A window that exists but is still hidden keeps the loop polling every 5 ms until the
        // deadline.
        if (window != nullptr && IsWindowVisible(window)) return window;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

HWND FindLabel(HWND window, bool upper) {
    std::vector<HWND> labels = ChildrenOfClass(window, L"Static");
    if (labels.size() < 2) return nullptr;
    // Tops are in screen coordinates; stable_sort keeps z-order between equal tops. Labels at
    // client tops 24 and 64 give the one at 24 as upper and the one at 64 as lower; a third label
    // further down is never returned.
    std::stable_sort(labels.begin(), labels.end(), [](HWND a, HWND b) { return TopOf(a) < TopOf(b); });
    return upper ? labels.front() : labels[1];
}

HWND FindProgressBar(HWND window) {
    const std::vector<HWND> bars = ChildrenOfClass(window, PROGRESS_CLASSW);
    return bars.empty() ? nullptr : bars.front();
}

std::optional<WindowState> ReadWindow(HWND window) {
    if (window == nullptr || !IsWindow(window)) return std::nullopt;
    const HWND statusLabel = FindLabel(window, true);
    const HWND detailLabel = FindLabel(window, false);
    if (statusLabel == nullptr || detailLabel == nullptr) return std::nullopt;
    const HWND bar = FindProgressBar(window);
    const HWND retry = GetDlgItem(window, RetryButtonId);
    const HWND cancel = GetDlgItem(window, CancelButtonId);
    // Reads only the buttons' style bits, which needs no message to the window's thread.
    const auto buttons = [&] {
        return std::pair(retry != nullptr && HasVisibleStyle(retry), cancel != nullptr && HasVisibleStyle(cancel));
    };
    // The texts come by messages that the window's thread answers between its own messages; the
    // buttons' visibility is read at once. Read on both sides of the texts, it tells whether an
    // update of the window fell between the reads: such a state is read again, so that the
    // buttons and the texts of one state come from the same moment.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto before = buttons();
        WindowState state;
        state.Window = window;
        state.WindowVisible = IsWindowVisible(window) != FALSE;
        const auto title = ReadText(window);
        const auto status = ReadText(statusLabel);
        const auto detail = ReadText(detailLabel);
        // A failed or timed-out text read ends the whole read with nullopt rather than starting
        // another attempt.
        if (!title || !status || !detail) return std::nullopt;
        state.Title = *title;
        state.Status = *status;
        state.Detail = *detail;
        DWORD_PTR position = 0;
        // Progress stays -1 when there is no bar or when PBM_GETPOS fails or times out.
        if (bar != nullptr &&
            SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, SendTimeoutMs, &position) != 0)
            state.Progress = static_cast<int>(position);
        std::tie(state.RetryVisible, state.CancelVisible) = buttons();
        // The window may have gone while it was read; a half-read state is no state.
        if (!IsWindow(window)) return std::nullopt;
        if (std::pair(state.RetryVisible, state.CancelVisible) == before) return state;
    }
    // Twenty attempts in which the buttons changed during each read give no state.
    return std::nullopt;
}

std::optional<WindowState> ReadWindowQuietly(HWND window) {
    if (window == nullptr || !IsWindow(window)) return std::nullopt;
    const HWND statusLabel = FindLabel(window, true);
    const HWND detailLabel = FindLabel(window, false);
    if (statusLabel == nullptr || detailLabel == nullptr) return std::nullopt;
    // Read once, with no check across the reads; Progress stays -1, as reading the bar would need
    // a message.
    WindowState state;
    state.Window = window;
    state.WindowVisible = IsWindowVisible(window) != FALSE;
    state.Title = QuietText(window);
    state.Status = QuietText(statusLabel);
    state.Detail = QuietText(detailLabel);
    const HWND retry = GetDlgItem(window, RetryButtonId);
    const HWND cancel = GetDlgItem(window, CancelButtonId);
    state.RetryVisible = retry != nullptr && HasVisibleStyle(retry);
    state.CancelVisible = cancel != nullptr && HasVisibleStyle(cancel);
    return state;
}

// The hold works as a debugger does: a breakpoint on the entry of user32's GetMessageW in the
// child, set when user32.dll is mapped. Each hit checks for the visible window; a hit before it
// steps over the breakpoint and sets it again. Once the state is read, the breakpoint is removed
// and the debugger detaches, leaving the child running on its own.
HeldStart StartHeldAtMessageLoop(const std::wstring& commandLine, std::chrono::milliseconds timeout) {
    HeldStart held;
    const HMODULE ownUser32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The offset of GetMessageW from user32's base is taken in this process and added to the
    // child's user32 base, which gives the child's entry when both processes map the same
    // user32.dll.
    const auto entryOffset = reinterpret_cast<std::uintptr_t>(GetProcAddress(ownUser32, "GetMessageW")) -
                             reinterpret_cast<std::uintptr_t>(ownUser32);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = commandLine;
    // DEBUG_ONLY_THIS_PROCESS makes this thread the child's debugger: each debug event stops the
    // child until ContinueDebugEvent is called on this thread.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                        &startup, &held.Process)) {
        held.Failure = "CreateProcessW failed: " + std::to_string(GetLastError());
        return held;
    }
    const DWORD processId = held.Process.dwProcessId;
    const HANDLE process = held.Process.hProcess;
    // Zero means no breakpoint is set yet; original keeps the code byte that 0xCC replaces, and
    // rearm marks a pending single step after a hit.
    std::uintptr_t breakpoint = 0;
    BYTE original = 0;
    bool rearm = false;
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!finished) {
        // The wait is shortened at each event: with a 5000 ms timeout and 4200 ms gone,
        // WaitForDebugEvent waits at most 800 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        DEBUG_EVENT event{};
        if (left.count() <= 0 || !WaitForDebugEvent(&event, static_cast<DWORD>(left.count()))) {
            held.Failure = "the window did not appear while the process was held";
            break;
        }
        DWORD continuation = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger receives a file handle for the image and for each DLL and must close
            // them itself.
            if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
            // user32 is recognised by the name in its export directory, not by its path; only its
            // first load sets the breakpoint.
            if (breakpoint == 0 && ExportedModuleName(process, event.u.LoadDll.lpBaseOfDll) == "user32.dll") {
                breakpoint = reinterpret_cast<std::uintptr_t>(event.u.LoadDll.lpBaseOfDll) + entryOffset;
                if (!ReadProcessMemory(process, reinterpret_cast<void*>(breakpoint), &original, 1, nullptr) ||
                    !WriteCodeByte(process, breakpoint, 0xCC)) {
                    held.Failure = "cannot set the breakpoint";
                    finished = true;
                }
            }
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            held.Failure = "the process ended while it was held";
            finished = true;
            break;
        case EXCEPTION_DEBUG_EVENT: {
            const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
            const auto address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
            // Other breakpoint exceptions, such as the one the loader raises at the start of a
            // debugged process, are continued with DBG_CONTINUE.
            if (record.ExceptionCode == EXCEPTION_BREAKPOINT && breakpoint != 0 && address == breakpoint) {
                // Back to the start of the instruction, which gets its first byte again.
                WriteCodeByte(process, breakpoint, original);
                const HANDLE thread = OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, event.dwThreadId);
                CONTEXT context{};
                context.ContextFlags = CONTEXT_CONTROL;
                GetThreadContext(thread, &context);
                // After int3 the instruction pointer is one byte past the breakpoint, so stepping
                // back by one runs the restored instruction.
                context.Rip -= 1;
                const HWND window = FindLauncherWindow(processId);
                // The thread stays stopped inside GetMessageW while the window is read, and the
                // breakpoint stays removed.
                if (window != nullptr && IsWindowVisible(window)) {
                    held.State = ReadWindowQuietly(window);
                    finished = true;
                } else {
                    context.EFlags |= 0x100;  // one step, then the breakpoint goes back
                    rearm = true;
                }
                SetThreadContext(thread, &context);
                CloseHandle(thread);
            } else if (record.ExceptionCode == EXCEPTION_SINGLE_STEP && rearm) {
                // The single step after the restored instruction is done, so the int3 goes back
                // and the next GetMessageW call stops again.
                WriteCodeByte(process, breakpoint, 0xCC);
                rearm = false;
            } else if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
                continuation = DBG_EXCEPTION_NOT_HANDLED;  // the child's own exceptions
            }
            break;
        }
        default:
            break;
        }
        // Every event is continued, the last one too, so the child is not left stopped when the
        // debugger detaches.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continuation);
    }
    // When the hold ends without a state, the original byte is put back so the child never meets
    // the int3 once no debugger is attached.
    if (breakpoint != 0 && !held.State) WriteCodeByte(process, breakpoint, original);
    // Keeps the child alive when the debugger lets go; after the detach it runs on its own, and
    // both handles stay in held.Process for the caller.
    DebugSetProcessKillOnExit(FALSE);
    DebugActiveProcessStop(processId);
    return held;
}

std::optional<WindowState> WaitForState(HWND window, const std::function<bool(const WindowState&)>& until,
                                        std::chrono::milliseconds timeout, bool* satisfied) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<WindowState> last;
    // The flag is false until a state satisfies the predicate, also when the window is gone or the
    // time runs out.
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
    // PostMessageW returns once the message is queued, so true means only that the click was
    // queued, not that the window has handled it.
    return PostMessageW(window, WM_COMMAND, MAKEWPARAM(controlId, BN_CLICKED), reinterpret_cast<LPARAM>(button)) != 0;
}

// Like PressButton, true means only that WM_CLOSE was queued; the window may still refuse to
// close.
bool RequestClose(HWND window) { return PostMessageW(window, WM_CLOSE, 0, 0) != 0; }

}  // namespace Tavelin::Orbisk::Launcher::Probe
