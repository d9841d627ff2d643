#pragma once
// A lock and a condition variable of Windows' own (SRWLOCK, CONDITION_VARIABLE).
//
// Why: this MinGW build's std::mutex and std::condition_variable sit on winpthreads, whose waits
// and wakes are kernel objects; under Wine each wake is a round trip through wineserver. A
// download hands a chunk between two threads every 64 KiB, and those round trips alone cost it a
// third of its speed. The Windows primitives wait and wake in user mode.

#include <windows.h>

#include <chrono>
#include <optional>
#include <stop_token>

namespace Tavelin::Orbisk::Launcher {

// BasicLockable, for std::lock_guard and std::unique_lock.
class SlimLock {
public:
    SlimLock() = default;
    SlimLock(const SlimLock&) = delete;
    SlimLock& operator=(const SlimLock&) = delete;

    void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
    void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* Native() noexcept { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class SlimCondition {
public:
    using Clock = std::chrono::steady_clock;

    SlimCondition() = default;
    SlimCondition(const SlimCondition&) = delete;
    SlimCondition& operator=(const SlimCondition&) = delete;

    void NotifyOne() noexcept { WakeConditionVariable(&condition_); }
    void NotifyAll() noexcept { WakeAllConditionVariable(&condition_); }

    // With `lock` held: waits until `done()`, the deadline passes or `token` is cancelled, and
    // gives `done()`. A cancellation wakes the wait only through a stop_callback that notifies
    // this condition while holding `lock`; use TokenWake for it.
    template <class Done>
    bool Wait(SlimLock& lock, const std::stop_token& token, const std::optional<Clock::time_point>& deadline,
              Done done) {
        while (!done()) {
            if (token.stop_requested()) return false;
            DWORD milliseconds = INFINITE;
            if (deadline) {
                const auto left = *deadline - Clock::now();
                if (left <= Clock::duration::zero()) return done();
                // Rounded up, so that a wait never ends just before its deadline; INFINITE - 1 is the
                // longest wait that still ends.
                milliseconds = static_cast<DWORD>(
                    std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), INFINITE - 1));
            }
            SleepConditionVariableSRW(&condition_, lock.Native(), milliseconds, ExclusiveLock);
        }
        return true;
    }

    template <class Done>
    void Wait(SlimLock& lock, Done done) {
        while (!done()) SleepConditionVariableSRW(&condition_, lock.Native(), INFINITE, ExclusiveLock);
    }

private:
    // The wait's flags for a lock held exclusively: Windows names only the shared mode.
    static constexpr ULONG ExclusiveLock = 0;

    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

// Wakes `condition` when `token` is cancelled. Make it before taking `lock` and let it end after
// releasing it: its callback takes the lock, and may run at once in the constructor.
class TokenWake {
public:
    TokenWake(const std::stop_token& token, SlimLock& lock, SlimCondition& condition)
        : callback_(token, Wake{&lock, &condition}) {}

private:
    struct Wake {
        SlimLock* lock;
        SlimCondition* condition;
        void operator()() const noexcept {
            lock->lock();
            lock->unlock();
            condition->NotifyAll();
        }
    };
    std::stop_callback<Wake> callback_;
};

}  // namespace Tavelin::Orbisk::Launcher
