#pragma once
// A stop request for a worker thread, with sleeps that a request cuts short.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pw {

class StopFlag {
public:
    void Request();
    bool Requested() const { return requested_.load(std::memory_order_acquire); }
    // Sleeps for the given time; returns false at once when a stop is (or
    // becomes) requested.
    bool SleepFor(std::chrono::milliseconds duration);

private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace pw
