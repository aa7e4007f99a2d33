/*
 * Wraps a coarse QTimer so that the enabled flag and the interval are set separately; each real
 * change restarts or stops it through Update, and each timeout calls OnTimer if one is set.
 */
#include "app/cycle_timer.h"

#include <algorithm>

namespace {
int speedUp = 1;
}

void TCycleTimer::SetSpeedUpForTests(int factor) { speedUp = std::max(factor, 1); }

TCycleTimer::TCycleTimer(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (OnTimer) OnTimer();
    });
}

void TCycleTimer::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    Update();
}

void TCycleTimer::SetInterval(int milliseconds) {
    if (interval_ == milliseconds) return;
    interval_ = milliseconds;
    Update();
}

void TCycleTimer::Update() {
    // Example: an interval of 5 at factor 10 gives 0, which is raised to 1 ms.
    if (enabled_ && interval_ > 0)
        timer_.start(std::max(interval_ / speedUp, 1));
    else
        timer_.stop();
}
