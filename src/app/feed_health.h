#pragma once
// The feed's health as the program's hosts show it: fed from the capture
// engine's outcome after each cycle, it keeps the alarms and the totals,
// makes the status line, writes the metrics file and tells its host what
// changed. The clock is replaceable, so tests need not wait in real time.

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

#include "app/feed_alarms.h"
#include "app/feed_totals.h"
#include "app/health_settings.h"
#include "app/status_text.h"

class TCaptureEngine;

class TFeedHealth : public QObject {
    Q_OBJECT
public:
    explicit TFeedHealth(TCaptureEngine& engine, QObject* parent = nullptr);

    // The local time now; tests replace it.
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };

    // Starts watching (call after the engine's start-up): the silence alarm
    // counts from now, the status and the metrics file are made at once, and
    // the silence alarm is checked every CheckIntervalMs between cycles.
    void Start();
    bool Started() const { return started_.isValid(); }
    static constexpr int kCheckIntervalMs = 30000;

    // The engine ended a cycle (its posting run included): called on the
    // engine's BecameIdle.
    void CycleEnded();
    // Checks the silence alarm and refreshes the status (the timer's tick).
    void Check();

    const TFeedAlarms& Alarms() const { return alarms_; }
    const TFeedTotals& Totals() const { return totals_; }
    THealthSettings Settings() const;
    TStatusFacts StatusFacts() const;
    std::string Status() const { return StatusLine(StatusFacts()); }
    std::string Summary() const { return StatusSummary(StatusFacts()); }
    std::string AlarmText() const { return alarms_.AlarmText(Clock()); }

    // An alarm started or ended; the change's text is already in the activity log.
    std::function<void(const TAlarmChange& change)> OnAlarmChange;
    // The status line changed (after a cycle, an alarm change, a check).
    std::function<void()> OnStatusChange;
    // A story with a flash priority code was posted.
    std::function<void(const TPostedStory& story)> OnFlashStory;

private:
    void Announce(const std::vector<TAlarmChange>& changes);
    void WriteMetrics();

    TCaptureEngine& engine_;
    TFeedAlarms alarms_;
    TFeedTotals totals_;
    TCycleOutcome lastCycle_;
    bool hadCycle_ = false;
    QDateTime started_;
    QDateTime lastCycleEnded_;
    QDateTime lastSuccess_;
    QTimer checkTimer_;
    std::string metricsError_;  // the last metrics write failure logged, so it is logged once
};
