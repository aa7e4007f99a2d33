#pragma once
// Counts of what the cycles did: since the program started (the metrics
// file's counters) and today (the status bar's totals, begun again at local
// midnight).

#include <QDate>
#include <QDateTime>
#include <cstdint>

#include "app/cycle_outcome.h"
#include "app/feed_alarms.h"

struct TFeedCounters {
    std::int64_t StoriesPosted = 0;
    std::int64_t StoriesFailed = 0;
    // Stories posted without the store's confirmation: stays 0 until the
    // engine tells such posts apart (TCycleOutcome::StoriesUnconfirmed).
    std::int64_t StoriesUnconfirmed = 0;
    std::int64_t FlashStories = 0;
    std::int64_t ClipsFiled = 0;
    std::int64_t ClipsFailed = 0;
    std::int64_t CyclesOk = 0;
    std::int64_t CyclesFailed = 0;
    std::int64_t CyclesStopped = 0;
    std::int64_t BytesDownloaded = 0;

    void Add(const TCycleOutcome& outcome, int flashStories);
    // Failed stories, failed clips and failed cycles together.
    std::int64_t Failures() const { return StoriesFailed + ClipsFailed + CyclesFailed; }
};

class TFeedTotals {
public:
    void Add(const TCycleOutcome& outcome, int flashStories, const QDateTime& now);
    const TFeedCounters& SinceStart() const { return sinceStart_; }
    // Today's counts (zero once the day has changed since the last cycle).
    TFeedCounters Today(const QDateTime& now) const;

private:
    TFeedCounters sinceStart_;
    TFeedCounters today_;
    QDate day_;
};
