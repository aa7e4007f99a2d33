#pragma once
// The one-line status of the feed that the window's status bar and the
// service's systemd status show: how the last cycle ended, when the next one
// runs, today's totals, the time since the last new story, and the alarm.

#include <QDateTime>
#include <string>

#include "app/cycle_outcome.h"
#include "app/feed_totals.h"

struct TStatusFacts {
    QDateTime Now;
    const TCycleOutcome* LastCycle = nullptr;  // null before the first cycle has ended
    QDateTime LastCycleEnded;
    QDateTime NextCycle;     // invalid when no cycle is due (automatic cycles off)
    bool CycleBusy = false;  // a cycle or posting run is in progress
    TFeedCounters Today;
    QDateTime LastNewStory;  // invalid when none since the start
    QDateTime Started;       // when the watch began
    std::string Alarm;       // empty when no alarm is on
};

// "Last cycle 14:05: 12 stories, 2 clips posted", "Last cycle 14:05:
// replication failed", ...
std::string LastCycleText(const TStatusFacts& facts);
// Every part but the alarm, separated by " | ".
std::string StatusLine(const TStatusFacts& facts);
// The alarm first when there is one, then the status line.
std::string StatusSummary(const TStatusFacts& facts);
