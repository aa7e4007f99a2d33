#pragma once
// The cycle timer: an interval in milliseconds and an enabled flag, as the
// capture engine sees them. An interval of 0 never fires (a plain QTimer
// would fire continuously).

#include <QObject>
#include <QTimer>
#include <functional>

class TCycleTimer : public QObject {
    Q_OBJECT
public:
    explicit TCycleTimer(QObject* parent = nullptr);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int Interval() const { return interval_; }
    // Restarts the count when the timer is running, as setting a running timer's interval does.
    void SetInterval(int milliseconds);
    // True when the timer is really counting (enabled with an interval above 0).
    bool Running() const { return timer_.isActive(); }
    // Milliseconds until the timer fires; -1 when it is not running.
    int RemainingMs() const { return timer_.remainingTime(); }

    std::function<void()> OnTimer;

    // Test hook: every timer of the process counts its intervals divided by
    // factor (1, the default, is real time), so that a test sees automatic
    // cycles follow one another in milliseconds. Interval() stays as set.
    // Applies to timers started after the call.
    static void SetSpeedUpForTests(int factor);

private:
    void Update();
    QTimer timer_;
    bool enabled_ = false;
    int interval_ = 300000;
};
