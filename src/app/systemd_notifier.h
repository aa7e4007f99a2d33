#pragma once
// The service's messages to systemd (a unit of Type=notify): READY=1 once
// start-up is done, STATUS= after each cycle, WATCHDOG=1 from the event loop
// while the unit asks for it (WatchdogSec=), and STOPPING=1 at shut-down.
// Without NOTIFY_SOCKET in the environment (not started by systemd, or the
// window) nothing is sent and no timer runs.

#include <QObject>
#include <QTimer>
#include <string>

class TSystemdNotifier : public QObject {
    Q_OBJECT
public:
    explicit TSystemdNotifier(QObject* parent = nullptr);

    bool Active() const { return active_; }
    void Ready();
    // One line (line breaks become spaces), from the program's code page.
    void Status(const std::string& text);
    void Stopping();
    // The watchdog's keep-alive interval; 0 when systemd asks for none.
    int WatchdogIntervalMs() const { return watchdogMs_; }

private:
    void Send(const std::string& message);

    bool active_ = false;
    int watchdogMs_ = 0;
    QTimer watchdogTimer_;
};
