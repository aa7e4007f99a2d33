/*
 * Sets the flag under the sleepers' mutex, so a sleeper between its check and its wait cannot miss
 * the notification.
 */
#include "platform/stop_flag.h"

namespace pw {

void StopFlag::Request() {
    {
        std::lock_guard lock(mutex_);
        requested_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
}

bool StopFlag::SleepFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return Requested(); });
}

}  // namespace pw
