#include "app/systemd_notifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/codepage.h"

TSystemdNotifier::TSystemdNotifier(QObject* parent) : QObject(parent) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    active_ = socket != nullptr && socket[0] != '\0';
    if (!active_) return;
    std::uint64_t usec = 0;
    // Only for this process (WATCHDOG_PID), and kept in the environment for nobody else.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Twice per interval, as systemd advises; the timer runs on the event
        // loop, so a loop that hangs stops the keep-alives.
        watchdogMs_ = static_cast<int>(std::clamp<std::uint64_t>(usec / 2000, 1, 1u << 30));
        watchdogTimer_.setTimerType(Qt::PreciseTimer);
        connect(&watchdogTimer_, &QTimer::timeout, this, [this] { Send("WATCHDOG=1"); });
        watchdogTimer_.start(watchdogMs_);
    }
}

void TSystemdNotifier::Ready() { Send("READY=1"); }

void TSystemdNotifier::Status(const std::string& text) {
    std::string line = pw::AnsiToUtf8(text);
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    Send("STATUS=" + line);
}

void TSystemdNotifier::Stopping() {
    watchdogTimer_.stop();
    Send("STOPPING=1");
}

void TSystemdNotifier::Send(const std::string& message) {
    if (!active_) return;
    // A failure to reach systemd is not the feed's problem: nothing to do.
    sd_notify(0, message.c_str());
}
