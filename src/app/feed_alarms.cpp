/*
 * Keeps the feed-silence and failing-cycles alarms as on/off flags and returns a change only when
 * a flag flips, so each start and end is announced once. CycleEnded classifies the outcome with
 * ResultOf and updates the run of failed cycles. It then shares CheckSilence with Tick, which runs
 * between cycles. Silence counts from the last new story, or from the time given to Start, clipped
 * to the watched hours by SilentSince. CheckSilence takes the current time as the start when Start
 * was never called.
 */
#include "app/feed_alarms.h"

TCycleResult ResultOf(const TCycleOutcome& outcome) {
    // Stopped is tested first, so a stopped cycle counts as stopped even when its replication also
    // failed. A cycle that posted 0 stories and had 2 fail is Failed; one that posted nothing and
    // had nothing fail is Ok.
    if (outcome.Stopped) return TCycleResult::Stopped;
    if (outcome.ReplicationFailed) return TCycleResult::Failed;
    if (outcome.StoriesPosted() == 0 && outcome.StoriesFailed > 0) return TCycleResult::Failed;
    return TCycleResult::Ok;
}

void TFeedAlarms::Start(const QDateTime& now) { started_ = now; }

std::vector<TAlarmChange> TFeedAlarms::CycleEnded(const TCycleOutcome& outcome, const QDateTime& now,
                                                  const THealthSettings& settings) {
    std::vector<TAlarmChange> changes;
    if (outcome.NewStories > 0) lastNewStory_ = now;

    switch (ResultOf(outcome)) {
        // A stopped cycle leaves the run unchanged, so fail, stop, fail counts as two in a row.
        case TCycleResult::Failed: ++failedInARow_; break;
        case TCycleResult::Ok: failedInARow_ = 0; break;
        case TCycleResult::Stopped: break;
    }
    // A setting of 0 or less turns the alarm off. With 3, the third failure in a row turns it on,
    // and later failures add no change while it stays on.
    const bool failing = settings.FailedCycles > 0 && failedInARow_ >= settings.FailedCycles;
    if (failing && !failingOn_) {
        failingOn_ = true;
        changes.push_back({TAlarm::FailingCycles, true,
                           failedInARow_ == 1 ? std::string("Alarm: the last cycle has failed.")
                                              : "Alarm: " + std::to_string(failedInARow_) +
                                                    " cycles in a row have failed."});
    } else if (!failing && failingOn_) {
        failingOn_ = false;
        // A count above zero here means the setting was raised or turned off during the run, not
        // that a cycle succeeded.
        changes.push_back({TAlarm::FailingCycles, false,
                           failedInARow_ == 0 ? "Alarm ended: a cycle succeeded."
                                              : "Alarm ended: the failing cycles alarm is off."});
    }
    // Silence is checked after every cycle too, so a story that arrived in this cycle ends the
    // silence alarm at once.
    CheckSilence(now, settings, changes);
    return changes;
}

std::vector<TAlarmChange> TFeedAlarms::Tick(const QDateTime& now, const THealthSettings& settings) {
    std::vector<TAlarmChange> changes;
    CheckSilence(now, settings, changes);
    return changes;
}

QDateTime TFeedAlarms::SilentSince(const QDateTime& now, const THealthSettings& settings) const {
    QDateTime since = lastNewStory_.isValid() ? lastNewStory_ : started_;
    if (settings.WatchesWholeDay()) return since;
    // Only the watched hours count: a feed that is quiet at night is silent
    // from the start of this morning's watch, not from last night's story.
    QDateTime watchStart = now;
    // This is today at the watch's starting hour, or yesterday's when that is still ahead. With
    // the hour 6, at 03:00 it is yesterday 06:00 and at 09:00 it is today 06:00. At 09:00, a last
    // story at 23:00 yesterday then gives 06:00 today.
    watchStart.setTime(QTime(settings.SilenceFromHour, 0));
    if (watchStart > now) watchStart = watchStart.addDays(-1);
    return since > watchStart ? since : watchStart;
}

void TFeedAlarms::CheckSilence(const QDateTime& now, const THealthSettings& settings,
                               std::vector<TAlarmChange>& changes) {
    if (!started_.isValid()) started_ = now;
    std::string endReason;
    bool silent = false;
    if (settings.SilenceMinutes <= 0) {
        endReason = "the feed silence alarm is off.";
    } else if (!settings.SilenceWatchedAt(now.time())) {
        endReason = "the feed is not watched at this hour.";
    } else {
        // Minutes are widened to 64 bits before the multiply; 30 minutes need 1800 seconds of
        // silence.
        silent = SilentSince(now, settings).secsTo(now) >= static_cast<qint64>(settings.SilenceMinutes) * 60;
        if (!silent) endReason = "a new story has arrived.";
    }
    if (silent && !silenceOn_) {
        silenceOn_ = true;
        changes.push_back({TAlarm::FeedSilence, true,
                           "Alarm: no new story has arrived for " + std::to_string(settings.SilenceMinutes) +
                               " minutes."});
    } else if (!silent && silenceOn_) {
        silenceOn_ = false;
        changes.push_back({TAlarm::FeedSilence, false, "Alarm ended: " + endReason});
    }
}

std::string TFeedAlarms::AlarmText(const QDateTime& now) const {
    std::string text;
    if (silenceOn_) {
        const QDateTime since = lastNewStory_.isValid() ? lastNewStory_ : started_;
        // Whole minutes since the last new story or the start, truncated: 150 seconds shows 2.
        text = "ALARM: no new story for " + std::to_string(since.secsTo(now) / 60) + " minutes";
    }
    if (failingOn_) {
        if (!text.empty()) text += "; ";
        text += failedInARow_ == 1 ? std::string("ALARM: the last cycle failed")
                                   : "ALARM: " + std::to_string(failedInARow_) + " failed cycles in a row";
    }
    return text;
}
