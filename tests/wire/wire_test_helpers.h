#pragma once
// Small helpers the wire tests share: quick settings for a local server, a
// listening-free port for refused connections, and a check of the moment of
// formatting in a story header (the parser tests use it too).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/refusing_port.h"
#include "wire/wire_item.h"

namespace wiretest {

// Short time-outs, no retries and no pause, so that a failing case ends fast.
inline TWireServerSettings QuickSettings(const std::string& port) {
    TWireServerSettings settings;
    settings.Address = "127.0.0.1";
    settings.Port = port;
    settings.ConnectTimeout = 2;
    settings.SendTimeout = 2;
    settings.ReceiveTimeout = 1;
    settings.Retries = 0;
    settings.RetryPauseMs = 0;
    return settings;
}

// For cases that must succeed with large stories on a loaded machine.
inline TWireServerSettings PatientSettings(const std::string& port) {
    TWireServerSettings settings = QuickSettings(port);
    settings.SendTimeout = 20;
    settings.ReceiveTimeout = 20;
    return settings;
}

// Whether text has the form of shape: a digit wherever shape has 'd', and
// shape's own character everywhere else.
inline ::testing::AssertionResult HasDigitShape(const std::string& text, const std::string& shape) {
    bool same = text.size() == shape.size();
    for (std::size_t i = 0; same && i < shape.size(); ++i) {
        same = shape[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
    }
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" is not of the form \"" << shape << "\"";
}

// A loopback port bound but not listening: a connection to it is refused.
using RefusingPort = pwtest::RefusingPort;

// Waits until done() holds (true) or the time is up (false).
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A stand-in for the program's event loop: queued calls run when pumped.
class CallQueue {
public:
    void Post(std::function<void()> call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::size_t Pending() {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    // Runs queued calls until done() holds (true) or the time is up (false).
    [[nodiscard]] bool RunUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::function<void()> call;
            {
                std::lock_guard lock(mutex_);
                if (!calls_.empty()) {
                    call = std::move(calls_.front());
                    calls_.pop_front();
                }
            }
            if (call) {
                call();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
};

}  // namespace wiretest
