#pragma once
// The two alarms of the feed's health: feed silence (no new story for a
// while, within the watched hours) and failing cycles (several failed cycles
// in a row). Plain logic on times it is given, so that tests drive it with a
// clock of their own; the changes it returns are what the hosts announce.

#include <QDateTime>
#include <string>
#include <vector>

#include "app/cycle_outcome.h"
#include "app/health_settings.h"

enum class TAlarm { FeedSilence, FailingCycles };

struct TAlarmChange {
    TAlarm Alarm;
    bool On;           // the alarm started (true) or ended (false)
    std::string Text;  // the activity-log line that announces it
};

// How a cycle ended, for the counters and the failing-cycles alarm. A cycle
// fails when its replication failed, or when its posting run posted nothing
// because every story it tried was refused or could not be delivered. A
// cycle stopped by the operator (or a stopping service) neither fails nor
// succeeds.
enum class TCycleResult { Ok, Failed, Stopped };
TCycleResult ResultOf(const TCycleOutcome& outcome);

class TFeedAlarms {
public:
    // Silence is counted from here until the first new story.
    void Start(const QDateTime& now);
    std::vector<TAlarmChange> CycleEnded(const TCycleOutcome& outcome, const QDateTime& now,
                                         const THealthSettings& settings);
    // Checks the silence alarm between cycles.
    std::vector<TAlarmChange> Tick(const QDateTime& now, const THealthSettings& settings);

    bool On(TAlarm alarm) const { return alarm == TAlarm::FeedSilence ? silenceOn_ : failingOn_; }
    bool AnyOn() const { return silenceOn_ || failingOn_; }
    // What the status bar shows of the alarms that are on; empty when none is.
    std::string AlarmText(const QDateTime& now) const;
    // When the last new story arrived; invalid when none has since the start.
    const QDateTime& LastNewStory() const { return lastNewStory_; }
    int FailedCyclesInARow() const { return failedInARow_; }

private:
    // Since when the feed has been silent, as far as the watched hours count.
    QDateTime SilentSince(const QDateTime& now, const THealthSettings& settings) const;
    void CheckSilence(const QDateTime& now, const THealthSettings& settings, std::vector<TAlarmChange>& changes);

    QDateTime started_;
    QDateTime lastNewStory_;
    int failedInARow_ = 0;
    bool silenceOn_ = false;
    bool failingOn_ = false;
};
