#pragma once
// Time in tests and benchmarks: waiting for a condition, timing a call, the median of timings.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace Tavelin::Orbisk::Launcher::Testing {

// Polls `condition` every `poll` until it holds (true) or `timeout` has passed (false).
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30),
                      std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// How long `call` took.
inline std::chrono::steady_clock::duration Elapsed(const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - start;
}

// How long `call` took, in seconds.
inline double SecondsOf(const std::function<void()>& call) {
    return std::chrono::duration<double>(Elapsed(call)).count();
}

// The middle value, or the mean of the two middle ones; `values` must not be empty.
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace Tavelin::Orbisk::Launcher::Testing
