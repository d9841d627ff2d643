#pragma once
// A WindowPort for tests: records, in order and from any thread, what the shell asks of the
// window, and plays the queued posts back the way the window procedure handles them, reading the
// shell's status fields under StatusLock at handling time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/program.hpp"
#include "shell/window_port.hpp"

namespace Tavelin::Orbisk::Launcher::Testing {

class RecordingWindowPort final : public WindowPort {
public:
    enum class Call { StatusMessage, ProgressMessage, ShowRetry, HideRetry, ShowCancel, HideCancel, Close };

    // The two label texts as one StatusMessage left them.
    struct Labels {
        std::string Status;
        std::string Detail;
        bool operator==(const Labels&) const = default;
    };

    RecordingWindowPort() = default;
    ~RecordingWindowPort() = default;

    void PostStatusMessage() noexcept override { Record(Call::StatusMessage); }
    void PostProgressMessage() noexcept override { Record(Call::ProgressMessage); }
    void ShowRetryButton(bool show) noexcept override { Record(show ? Call::ShowRetry : Call::HideRetry); }
    void ShowCancelButton(bool show) noexcept override { Record(show ? Call::ShowCancel : Call::HideCancel); }
    void RequestClose() noexcept override { Record(Call::Close); }

    // Runs inside every call, on the calling thread, after the call is recorded. Set it only while
    // nothing calls the port.
    std::function<void()> DuringCall;

    std::vector<Call> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::size_t Count(Call kind) const {
        std::lock_guard lock(mutex_);
        return CountLocked(kind);
    }

    // Waits until `count` calls of `kind` have been recorded; false when `timeout` passes first.
    bool WaitFor(Call kind, std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return CountLocked(kind) >= count; });
    }

    // Handles the posts recorded since the last call, in order, as the UI thread would: a
    // StatusMessage copies StatusText and DetailText into the labels, a ProgressMessage moves the
    // bar to PendingProgress when that is 0 or more. Returns the labels after each StatusMessage.
    std::vector<Labels> HandlePosts() {
        std::vector<Call> pending;
        {
            std::lock_guard lock(mutex_);
            pending.assign(calls_.begin() + static_cast<std::ptrdiff_t>(handled_), calls_.end());
            handled_ = calls_.size();
        }
        std::vector<Labels> shown;
        for (const Call call : pending) {
            if (call == Call::StatusMessage) {
                std::lock_guard lock(Program::StatusLock);
                shown.push_back({Program::StatusText, Program::DetailText});
            } else if (call == Call::ProgressMessage) {
                int progress = 0;
                {
                    std::lock_guard lock(Program::StatusLock);
                    progress = Program::PendingProgress;
                }
                if (progress >= 0) bar_ = progress;
            }
        }
        return shown;
    }

    // The bar's position after the handled posts (the window creates it at 0).
    int Bar() const { return bar_; }

    void Clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        handled_ = 0;
        bar_ = 0;
    }

private:
    void Record(Call call) noexcept {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        changed_.notify_all();
        if (DuringCall) DuringCall();
    }

    std::size_t CountLocked(Call kind) const {
        std::size_t count = 0;
        for (const Call call : calls_) count += call == kind ? 1 : 0;
        return count;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::size_t handled_ = 0;
    int bar_ = 0;  // touched only by the thread that handles the posts
};

}  // namespace Tavelin::Orbisk::Launcher::Testing
