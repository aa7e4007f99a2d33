/*
 * Feeds the alarms and totals from the capture engine. The engine's BecameIdle runs CycleEnded,
 * and a coarse timer started by Start runs Check every kCheckIntervalMs, both through the engine's
 * RunGuarded. CycleEnded copies the engine's last outcome, reports flash stories and adds the
 * cycle to the totals. It then announces alarm changes to the log and OnAlarmChange, rewrites the
 * metrics file and signals OnStatusChange. StatusFacts gathers the same state for the status line.
 */
#include "app/feed_health.h"

#include "app/capture_engine.h"
#include "app/metrics_file.h"

TFeedHealth::TFeedHealth(TCaptureEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {
    checkTimer_.setTimerType(Qt::CoarseTimer);
    connect(&checkTimer_, &QTimer::timeout, this, [this] { engine_.RunGuarded([this] { Check(); }); });
    connect(&engine_, &TCaptureEngine::BecameIdle, this, [this] { engine_.RunGuarded([this] { CycleEnded(); }); });
}

THealthSettings TFeedHealth::Settings() const {
    return THealthSettings::Read(engine_.Settings(), TCaptureEngine::kSection);
}

void TFeedHealth::Start() {
    started_ = Clock();
    alarms_.Start(started_);
    checkTimer_.start(kCheckIntervalMs);
    WriteMetrics();
    if (OnStatusChange) OnStatusChange();
}

void TFeedHealth::CycleEnded() {
    const QDateTime now = Clock();
    const THealthSettings settings = Settings();
    lastCycle_ = engine_.LastCycle();
    hadCycle_ = true;
    lastCycleEnded_ = now;
    // Only an Ok cycle moves the last-success time written to the metrics file.
    if (ResultOf(lastCycle_) == TCycleResult::Ok) lastSuccess_ = now;

    int flashes = 0;
    for (const TPostedStory& story : lastCycle_.Posted) {
        // Each posted story whose priority the settings mark as flash is reported at once and
        // counted into the totals.
        if (!settings.IsFlash(story.Priority)) continue;
        ++flashes;
        if (OnFlashStory) OnFlashStory(story);
    }
    // Totals and alarms are updated before the metrics write, so the file shows this cycle.
    totals_.Add(lastCycle_, flashes, now);
    Announce(alarms_.CycleEnded(lastCycle_, now, settings));
    WriteMetrics();
    if (OnStatusChange) OnStatusChange();
}

void TFeedHealth::Check() {
    const std::vector<TAlarmChange> changes = alarms_.Tick(Clock(), Settings());
    Announce(changes);
    // Counters change only after cycles, so here the file is rewritten only when an alarm flipped.
    if (!changes.empty()) WriteMetrics();
    if (OnStatusChange) OnStatusChange();
}

void TFeedHealth::Announce(const std::vector<TAlarmChange>& changes) {
    for (const TAlarmChange& change : changes) {
        engine_.Log(change.Text);
        if (OnAlarmChange) OnAlarmChange(change);
    }
}

TStatusFacts TFeedHealth::StatusFacts() const {
    TStatusFacts f;
    f.Now = Clock();
    if (hadCycle_) {
        // Points into this object's own copy, and is left at its default until the first cycle has
        // ended.
        f.LastCycle = &lastCycle_;
        f.LastCycleEnded = lastCycleEnded_;
    }
    f.CycleBusy = engine_.CycleRunning() || engine_.PostingRunning();
    const int remainingMs = engine_.CycleTimer().RemainingMs();
    // No next-cycle time is given when the timer is stopped or reports a negative remainder.
    if (engine_.CycleTimer().Running() && remainingMs >= 0) f.NextCycle = f.Now.addMSecs(remainingMs);
    f.Today = totals_.Today(f.Now);
    f.LastNewStory = alarms_.LastNewStory();
    f.Started = started_;
    f.Alarm = alarms_.AlarmText(f.Now);
    return f;
}

void TFeedHealth::WriteMetrics() {
    const std::string path = Settings().MetricsFile;
    // An empty file name turns the metrics file off.
    if (path.empty()) return;
    TMetricsFacts m;
    m.Counters = totals_.SinceStart();
    m.LastSuccess = lastSuccess_;
    m.LastNewStory = alarms_.LastNewStory();
    // DurationMs 2500 is written as 2.5 seconds.
    m.LastCycleSeconds = hadCycle_ ? static_cast<double>(lastCycle_.DurationMs) / 1000.0 : 0.0;
    m.TextListEntries = engine_.TextCacheDataList().Active() ? engine_.TextCacheDataList().RecordCount() : 0;
    m.AudioListEntries = engine_.AudioCacheDataList().Active() ? engine_.AudioCacheDataList().RecordCount() : 0;
    m.SilenceAlarm = alarms_.On(TAlarm::FeedSilence);
    m.FailingAlarm = alarms_.On(TAlarm::FailingCycles);
    try {
        WriteMetricsFile(path, m);
        // Clearing after a success lets a failure that recurs later be logged again.
        metricsError_.clear();
    } catch (const std::exception& e) {
        // Logged once per kind of failure, not every cycle.
        if (metricsError_ != e.what()) {
            metricsError_ = e.what();
            engine_.Log("Unable to write the metrics file \"" + path + "\"! " + e.what());
        }
    }
}
